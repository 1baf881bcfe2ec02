// The conversation with the local server: calls, the state, the window's
// registration, and the notice that tells what happened.

// How long a call may take before the page stops waiting: a search or an import
// may have to download the catalog first (up to four tries of 13 s on the
// server), a slice of 100 creations or deletions takes a few seconds, a plain
// read less.
const callLimits = { read: 8000, slice: 20000, launch: 30000, download: 75000 };

function callLimit(endpoint, data) {
  const download = endpoint === "catalog/search" || endpoint === "catalog/import" ? catalogMayDownload(data) : false;
  if (download) return callLimits.download;
  if (["catalog/import", "games/delete", "games/rebrand", "games/add"].includes(endpoint)) return callLimits.slice;
  if (["launch", "stop", "stop-all", "close-windows", "timer"].includes(endpoint)) return callLimits.launch;
  return callLimits.read;
}

// The server downloads inside a search or an import when asked to, when it has
// no catalog yet, or when the one it has is a day old.
function catalogMayDownload(data) {
  if (data && data.force) return true;
  if (!catalogLoaded || !catalogInfo.updatedAt) return true;
  const loadedAt = Date.parse(catalogInfo.updatedAt);
  return !Number.isFinite(loadedAt) || Date.now() - loadedAt > 23 * 3600000;
}

// A failure of a call, with the text that tells the user what happened: no
// answer (refused connection or time limit) is not the same as a refusal.
function callFailure(key) {
  const error = new Error(tr(key));
  error.key = key;
  return error;
}

async function call(path, options, limit) {
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), limit) : 0;
  let response;
  try {
    response = await fetch(path, Object.assign({ credentials: "same-origin", cache: "no-store" }, options,
      controller ? { signal: controller.signal } : {}));
    if (!response.ok) throw callFailure("operationFailed");
    return await response.json();
  } catch (error) {
    if (error && error.key) throw error;
    // No reply, or none in time, is Korvane not responding; a reply that is not
    // JSON is a failed operation.
    const silent = !response || (error && error.name === "AbortError");
    throw callFailure(silent ? "notResponding" : "operationFailed");
  } finally {
    clearTimeout(timer);
  }
}

async function post(endpoint, data) {
  return call("/api/" + endpoint, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Lanceur-Token": token,
      "X-UI-Language": lang
    },
    body: JSON.stringify(data === undefined ? {} : data)
  }, callLimit(endpoint, data));
}

function showResult(result, key) {
  const ok = !!(result && result.ok);
  notify(ok ? tr(key) : tr("operationFailed"), ok);
}

async function run(endpoint, data, key) {
  let result;
  try {
    result = await post(endpoint, data);
  } catch (error) {
    notify(errorText(error), false);
    return false;
  }
  showResult(result, key);
  try {
    await getState();
  } catch (error) {
    // The action's own notice stays; the next tick refreshes the state.
    unlessFault(error);
  }
  return !!(result && result.ok);
}

// Header and form actions that must not run twice at once (a double click, a
// key held down): each runs under its name, its control disabled meanwhile.
const actionsRunning = new Set();
const actionControls = ["refresh", "close-all", "quit", "manual-add"];

async function once(name, work) {
  if (actionsRunning.has(name)) return undefined;
  const start = focusedControl();
  actionsRunning.add(name);
  renderActionButtons();
  try {
    return await work();
  } finally {
    actionsRunning.delete(name);
    renderActionButtons();
    returnFocus(start);
  }
}

function renderActionButtons() {
  for (const id of actionControls) {
    const control = $(id);
    // After a quit the page is a note without controls.
    if (control) control.disabled = actionsRunning.has(id);
  }
}

async function getState() {
  const body = await call("/api/state", {}, callLimits.read);
  if (!body || !body.ok) throw callFailure("operationFailed");
  const next = body.state && typeof body.state === "object" ? body.state : state;
  state = Object.assign({}, next, {
    games: Array.isArray(next.games) ? next.games : [],
    profiles: Array.isArray(next.profiles) ? next.profiles : [],
    playtimeById: next.playtimeById && typeof next.playtimeById === "object" ? next.playtimeById : {}
  });
  if (!languageSynced) {
    languageSynced = true;
    if (state.language === "fr" || state.language === "en") {
      if (state.language !== lang) {
        lang = state.language;
        translate();
      }
    } else if (savedLanguage()) {
      // Chosen in this browser only: the server's notices follow it from now on.
      post("settings/language", { language: lang }).catch(() => {});
    }
  }
  const present = new Set(state.games.map((game) => game.path));
  for (const path of Array.from(localSelected)) {
    if (!present.has(path)) localSelected.delete(path);
  }
  renderProfiles();
  renderCounters();
  renderCatalogSelected();
  renderTrackedChips();
  takeTimedState();
  return state;
}

function registerWindow(endpoint, outlivePage) {
  try {
    fetch("/api/" + endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Lanceur-Token": token },
      credentials: "same-origin",
      cache: "no-store",
      keepalive: !!outlivePage,
      body: JSON.stringify({ id: windowID })
    }).catch(() => {});
  } catch (error) {
    // Registration is best effort; the server's grace period covers a lost notice.
  }
}

function hideToast() {
  clearTimeout(toastTimer);
  const toast = $("toast");
  if (toast) toast.hidden = true;
  document.documentElement.style.removeProperty("--toast-room");
}

// `ok` is true for a success, false for a failure, "info" when there was nothing to do.
function notify(message, ok = true) {
  const toast = $("toast");
  if (!toast) return;
  // The band comes in above what is in view: that moves down by its height
  // instead of going under it (the browser would otherwise keep it in place).
  const scrolled = window.scrollY;
  toast.textContent = String(message === undefined || message === null ? "" : message);
  toast.classList.toggle("bad", ok === false);
  toast.classList.toggle("info", ok === "info");
  toast.hidden = false;
  placeNotice();
  if (window.scrollY !== scrolled) window.scrollTo(window.scrollX, scrolled);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, 10000);
}

// The band sits right below the header while the header stays in sight, at the
// top of the window otherwise; a control reached with the keyboard stops below it.
function placeNotice() {
  const toast = $("toast");
  const header = document.querySelector(".top");
  if (!toast || toast.hidden || !header) return;
  const sticky = getComputedStyle(header).position === "sticky";
  const root = document.documentElement.style;
  root.setProperty("--header-room", (sticky ? header.offsetHeight : 0) + "px");
  root.setProperty("--toast-room", toast.offsetHeight + "px");
}
