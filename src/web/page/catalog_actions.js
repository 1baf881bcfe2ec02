// What is done with catalog games: creating their dummies in batches,
// launching and stopping them, adding a game by hand.

function localGamePathsBySelection(choices, allVariants) {
  const byId = new Map();
  for (const game of state.games) {
    const id = catalogGameIdFromPath(game.path);
    if (!id) continue;
    if (!byId.has(id)) byId.set(id, []);
    byId.get(id).push(game.path);
  }
  const seen = new Set();
  const paths = [];
  const missing = [];
  for (const choice of choices) {
    const candidates = byId.get(choice.id);
    if (!candidates || !candidates.length) {
      missing.push(choice);
      continue;
    }
    let taken;
    if (allVariants) {
      taken = candidates;
    } else {
      const wanted = (choice.id + "/" + (choice.exe || "")).replace(/\\/g, "/").toLowerCase();
      const exact = candidates.find((path) => path.replace(/\\/g, "/").toLowerCase() === wanted);
      taken = [exact || candidates[0]];
    }
    for (const path of taken) {
      if (!seen.has(path)) {
        seen.add(path);
        paths.push(path);
      }
    }
  }
  return { paths, missing };
}

function showCatalogProgress(total) {
  const bar = $("catalog-progress");
  bar.max = Math.max(1, total);
  bar.value = 0;
  $("catalog-progress-label").textContent = "";
  $("catalog-progress-wrap").hidden = false;
}

function hideCatalogProgress() {
  $("catalog-progress-wrap").hidden = true;
}

// Sends `items` in slices of `size`, one request after another, until all are sent
// or `stopped()` says so; `send(slice)` sends one slice and books its reply,
// `shown(done)` shows how many items are through.
async function inSlices(items, size, stopped, send, shown) {
  let done = 0;
  for (let i = 0; i < items.length && !stopped(); i += size) {
    const slice = items.slice(i, i + size);
    await send(slice);
    done += slice.length;
    shown(done);
    await repaint();
  }
  return done;
}

// Sends the choices in batches of catalogChunk, one after another, until done or interrupted.
async function sendImportBatches(choices, labelKey) {
  const totals = { added: 0, existing: 0, done: 0, failed: false };
  const label = $("catalog-progress-label");
  const bar = $("catalog-progress");
  const shown = (done) => {
    totals.done = done;
    bar.value = done;
    label.textContent = tr(labelKey, { done: fmt(done), total: fmt(choices.length) });
  };
  shown(0);
  await inSlices(choices, catalogChunk, () => cancelImport, async (slice) => {
    try {
      const reply = await post("catalog/import", { games: slice });
      const s = reply && reply.state ? reply.state : {};
      totals.added += Number(s.added) || 0;
      totals.existing += Number(s.existing) || 0;
      if (!reply || !reply.ok) totals.failed = true;
    } catch (error) {
      totals.failed = true;
    }
  }, shown);
  return totals;
}

async function importItems(choices) {
  if (catalogImportBusy || !choices.length) return;
  if (choices.length > 1 && !window.confirm(tr("importConfirm", { n: fmt(choices.length) }))) return;
  catalogImportBusy = true;
  cancelImport = false;
  showCatalogProgress(choices.length);
  renderCatalogSelected();
  try {
    const totals = await sendImportBatches(choices, "importing");
    const interrupted = cancelImport;
    await getState();
    catalogOffset = 0;
    loadCatalog(false, true);
    if (interrupted) notify(tr("importInterrupted", { done: fmt(totals.done) }), !totals.failed);
    else notify(tr("importDone", { added: fmt(totals.added), existing: fmt(totals.existing) }), !totals.failed);
  } catch (error) {
    // Without a fresh state the counts cannot be shown against the library.
  } finally {
    catalogImportBusy = false;
    cancelImport = false;
    hideCatalogProgress();
    renderCatalogSelected();
  }
}

async function prepareCatalogPaths(choices, reason) {
  let resolved = localGamePathsBySelection(choices, false);
  if (!resolved.missing.length) return resolved.paths;
  const question = reason === "save" ? "createBeforeSave" : "createBeforeLaunch";
  if (!window.confirm(tr(question, { n: fmt(resolved.missing.length) }))) return null;
  catalogImportBusy = true;
  cancelImport = false;
  showCatalogProgress(resolved.missing.length);
  renderCatalogSelected();
  try {
    await sendImportBatches(resolved.missing, "importToLaunch");
    if (cancelImport) {
      notify(tr("operationInterrupted"), false);
      return null;
    }
    await getState();
    resolved = localGamePathsBySelection(choices, false);
    if (resolved.missing.length) notify(tr("missingSkipped", { n: fmt(resolved.missing.length) }), false);
    return resolved.paths;
  } finally {
    catalogImportBusy = false;
    cancelImport = false;
    hideCatalogProgress();
    renderCatalogSelected();
  }
}

// One launch, stop or list save from the catalog at a time, on a fresh state.
async function catalogAction(work) {
  catalogActionBusy = true;
  renderCatalogSelected();
  try {
    await getState();
    await work();
  } catch (error) {
    notify(errorText(error, "operationFailed"), false);
  } finally {
    catalogActionBusy = false;
    renderCatalogSelected();
  }
}

// The server's own message tells what happened; the count stands in when it has none.
async function sendPlayPaths(route, paths, fallbackKey) {
  if (!paths.length) {
    notify(tr("noLocalLaunch"), false);
    return;
  }
  const reply = await post(route, { paths });
  notify((reply && reply.message) || tr(fallbackKey, { n: fmt(paths.length) }), !!(reply && reply.ok));
  await getState().catch(() => {});
}

async function startCatalogSelection(choices) {
  if (catalogActionBusy || catalogBusy || catalogImportBusy) return;
  if (!choices.length) {
    notify(tr("noSelectedLaunch"), false);
    return;
  }
  if (choices.length > launchMaximum) {
    notify(tr("launchLimit"), false);
    return;
  }
  if (choices.length > launchConfirmAbove && !window.confirm(tr("launchLarge", { n: fmt(choices.length) }))) return;
  await catalogAction(async () => {
    const paths = await prepareCatalogPaths(choices, "launch");
    if (paths) await sendPlayPaths("launch", paths, "launchResult");
  });
}

async function stopCatalogSelection() {
  if (catalogActionBusy || catalogImportBusy) return;
  const choices = Array.from(catalogSelected.values());
  if (!choices.length) {
    notify(tr("noSelectedLaunch"), false);
    return;
  }
  await catalogAction(() => sendPlayPaths("stop", localGamePathsBySelection(choices, true).paths, "stopResult"));
}

async function addManualGame() {
  const name = $("manual-name").value.trim();
  const id = $("manual-id").value.trim();
  const exe = $("manual-exe").value.trim();
  if (!name || !id || !exe) {
    notify(tr("manualRequired"), false);
    return;
  }
  if (await run("games/add", { name, id, exe }, "manualSuccess")) setTab("catalog");
}
