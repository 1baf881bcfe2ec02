// The tools view: bringing old dummies to the current branding, and deleting
// dummies, in batches.

function renderToolButtons() {
  for (const id of ["rebrand", "delete-selected", "delete-unselected"]) $(id).disabled = maintenanceBusy;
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
    await getState().catch(() => {});
  } catch (error) {
    // A run cut short says why, and how far it got.
    notify(errorText(error, "operationFailed") + " " + tr("stoppedAfter", { done: fmt(done), total: fmt(paths.length) }) +
      " " + outcome(), false);
    await getState().catch(() => {});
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

function deleteBySelection(selected) {
  if (maintenanceBusy) return;
  const paths = state.games.map((game) => game.path).filter((path) => localSelected.has(path) === selected);
  if (!paths.length) {
    notify(tr("noEligible"), false);
    return;
  }
  const answer = window.prompt(tr("deleteConfirm", {
    n: fmt(paths.length),
    which: tr(selected ? "selectedWhich" : "unselectedWhich", { n: paths.length })
  }));
  if (answer !== (lang === "en" ? "DELETE" : "SUPPRIMER")) return;
  maintenance("games/delete", "delete", paths);
}
