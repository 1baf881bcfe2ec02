// The running games, whatever the catalog shows (its default filter leaves out
// every added game): one row each, with how long it has run or its time left,
// its stop button first (two key presses from the group), and its own timer.

const timerChoices = [15, 30, 60, 120];
// The duration each row's timer choice shows, by path: redraws keep it.
const rowTimerChoice = new Map();

function runningGames() {
  return state.games.filter((game) => game.running);
}

// Seconds a game has run, counted on from the state on display.
function secondsRun(game) {
  const elapsed = (performance.now() - stateArrivedAt) / 1000;
  return Math.max(0, Math.floor((Number(game.sessionSeconds) || 0) + elapsed));
}

function runningStatus(game) {
  return hasDeadline(game) ? timeLeftText(secondsLeft(game)) : tr("runningFor", { d: formatDuration(secondsRun(game)) });
}

// A timer length as the launch's duration choice writes it: 15 min, 1 h.
function minutesLabel(minutes) {
  return minutes % 60 === 0 ? minutes / 60 + "\u00a0h" : minutes + "\u00a0min";
}

function timerChoiceMarkup(game, name) {
  const chosen = rowTimerChoice.get(game.path) || 30;
  return (
    '<select class="timer-choice" aria-label="' + esc(tr("timerChoice", { name })) + '">' +
    timerChoices.map((m) => '<option value="' + m + '"' + (m === chosen ? " selected" : "") + ">" +
      esc(minutesLabel(m)) + "</option>").join("") +
    "</select>"
  );
}

function renderRunningRow(game) {
  const name = String(game.name || game.path);
  const timed = hasDeadline(game);
  return (
    '<div class="running-row" role="group" aria-label="' + esc(name) + '" data-key="' + esc(game.path) + '">' +
    '<div class="running-title"><span class="running-name" title="' + esc(name) + '">' + esc(name) + "</span>" +
    '<span class="' + (timed ? "chip timer" : "running-status") + '" data-run-path="' + esc(game.path) + '">' +
    esc(runningStatus(game)) + "</span></div>" +
    '<div class="running-actions">' +
    namedButton("danger", "stop", tr("stopOne"), name) +
    timerChoiceMarkup(game, name) +
    namedButton("", "timer", tr(timed ? "timerMove" : "timer"), name) +
    (timed ? namedButton("ghost", "untimer", tr("timerClear"), name) : "") +
    "</div></div>"
  );
}

// What of the rows depends on the state: redrawn when it changes, the
// seconds rewritten in place between two states.
let shownRunningShape = null;

function runningShape() {
  return lang + "\n" + runningGames().map((game) => game.path + "|" + game.name + "|" + hasDeadline(game)).join("\n");
}

// Drawn from the state on display; the area goes while nothing runs.
function renderRunning() {
  const box = $("running-list");
  const games = runningGames();
  const shape = runningShape();
  if (shape === shownRunningShape) {
    renderRunningSeconds();
    return;
  }
  shownRunningShape = shape;
  redrawGroup(box, () => {
    $("running").hidden = !games.length;
    box.innerHTML = games.map(renderRunningRow).join("");
  });
}

function renderRunningSeconds() {
  document.querySelectorAll("#running-list [data-run-path]").forEach((status) => {
    const game = state.games.find((g) => g.running && g.path === status.getAttribute("data-run-path"));
    if (game) status.textContent = runningStatus(game);
  });
}

// Stops the given running games; the server's own message tells what happened.
function stopGames(games) {
  const paths = games.map((game) => game.path);
  if (!paths.length) return undefined;
  return actionBusy(() => sendPlayPaths("stop", paths, "stopResult"));
}

function onRunningClick(event) {
  const button = event.target.closest("button[data-act]");
  const row = button && button.closest("[data-key]");
  if (!row) return;
  const path = row.getAttribute("data-key");
  const games = runningGames().filter((game) => game.path === path);
  if (!games.length) return;
  const act = button.getAttribute("data-act");
  if (act === "stop") stopGames(games);
  else if (act === "untimer") changeTimer(games, 0);
  else if (act === "timer") {
    const choice = row.querySelector(".timer-choice");
    changeTimer(games, Number(choice && choice.value) || 30);
  }
}

function onRunningChange(event) {
  if (!event.target.classList.contains("timer-choice")) return;
  const row = event.target.closest("[data-key]");
  if (row) rowTimerChoice.set(row.getAttribute("data-key"), Number(event.target.value) || 30);
}

function wireRunning() {
  const box = $("running-list");
  wireGroup(box);
  // Coming back into the rows lands on a row's Arrêter: a Tab and an Enter stop it.
  box.addEventListener("focusout", (event) => {
    if (box.contains(event.relatedTarget) || !box.rovingPlace) return;
    box.rovingPlace = Object.assign({}, box.rovingPlace, { kind: "stop" });
    applyRoving(box);
  });
  box.addEventListener("click", guarded(onRunningClick));
  box.addEventListener("change", guarded(onRunningChange));
}
