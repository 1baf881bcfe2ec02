// The conversation with the local server: calls, the state, the window's
// registration, and the notice that tells what happened.

async function post(endpoint, data) {
  const response = await fetch("/api/" + endpoint, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Lanceur-Token": token,
      "X-UI-Language": lang
    },
    credentials: "same-origin",
    cache: "no-store",
    body: JSON.stringify(data === undefined ? {} : data)
  });
  if (!response.ok) throw new Error(tr("operationFailed"));
  return response.json();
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

async function getState() {
  let body;
  try {
    const response = await fetch("/api/state", { cache: "no-store", credentials: "same-origin" });
    if (!response.ok) throw new Error("status");
    body = await response.json();
  } catch (error) {
    throw new Error(tr("operationFailed"));
  }
  if (!body || !body.ok) throw new Error(tr("operationFailed"));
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

function notify(message, ok = true) {
  const toast = $("toast");
  if (!toast) return;
  toast.textContent = String(message === undefined || message === null ? "" : message);
  toast.classList.toggle("bad", !ok);
  toast.hidden = false;
  document.documentElement.style.setProperty("--toast-room", toast.offsetHeight + 16 + "px");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, 10000);
}
