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
// answer (refused connection or time limit) is not the same as a refusal. The
// server's own words, when it gave some, are the text (`said`).
function callFailure(key, said) {
  const error = new Error(said || tr(key));
  error.key = key;
  error.said = said || "";
  return error;
}

// What a reply that is no success says of itself: the message of an ApiResult,
// or the short plain text of a failure on the server's side (the busy reply).
// The plain texts of 4xx replies ("Unauthorized", "Bad Request"…) are HTTP's
// words, not the user's, and an HTML body is no message.
async function replyMessage(response) {
  let type = "";
  let text = "";
  try {
    type = response.headers.get("Content-Type") || "";
    text = await response.text();
  } catch (error) {
    return "";
  }
  if (/^application\/json/i.test(type)) {
    try {
      const body = JSON.parse(text);
      return body && typeof body.message === "string" ? body.message : "";
    } catch (error) {
      return "";
    }
  }
  const line = text.trim();
  const plain = /^text\/plain/i.test(type) && response.status >= 500;
  return plain && line.length <= 200 && !/[<\n]/.test(line) ? line : "";
}

async function call(path, options, limit) {
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), limit) : 0;
  let response;
  try {
    response = await fetch(path, Object.assign({ credentials: "same-origin", cache: "no-store" }, options,
      controller ? { signal: controller.signal } : {}));
    if (!response.ok) {
      if (response.status === 403 && (await tokenReplaced())) throw callFailure("restarted");
      throw callFailure("operationFailed", await replyMessage(response));
    }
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

// A refused token may be that of an earlier start of Korvane: the page it
// serves now (a plain read) names the token it knows. Once that differs, every
// call of this page is refused until it is loaded again.
let restartSeen = false;

async function tokenReplaced() {
  if (restartSeen) return true;
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), callLimits.read) : 0;
  try {
    const response = await fetch("/", Object.assign({ credentials: "same-origin", cache: "no-store" },
      controller ? { signal: controller.signal } : {}));
    if (!response.ok) return false;
    const served = new DOMParser().parseFromString(await response.text(), "text/html")
      .querySelector('meta[name="lanceur-token"]');
    if (!served || served.getAttribute("content") === token) return false;
  } catch (error) {
    return false;
  } finally {
    clearTimeout(timer);
  }
  restartSeen = true;
  $("restart-banner").hidden = false;
  placeNotice();
  return true;
}

// The reload after a restart keeps the search typed (sessionStorage: this tab only).
const queryKey = "korvane_query";

function reloadPage() {
  try {
    window.sessionStorage.setItem(queryKey, $("catalog-query").value);
  } catch (error) {
    // Without storage the search starts empty.
  }
  window.location.reload();
}

function restoreQuery() {
  try {
    const query = window.sessionStorage.getItem(queryKey);
    if (query === null) return;
    window.sessionStorage.removeItem(queryKey);
    $("catalog-query").value = query;
  } catch (error) {
    // Nothing kept.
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

// A refusal says why in the server's words when it gave them.
function showResult(result, key) {
  const ok = !!(result && result.ok);
  const said = result && typeof result.message === "string" ? result.message : "";
  notify(ok ? tr(key) : said || tr("operationFailed"), ok);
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
  if (!body || !body.ok) throw callFailure("operationFailed", body && typeof body.message === "string" ? body.message : "");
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
  renderRecent();
  renderIconSwitch();
  takeTimedState();
  followScan();
  return state;
}

// While Korvane reads the library at its start, the state holds the games read
// so far: it is asked again soon, until the reading ends. A search answered
// meanwhile could mark only those games as added: it is made again then.
function followScan() {
  clearTimeout(scanTimer);
  if (state.scanning === true) {
    scanTimer = setTimeout(guarded(() => getState().catch((error) => {
      unlessFault(error);
      followScan();
    })), scanPollInterval);
  } else if (catalogScanning) {
    catalogScanning = false;
    loadCatalog(false);
  }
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
// top of the window otherwise (the restart banner below it); a control reached
// with the keyboard stops below it.
function placeNotice() {
  const toast = $("toast");
  const header = document.querySelector(".top");
  if (!toast || !header) return;
  const sticky = getComputedStyle(header).position === "sticky";
  const root = document.documentElement.style;
  root.setProperty("--header-room", (sticky ? header.offsetHeight : 0) + "px");
  if (!toast.hidden) root.setProperty("--toast-room", toast.offsetHeight + "px");
}
