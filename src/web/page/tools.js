// The tools view: bringing old dummies to the current branding, and deleting
// dummies, in batches.

function renderToolButtons() {
  for (const id of ["rebrand", "delete-selected", "delete-unselected"]) $(id).disabled = maintenanceBusy;
}

async function maintenance(route, name, paths) {
  if (maintenanceBusy || !paths.length) return;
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
  try {
    await inSlices(paths, maintenanceChunk, () => cancelMaintenance, async (slice) => {
      const reply = await post(route, { paths: slice });
      if (reply && reply.ok) {
        const s = reply.state || {};
        succeeded += Number(deleting ? s.removed : s.rebranded) || 0;
        skipped += Number(s.skipped) || 0;
      } else {
        skipped += slice.length;
      }
    }, (done) => {
      bar.value = done;
      label.textContent = tr("processed", { done: fmt(done), total: fmt(paths.length) });
    });
    if (deleting) notify(tr("deleteDone", { deleted: fmt(succeeded), kept: fmt(skipped) }), true);
    else notify(tr("brandDone", { updated: fmt(succeeded), skipped: fmt(skipped) }), true);
    await getState().catch(() => {});
  } catch (error) {
    notify(tr("operationFailed"), false);
  } finally {
    maintenanceBusy = false;
    cancelMaintenance = false;
    bar.hidden = true;
    cancel.hidden = true;
    renderToolButtons();
  }
}

function rebrandAll() {
  if (maintenanceBusy) return;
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
    which: tr(selected ? "selectedWhich" : "unselectedWhich")
  }));
  if (answer !== (lang === "en" ? "DELETE" : "SUPPRIMER")) return;
  maintenance("games/delete", "delete", paths);
}
