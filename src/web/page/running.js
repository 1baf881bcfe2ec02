// The running games, whatever the catalog shows (its default filter leaves out
// every added game): one row each, with its time left and its timer buttons.

function runningGames() {
  return state.games.filter((game) => game.running);
}

function renderRunningRow(game) {
  const name = String(game.name || game.path);
  return (
    '<div class="running-row" role="group" aria-label="' + esc(name) + '" data-key="' + esc(game.path) + '">' +
    '<div class="running-title"><span class="running-name" title="' + esc(name) + '">' + esc(name) + "</span>" +
    timerChip([game], 'data-timer-path="' + esc(game.path) + '"') + "</div>" +
    '<div class="running-actions">' + timerButtons([game]) + "</div></div>"
  );
}

// Drawn from the state on display; the area goes while nothing runs.
function renderRunning() {
  const box = $("running-list");
  const games = runningGames();
  redrawGroup(box, () => {
    $("running").hidden = !games.length;
    box.innerHTML = games.map(renderRunningRow).join("");
  });
}

function onRunningClick(event) {
  const button = event.target.closest("button[data-act]");
  const row = button && button.closest("[data-key]");
  if (!row) return;
  const games = runningGames().filter((game) => game.path === row.getAttribute("data-key"));
  const act = button.getAttribute("data-act");
  if (games.length && (act === "timer" || act === "untimer")) changeTimer(games, act === "untimer");
}

function wireRunning() {
  wireGroup($("running-list"));
  $("running-list").addEventListener("click", guarded(onRunningClick));
}
