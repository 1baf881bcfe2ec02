// The page's sizes and limits, and the values it holds while it is open (only
// the language outlives a reload).

const catalogPageSize = 60;
const catalogChunk = 100;
const maintenanceChunk = 100;
const launchMaximum = 500;
const launchConfirmAbove = 60;
const stateInterval = 30000;
// While Korvane reads the library at its start, the state is asked this often.
const scanPollInterval = 1000;
// Korvane gives the open pages a little over a second to show its end.
const endCheckInterval = 400;
const catalogRecheck = 3600000;

let token = "";
let windowID = "";
let lang = "fr";
let state = { games: [], profiles: [], running: 0, language: "", playtimeById: {} };
let languageSynced = false;
let lastCatalogCheck = 0;

let catalogItems = [];
let catalogInfo = { total: 0, offset: 0, limit: catalogPageSize, updatedAt: null };
// The offset the next load asks for; triggers move it while a load may still run.
let catalogOffset = 0;
let catalogLoaded = false;
// The last search came while the library was still being read.
let catalogScanning = false;
let scanTimer = 0;
let catalogStatusKey = "catalogLoading";
// The server's words for the last failed search, shown in its status line.
let catalogStatusReason = "";
let catalogReloadPending = false;
// Those waiting for the outcome of the remembered load.
let catalogReloadWaiters = [];
let catalogSelected = new Map();
let localSelected = new Set();
let currentProfile = "";

let catalogBusy = false;
let catalogImportBusy = false;
let catalogActionBusy = false;
let maintenanceBusy = false;
let cancelImport = false;
let cancelMaintenance = false;

let toastTimer = 0;
let stateTimer = 0;
let endTimer = 0;
let endCheckRunning = false;
let searchTimer = 0;
