// Timed sessions: the duration a launch asks for (remembered on this
// computer), the time left of running games counted down between two states,
// a running game's timer changed or cleared, and the notice of a session its
// deadline ended.

const minutesMaximum = 1440;
const durationKey = "korvane_minutes";

// When the state on display arrived (the page's clock), and the highest ended
// session told of; null until the first state sets the starting point.
let stateArrivedAt = 0;
let timedEndSeen = null;
// Paths whose countdown ended and for which the state was asked for once.
const endsFetched = new Set();

function readStoredDuration() {
  try {
    const stored = JSON.parse(window.localStorage.getItem(durationKey) || "null");
    if (stored && typeof stored === "object") return stored;
  } catch (error) {
    // Unreadable or no storage: the page starts without a limit.
  }
  return null;
}

function restoreDuration() {
  const stored = readStoredDuration();
  if (!stored) return;
  const choice = $("launch-duration");
  if (Array.from(choice.options).some((option) => option.value === String(stored.choice))) {
    choice.value = String(stored.choice);
  }
  if (stored.other !== undefined) $("launch-minutes").value = String(stored.other);
  showOtherMinutes();
}

function storeDuration() {
  try {
    window.localStorage.setItem(durationKey, JSON.stringify({ choice: $("launch-duration").value, other: $("launch-minutes").value }));
  } catch (error) {
    // Without storage the choice lasts for this page only.
  }
}

function showOtherMinutes() {
  const other = $("launch-duration").value === "other";
  $("launch-minutes-box").hidden = !other;
  if (!other) markMinutes(true);
}

function markMinutes(valid) {
  const field = $("launch-minutes");
  if (valid) field.removeAttribute("aria-invalid");
  else field.setAttribute("aria-invalid", "true");
}

// The minutes chosen (0: no limit), or null when the typed number is not a
// whole number of minutes from 1 to 1440.
function chosenMinutes() {
  const choice = $("launch-duration").value;
  if (choice !== "other") return Number(choice) || 0;
  const text = $("launch-minutes").value.trim();
  const minutes = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  return Number.isInteger(minutes) && minutes >= 1 && minutes <= minutesMaximum ? minutes : null;
}

// The minutes to send with a launch or a timer change; a number that is not
// one says so, with the focus on its field, and nothing is sent.
function durationOrComplain() {
  const minutes = chosenMinutes();
  markMinutes(minutes !== null);
  if (minutes === null) {
    notify(tr("minutesInvalid"), false);
    $("launch-minutes").focus();
  }
  return minutes;
}

// A launch's payload: the paths, and the minutes only when there is a limit.
function launchPayload(paths, minutes) {
  return minutes > 0 ? { paths, minutes } : { paths };
}

function onDurationChange() {
  showOtherMinutes();
  storeDuration();
}

// Seconds left to a running game's deadline, counted down from the state on display.
function secondsLeft(game) {
  const elapsed = (performance.now() - stateArrivedAt) / 1000;
  return Math.max(0, Math.ceil(Number(game.stopsInSeconds) - elapsed));
}

function timeLeftText(seconds) {
  if (seconds < 60) return tr("leftSeconds", { s: fmt(seconds) });
  return tr("leftMinutes", { m: fmt(Math.ceil(seconds / 60)) });
}

function hasDeadline(game) {
  return !!game.running && typeof game.stopsInSeconds === "number" && Number.isFinite(game.stopsInSeconds);
}

// The running games of a catalog entry, and the first deadline among them.
function runningOf(id) {
  return state.games.filter((game) => game.running && catalogGameIdFromPath(game.path) === id);
}

function soonestOf(games) {
  const timed = games.filter(hasDeadline);
  return timed.length ? timed.reduce((a, b) => (b.stopsInSeconds < a.stopsInSeconds ? b : a)) : null;
}

// What an entry shows of its running games: the chip with the time left
// (`key` finds the games again each second).
function timerChip(games, key) {
  const soonest = soonestOf(games);
  return soonest ? '<span class="chip timer" ' + key + ">" + esc(timeLeftText(secondsLeft(soonest))) + "</span>" : "";
}

// What of the entries depends on the running games: redrawn when it changes.
function timerShape() {
  const ids = new Set(catalogItems.map((item) => String(item.id)));
  return state.games.filter((game) => game.running && ids.has(catalogGameIdFromPath(game.path)))
    .map((game) => game.path + (hasDeadline(game) ? "+" : "")).join("\n");
}

let shownTimerShape = "";

function renderTimerEntries() {
  if (timerShape() !== shownTimerShape) renderCatalogList();
}

// Once a second: the time left of each entry, from the state on display. A
// countdown past its end asks for the state once, so the stopped game shows.
function renderCountdowns() {
  document.querySelectorAll("#catalog-list [data-timer]").forEach((chip) => {
    const soonest = soonestOf(runningOf(chip.getAttribute("data-timer")));
    if (soonest) chip.textContent = timeLeftText(secondsLeft(soonest));
  });
  renderRunningSeconds();
  // The state counts whole seconds down (truncated): the deadline is up to a
  // second after the count reaches 0.
  const elapsed = (performance.now() - stateArrivedAt) / 1000;
  const ended = state.games.filter((game) => hasDeadline(game) && elapsed >= game.stopsInSeconds + 1.5 && !endsFetched.has(game.path));
  if (!ended.length) return;
  for (const game of ended) endsFetched.add(game.path);
  getState().catch(unlessFault);
}

// Takes a new state in: the countdowns restart from it, and sessions ended by
// their deadline since the last state are told of.
function takeTimedState() {
  stateArrivedAt = performance.now();
  // A game whose deadline is still ahead (set again, moved) may be fetched for again.
  const timedNow = new Set(state.games.filter((game) => hasDeadline(game) && game.stopsInSeconds < 2).map((game) => game.path));
  for (const path of Array.from(endsFetched)) if (!timedNow.has(path)) endsFetched.delete(path);
  const ends = Array.isArray(state.timedEnds) ? state.timedEnds.filter((end) => end && Number.isInteger(end.seq)) : [];
  const highest = ends.reduce((most, end) => Math.max(most, end.seq), 0);
  if (timedEndSeen === null) {
    timedEndSeen = highest;
  } else {
    const fresh = ends.filter((end) => end.seq > timedEndSeen);
    timedEndSeen = Math.max(timedEndSeen, highest);
    if (fresh.length) notify(tr("timedEnded", { name: fresh.map((end) => String(end.name || end.path)).join(", ") }));
  }
  renderTimerEntries();
  renderRunning();
}

// The timer of running games set to `minutes` from now, or cleared (0).
function changeTimer(games, minutes) {
  if (catalogActionBusy) return undefined;
  const paths = games.map((game) => game.path);
  return actionBusy(async () => {
    const reply = await post("timer", { paths, minutes });
    notify((reply && reply.message) || tr("operationFailed"), !!(reply && reply.ok));
    await getState().catch(unlessFault);
  });
}

function wireTimer() {
  restoreDuration();
  $("launch-duration").addEventListener("change", guarded(onDurationChange));
  $("launch-minutes").addEventListener("input", guarded(onDurationChange));
  setInterval(guarded(renderCountdowns), 1000);
}
