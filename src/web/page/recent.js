// The games played last: the ten library games whose last session ended most
// recently, each with its icon, its last session's length and what starts it
// again with the duration chosen in the selection bar. Drawn from the state,
// redrawn only when what it shows changes.

const recentCount = 10;
// Ids whose catalog entry was looked up for its icon: asked once each.
const recentLookedUp = new Set();
let shownRecentShape = null;

function recentGames() {
  return state.games
    .filter((game) => Number(game.lastEnded) > 0)
    .sort((a, b) => Number(b.lastEnded) - Number(a.lastEnded) || String(a.path).localeCompare(String(b.path)))
    .slice(0, recentCount);
}

function renderRecentRow(game) {
  const name = String(game.name || game.path);
  const id = catalogGameIdFromPath(game.path);
  const action = game.running
    ? namedButton("danger", "stop", tr("stopOne"), name)
    : namedButton("primary", "start", tr("start"), name, playBusy());
  return (
    '<div class="recent-row" role="listitem" aria-label="' + esc(name) + '" data-key="' + esc(game.path) + '">' +
    iconMarkup(id || game.path, name, iconHashes.get(id) || "") +
    '<div class="recent-text"><span class="recent-name" title="' + esc(name) + '">' + esc(name) + "</span>" +
    '<span class="recent-last">' + esc(game.running ? tr("runningTag") : tr("lastSession", { d: formatDuration(game.lastSeconds) })) + "</span></div>" +
    action + "</div>"
  );
}

function recentShape(games) {
  return [lang].concat(games.map((game) => {
    const id = catalogGameIdFromPath(game.path);
    return [game.path, game.name, game.lastEnded, game.lastSeconds, !!game.running, iconHashes.get(id) || ""].join("|");
  })).join("\n");
}

function renderRecent() {
  const games = recentGames();
  const shape = recentShape(games);
  if (shape !== shownRecentShape) {
    shownRecentShape = shape;
    const box = $("recent-list");
    redrawGroup(box, () => {
      $("recent").hidden = !games.length;
      box.innerHTML = games.map(renderRecentRow).join("");
    });
    showIcons(box);
  }
  lookUpRecentIcons(games);
}

// The library's games are mostly left out of the catalog page (its default
// filter): their icons' hashes come from one search in their order, made only
// for ids not seen yet.
function lookUpRecentIcons(games) {
  const unknown = games.map((game) => catalogGameIdFromPath(game.path))
    .filter((id) => id && !iconHashes.has(id) && !recentLookedUp.has(id));
  if (!unknown.length || !catalogLoaded) return;
  for (const id of unknown) recentLookedUp.add(id);
  post("catalog/search", { query: "", offset: 0, limit: recentCount, windowsOnly: false, onlyMissing: false, sort: "recent", force: false })
    .then((reply) => {
      if (!reply || !reply.ok || !reply.state || !Array.isArray(reply.state.games)) return;
      learnIconHashes(reply.state.games);
      renderRecent();
    }, unlessFault);
}

function launchRecent(game) {
  if (playBusy()) return;
  const minutes = durationOrComplain();
  if (minutes === null) return;
  actionBusy(() => sendPlayPaths("launch", [game.path], "launchResult", minutes));
}

function onRecentClick(event) {
  const button = event.target.closest("button[data-act]");
  const row = button && button.closest("[data-key]");
  if (!row) return;
  const game = state.games.find((g) => g.path === row.getAttribute("data-key"));
  if (!game) return;
  const act = button.getAttribute("data-act");
  if (act === "start") launchRecent(game);
  else if (act === "stop") stopGames([game]);
}

function wireRecent() {
  const box = $("recent-list");
  wireGroup(box);
  box.addEventListener("click", guarded(onRecentClick));
}
