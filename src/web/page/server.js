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
    if ((state.language === "fr" || state.language === "en") && state.language !== lang) {
      lang = state.language;
      translate();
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
  toast.textContent = String(message === undefined || message === null ? "" : message);
  toast.classList.toggle("bad", ok === false);
  toast.classList.toggle("info", ok === "info");
  toast.hidden = false;
  document.documentElement.style.setProperty("--toast-room", toast.offsetHeight + 16 + "px");
  placeNotice();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, 10000);
}

// The notice takes a place (bottom right, bottom left, top, else any height
// between rows of controls) where it covers no control, or the fewest; it looks
// again as the page moves.
const noticePlaces = ["right", "left", "top"];

function placeNotice() {
  const toast = $("toast");
  if (!toast || toast.hidden) return;
  const controls = Array.from(document.querySelectorAll(focusableControls))
    .filter((control) => control.checkVisibility())
    .map((control) => control.getBoundingClientRect());
  if (!controls.length) return;
  const covers = (r) =>
    controls.filter((c) => c.left < r.right && r.left < c.right && c.top < r.bottom && r.top < c.bottom).length;
  let best = null;
  for (const place of noticePlaces) {
    toast.setAttribute("data-place", place);
    const count = covers(toast.getBoundingClientRect());
    if (!best || count < best.count) best = { place, count };
    if (count === 0) break;
  }
  if (best.count > 0) {
    toast.setAttribute("data-place", "right");
    const r = toast.getBoundingClientRect();
    for (let top = r.top; top > 0; top -= 6) {
      if (covers({ left: r.left, right: r.right, top, bottom: top + r.height }) === 0) {
        toast.style.setProperty("--notice-top", Math.round(top) + "px");
        best = { place: "free", count: 0 };
        break;
      }
    }
  }
  toast.setAttribute("data-place", best.place);
}

let noticeFrame = 0;
function placeNoticeSoon() {
  if (noticeFrame) return;
  noticeFrame = requestAnimationFrame(() => {
    noticeFrame = 0;
    placeNotice();
  });
}
