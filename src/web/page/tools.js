// The tools view: bringing old dummies to the current branding, and deleting
// dummies, in batches.

// The added games the user sees as selected: those of a list loaded for
// editing while that selection stands, else those of the selection panel.
function checkedLibraryPaths() {
  if (localSelected.size) return state.games.map((game) => game.path).filter((path) => localSelected.has(path));
  return localGamePathsBySelection(Array.from(catalogSelected.values()), true).paths;
}

// The paths a clean-up button deletes, in state order.
function cleanupPaths(selected) {
  const checked = new Set(checkedLibraryPaths());
  return state.games.map((game) => game.path).filter((path) => checked.has(path) === selected);
}

function renderToolButtons() {
  for (const id of ["rebrand", "delete-selected", "delete-unselected"]) $(id).disabled = maintenanceBusy;
  for (const [id, key, selected] of [["delete-selected", "deleteSelected", true], ["delete-unselected", "deleteUnselected", false]]) {
    const n = cleanupPaths(selected).length;
    const text = tr(key) + " (" + fmt(n) + ")";
    if ($(id).textContent !== text) $(id).textContent = text;
  }
}

async function maintenance(route, name, paths) {
  if (maintenanceBusy || !paths.length) return;
  const start = focusedControl();
  maintenanceBusy = true;
  cancelMaintenance = false;
  const bar = $(name + "-progress");
  const label = $(name + "-label");
  const cancel = $(name + "-cancel");
  const deleting = route === "games/delete";
  cancel.hidden = false;
  bar.max = paths.length;
  bar.value = 0;
  bar.hidden = false;
  renderToolButtons();
  let succeeded = 0;
  let skipped = 0;
  let done = 0;
  // Slices the server refused: the counts stand, drawn as a failure.
  let refused = 0;
  const outcome = () => deleting
    ? tr("deleteDone", { deleted: fmt(succeeded), kept: fmt(skipped) })
    : tr("brandDone", { updated: fmt(succeeded), skipped: fmt(skipped) });
  try {
    await inSlices(paths, maintenanceChunk, () => cancelMaintenance, async (slice) => {
      const reply = await post(route, { paths: slice });
      if (reply && reply.ok) {
        const s = reply.state || {};
        succeeded += Number(deleting ? s.removed : s.rebranded) || 0;
        skipped += Number(s.skipped) || 0;
      } else {
        skipped += slice.length;
        refused += slice.length;
      }
    }, (through) => {
      done = through;
      bar.value = done;
      label.textContent = tr("processed", { done: fmt(done), total: fmt(paths.length) });
    });
    notify(outcome(), refused === 0);
    await getState().catch(unlessFault);
    // The entries say again which games are added.
    if (deleting) loadCatalog(false);
  } catch (error) {
    // A run cut short says why, and how far it got.
    notify(errorText(error, "operationFailed") + " " + tr("stoppedAfter", { done: fmt(done), total: fmt(paths.length) }) +
      " " + outcome(), false);
    await getState().catch(unlessFault);
  } finally {
    maintenanceBusy = false;
    cancelMaintenance = false;
    bar.hidden = true;
    cancel.hidden = true;
    renderToolButtons();
    returnFocus(start);
  }
}

function rebrandAll() {
  if (maintenanceBusy) return;
  if (!state.games.length) {
    notify(tr("brandNothing"), "info");
    return;
  }
  if (!window.confirm(tr("brandConfirm"))) return;
  maintenance("games/rebrand", "rebrand", state.games.map((game) => game.path));
}

// The library games of some paths, named as the state names them.
function gamesNamed(paths) {
  const byPath = new Map(state.games.map((game) => [game.path, game]));
  return paths.map((path) => ({ id: path, name: (byPath.get(path) && byPath.get(path).name) || path }));
}

function deleteBySelection(selected) {
  if (maintenanceBusy) return;
  const paths = cleanupPaths(selected);
  if (!paths.length) {
    notify(tr("noEligible"), false);
    return;
  }
  const answer = window.prompt(tr("deleteConfirm", {
    n: fmt(paths.length),
    which: tr(selected ? "selectedWhich" : "unselectedWhich", { n: paths.length })
  }) + "\n\n" + namedChoices(gamesNamed(paths)));
  // Cancelled: nothing to say. Typed wrong: say so, rather than seem to ignore it.
  if (answer === null) return;
  if (answer !== (lang === "en" ? "DELETE" : "SUPPRIMER")) {
    notify(tr("confirmWordWrong", { word: lang === "en" ? "DELETE" : "SUPPRIMER" }), false);
    return;
  }
  maintenance("games/delete", "delete", paths);
}

// One added game deleted from its own entry, after one confirmation naming it.
function deleteGame(item) {
  if (maintenanceBusy) return;
  const paths = libraryGamesOf(String(item.id)).map((game) => game.path);
  if (!paths.length) return;
  if (!window.confirm(tr("deleteOneConfirm", { name: String(item.name) }))) return;
  maintenance("games/delete", "delete", paths);
}

// The icons switch: whether Korvane downloads icons (kept in its
// configuration). A change made while one is being saved is sent after it.
let iconSwitchBusy = false;

function renderIconSwitch() {
  if (iconSwitchBusy) return;
  $("icon-downloads").checked = state.iconDownloads !== false;
}

async function saveIconSwitch() {
  if (iconSwitchBusy) return;
  const enabled = $("icon-downloads").checked;
  iconSwitchBusy = true;
  try {
    const reply = await post("settings/icons", { enabled });
    const ok = !!(reply && reply.ok);
    notify((reply && typeof reply.message === "string" && reply.message) || tr(ok ? "settingSaved" : "operationFailed"), ok);
  } catch (error) {
    notify(errorText(error, "operationFailed"), false);
  } finally {
    iconSwitchBusy = false;
  }
  await getState().catch(unlessFault);
  if ($("icon-downloads").checked !== enabled) saveIconSwitch();
  else renderIconSwitch();
}
