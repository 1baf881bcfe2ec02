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
// or `stopped()` says so; `send(slice)` sends one slice and books its reply (false:
// the slice did not get through and nothing more is sent), `shown(done)` shows how
// many items are through.
async function inSlices(items, size, stopped, send, shown) {
  let done = 0;
  for (let i = 0; i < items.length && !stopped(); i += size) {
    const slice = items.slice(i, i + size);
    if ((await send(slice)) === false) break;
    done += slice.length;
    shown(done);
    await repaint();
  }
  return done;
}

// Sends the choices in batches of catalogChunk, one after another, until done or
// interrupted. A refused batch is counted and the next one goes; without an
// answer from Korvane (`unreachable`) the batches stop.
async function sendImportBatches(choices, labelKey) {
  // `said`: the server's words for the last refused batch.
  const totals = { added: 0, existing: 0, done: 0, refused: 0, unreachable: null, said: "" };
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
      const reply = await post("catalog/import", { games: slice.map((choice) => ({ id: choice.id, exe: choice.exe })) });
      const s = reply && reply.state ? reply.state : {};
      totals.added += Number(s.added) || 0;
      totals.existing += Number(s.existing) || 0;
      if (!reply || !reply.ok) {
        totals.refused += slice.length;
        totals.said = (reply && reply.message) || totals.said;
      }
    } catch (error) {
      if (error && error.key === "notResponding") {
        totals.unreachable = error;
        return false;
      }
      totals.refused += slice.length;
      totals.said = (error && error.key === "restarted" ? error.message : error && error.said) || totals.said;
    }
    return true;
  }, shown);
  return totals;
}

// What an import did, in words, and whether it all went through.
function importOutcome(totals, interrupted, total) {
  const counts = { added: fmt(totals.added), existing: fmt(totals.existing), done: fmt(totals.done) };
  if (totals.unreachable) {
    return [tr("importStopped", Object.assign({ total: fmt(total) }, counts)) + " " + totals.unreachable.message, false];
  }
  if (interrupted) return [tr("importInterrupted", counts), totals.refused === 0];
  // A refusal says why in the server's words, else where to look.
  if (totals.refused) return [tr("importRefused", Object.assign({ refused: fmt(totals.refused) }, counts)) + " " + (totals.said || tr("seeLog")), false];
  return [tr("importDone", counts), true];
}

async function importItems(choices) {
  if (catalogImportBusy || !choices.length) return;
  if (choices.length > 1 && !confirmNaming(tr("importConfirm", { n: fmt(choices.length) }), choices)) return;
  const start = focusedControl();
  catalogImportBusy = true;
  cancelImport = false;
  showCatalogProgress(choices.length);
  renderCatalogSelected();
  try {
    const totals = await sendImportBatches(choices, "importing");
    let [message, ok] = importOutcome(totals, cancelImport, choices.length);
    try {
      await getState();
    } catch (error) {
      // The counts stand; the library on display is older than them.
      if (!totals.unreachable) {
        message += " " + errorText(error, "operationFailed");
        ok = false;
      }
    }
    catalogOffset = 0;
    const reload = loadCatalog(false, true);
    notify(message, ok);
    await reload;
  } finally {
    catalogImportBusy = false;
    cancelImport = false;
    hideCatalogProgress();
    renderCatalogSelected();
    returnFocus(start);
  }
}

async function prepareCatalogPaths(choices, reason) {
  let resolved = localGamePathsBySelection(choices, false);
  if (!resolved.missing.length) return resolved.paths;
  const question = reason === "save" ? "createBeforeSave" : "createBeforeLaunch";
  if (!confirmNaming(tr(question, { n: fmt(resolved.missing.length) }), resolved.missing)) return null;
  catalogImportBusy = true;
  cancelImport = false;
  showCatalogProgress(resolved.missing.length);
  renderCatalogSelected();
  try {
    const totals = await sendImportBatches(resolved.missing, "importToLaunch");
    if (cancelImport) {
      notify(tr("operationInterrupted"), false);
      return null;
    }
    // Nothing could be created: the failure is the news, not the missing games.
    if (totals.unreachable) throw totals.unreachable;
    if (totals.refused === resolved.missing.length) throw callFailure("operationFailed", totals.said);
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

// One launch, stop or list save at a time, whichever control starts it.
async function actionBusy(work) {
  if (catalogActionBusy) return;
  const start = focusedControl();
  catalogActionBusy = true;
  renderCatalogSelected();
  try {
    await work();
  } catch (error) {
    notify(errorText(error, "operationFailed"), false);
  } finally {
    catalogActionBusy = false;
    renderCatalogSelected();
    returnFocus(start);
  }
}

// A launch, stop or list save of catalog games works on a fresh state.
function catalogAction(work) {
  return actionBusy(async () => {
    await getState();
    await work();
  });
}

// The server's own message tells what happened; the count stands in when it has none.
async function sendPlayPaths(route, paths, fallbackKey, minutes = 0) {
  if (!paths.length) {
    notify(tr("noLocalLaunch"), false);
    return;
  }
  const reply = await post(route, launchPayload(paths, minutes));
  notify((reply && reply.message) || tr(fallbackKey, { n: fmt(paths.length) }), !!(reply && reply.ok));
  await getState().catch(unlessFault);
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
  const minutes = durationOrComplain();
  if (minutes === null) return;
  if (choices.length > launchConfirmAbove && !confirmNaming(tr("launchLarge", { n: fmt(choices.length) }), choices)) return;
  await catalogAction(async () => {
    const paths = await prepareCatalogPaths(choices, "launch");
    if (paths) await sendPlayPaths("launch", paths, "launchResult", minutes);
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

function stopAllLaunches() {
  return actionBusy(() => run("stop-all", {}, "stopDone"));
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
