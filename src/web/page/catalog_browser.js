// The catalog browser: searching, paging, drawing the entries and building
// the selection.

function catalogGameIdFromPath(path) {
  const p = String(path || "").replace(/\\/g, "/");
  let match = /^([0-9]{10,25})\//.exec(p);
  if (match) return match[1];
  match = /(?:^|\/)games\/([0-9]{10,25})\//i.exec(p);
  return match ? match[1] : "";
}

function catalogPlaySeconds(id) {
  const byId = state.playtimeById || {};
  if (Object.prototype.hasOwnProperty.call(byId, id)) return Math.max(0, Number(byId[id]) || 0);
  let sum = 0;
  for (const game of state.games) {
    if (catalogGameIdFromPath(game.path) === id) sum += Number(game.totalSeconds) || 0;
  }
  return sum;
}

function executablesOf(item) {
  return item && Array.isArray(item.executables) ? item.executables : [];
}

function catalogChoice(item) {
  const exes = executablesOf(item);
  return { id: String(item.id), exe: exes.length ? String(exes[0]) : "" };
}

function trackedText(id) {
  return tr("tracked", { time: formatDuration(catalogPlaySeconds(id)) });
}

// Loads asked for while the catalog was busy collapse into one, never forced;
// whoever asked for one learns its outcome.
function releaseCatalog() {
  catalogBusy = false;
  renderCatalogSelected();
  if (catalogReloadPending) {
    catalogReloadPending = false;
    const waiting = catalogReloadWaiters;
    catalogReloadWaiters = [];
    loadCatalog(false).then((failure) => waiting.forEach((resolve) => resolve(failure)));
  }
}

// Resolves to "" when the page was drawn, else to the text of the failure.
async function loadCatalog(force, duringImport) {
  if (catalogBusy) {
    catalogReloadPending = true;
    return new Promise((resolve) => catalogReloadWaiters.push(resolve));
  }
  // The import reloads the page itself when it ends.
  if (catalogImportBusy && !duringImport) return "";
  catalogBusy = true;
  setCatalogStatus("catalogLoading");
  renderCatalogSelected();
  const sentOffset = catalogOffset;
  const sentAt = Date.now();
  let failure = "";
  try {
    const reply = await post("catalog/search", {
      query: $("catalog-query").value.trim(),
      offset: sentOffset,
      limit: catalogPageSize,
      windowsOnly: $("win-only").checked,
      onlyMissing: $("missing-only").checked,
      force: !!force
    });
    if (!reply || !reply.ok || !reply.state) throw searchRefusal(reply);
    const s = reply.state;
    catalogItems = Array.isArray(s.games) ? s.games : [];
    catalogInfo = {
      total: Math.max(0, Number(s.total) || 0),
      offset: Math.max(0, Number(s.offset) || 0),
      limit: Number(s.limit) > 0 ? Number(s.limit) : catalogPageSize,
      updatedAt: s.updatedAt || null
    };
    if (catalogOffset === sentOffset) catalogOffset = catalogInfo.offset;
    lastCatalogCheck = Date.now();
    catalogLoaded = true;
    // A download sets the catalog's time to its end; an older time means the
    // server kept the catalog it had (whole seconds, hence the margin).
    const kept = force && !(Date.parse(catalogInfo.updatedAt) >= sentAt - 1000);
    setCatalogStatus(kept ? "catalogKept" : force ? "catalogUpdated" : "catalogCached");
    if (kept) failure = tr("catalogKept", { date: formatDate(catalogInfo.updatedAt) });
    renderCatalogInfo();
    renderCatalogList();
  } catch (error) {
    const key = error && ["notResponding", "restarted", "catalogOffline"].includes(error.key) ? error.key : "searchFailed";
    setCatalogStatus(key, key === "searchFailed" ? error.said : "");
    failure = key === "searchFailed" ? catalogStatusText() : errorText(error);
    if (!catalogItems.length) renderCatalogList();
  } finally {
    releaseCatalog();
  }
  return failure;
}

// A search refused in JSON is the server without a catalog: its other refusals
// (a query over 100 characters, a malformed request) are of requests the page
// never makes. A reply without its page is the search failing.
function searchRefusal(reply) {
  if (reply && reply.ok === false) return callFailure("catalogOffline", typeof reply.message === "string" ? reply.message : "");
  return callFailure("searchFailed");
}

function renderCatalogInfo() {
  if (!catalogLoaded) return;
  const size = catalogInfo.limit || catalogPageSize;
  $("catalog-total").textContent = tr("gamesFound", {
    n: fmt(catalogInfo.total),
    date: formatDate(catalogInfo.updatedAt)
  });
  $("catalog-page-label").textContent = tr("catalogPage", {
    page: fmt(1 + Math.floor(catalogInfo.offset / size)),
    pages: fmt(Math.max(1, Math.ceil(catalogInfo.total / size)))
  });
  $("catalog-prev").disabled = catalogInfo.offset <= 0;
  $("catalog-next").disabled = catalogInfo.offset + size >= catalogInfo.total;
}

function renderCatalogEntry(item) {
  const id = String(item.id);
  const exes = executablesOf(item);
  const chosen = catalogSelected.get(id);
  const hasExe = exes.length > 0;
  const running = runningOf(id);
  let exeMarkup;
  if (exes.length > 1) {
    const pick = chosen && exes.includes(chosen.exe) ? chosen.exe : exes[0];
    exeMarkup =
      '<select class="exe-choice" aria-label="' + esc(tr("chooseExe")) + '">' +
      exes.map((exe) => '<option value="' + esc(exe) + '"' + (exe === pick ? " selected" : "") + ">" + esc(exe) + "</option>").join("") +
      "</select>";
  } else if (hasExe) {
    exeMarkup = '<div class="exe">' + esc(exes[0]) + "</div>";
  } else {
    exeMarkup = '<div class="exe none">' + esc(tr("noExe")) + "</div>";
  }
  return (
    '<div class="entry' + (chosen ? " checked" : "") + '" role="listitem" data-id="' + esc(id) + '" data-key="' + esc(id) + '">' +
    '<input type="checkbox" class="pick" aria-label="' + esc(item.name) + '"' +
    (chosen ? " checked" : "") + (hasExe ? "" : " disabled") + ">" +
    "<div>" +
    '<div class="entry-title"><span class="entry-name" title="' + esc(item.name) + '">' + esc(item.name) + "</span>" +
    '<span class="chip" data-track="' + esc(id) + '">' + esc(trackedText(id)) + "</span>" + timerChip(running, 'data-timer="' + esc(id) + '"') + "</div>" +
    '<div class="entry-meta"><span>' + esc(tr("entryId", { id })) + "</span>" +
    (item.installed ? '<span class="tag">' + esc(tr("alreadyInstalled")) + "</span>" : "") +
    "</div>" + exeMarkup + "</div>" +
    '<div class="entry-actions">' +
    '<button type="button" class="btn small primary" data-act="start"' + (hasExe ? "" : " disabled") + ">" + esc(tr("start")) + "</button>" +
    '<button type="button" class="btn small" data-act="add"' + (hasExe ? "" : " disabled") + ">" + esc(tr("add")) + "</button>" +
    timerButtons(running) + "</div></div>"
  );
}

function renderCatalogList() {
  const list = $("catalog-list");
  shownTimerShape = timerShape();
  redrawGroup(list, () => {
    // A note in place of entries is no list.
    if (catalogItems.length) list.setAttribute("role", "list");
    else list.removeAttribute("role");
    if (!catalogItems.length) {
      // Without a catalog, a game can still be added by hand.
      const failed = catalogFailures.has(catalogStatusKey) && catalogStatusKey !== "catalogKept";
      const note = failed ? catalogStatusText() : tr(catalogLoaded ? "emptyCatalog" : "catalogLoading");
      list.innerHTML = '<div class="empty-note' + (failed ? " bad" : "") + '">' + esc(note) +
        (catalogStatusKey === "catalogOffline" ? "<br>" + esc(tr("catalogManual")) : "") + "</div>";
      return;
    }
    list.innerHTML = catalogItems.map(renderCatalogEntry).join("");
  });
}

function renderTrackedChips() {
  document.querySelectorAll("#catalog-list [data-track]").forEach((chip) => {
    chip.textContent = trackedText(chip.getAttribute("data-track"));
  });
}

function catalogItemById(id) {
  return catalogItems.find((item) => String(item.id) === id);
}

function onCatalogListChange(event) {
  const entry = event.target.closest(".entry");
  if (!entry) return;
  const id = entry.getAttribute("data-id");
  const item = catalogItemById(id);
  if (!item) return;
  if (event.target.classList.contains("pick")) {
    if (event.target.checked) {
      const select = entry.querySelector(".exe-choice");
      const exe = select ? select.value : catalogChoice(item).exe;
      catalogSelected.set(id, { id, exe });
    } else {
      catalogSelected.delete(id);
    }
    entry.classList.toggle("checked", event.target.checked);
    renderCatalogSelected();
  } else if (event.target.classList.contains("exe-choice")) {
    if (catalogSelected.has(id)) catalogSelected.set(id, { id, exe: event.target.value });
  }
}

function onCatalogListClick(event) {
  const button = event.target.closest("button[data-act]");
  if (!button) return;
  const entry = button.closest(".entry");
  const item = entry && catalogItemById(entry.getAttribute("data-id"));
  if (!item || !executablesOf(item).length) return;
  const act = button.getAttribute("data-act");
  if (act === "timer" || act === "untimer") changeTimer(runningOf(String(item.id)), act === "untimer");
  else if (act === "start") startCatalogSelection([catalogChoice(item)]);
  else importItems([catalogChoice(item)]);
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    catalogOffset = 0;
    loadCatalog(false);
  }, 350);
}

function selectCatalogPage() {
  for (const item of catalogItems) {
    if (executablesOf(item).length) catalogSelected.set(String(item.id), catalogChoice(item));
  }
  renderCatalogList();
  renderCatalogSelected();
  notify(tr("catalogSelected", { n: fmt(catalogSelected.size) }));
}

function clearCatalogSelection() {
  catalogSelected.clear();
  renderCatalogList();
  renderCatalogSelected();
  notify(tr("catalogSelected", { n: fmt(0) }));
}

// An unbiased index below bound: draws that would favour small values are thrown away.
function randomIndex(bound) {
  const n = Math.floor(Number(bound) || 0);
  if (n <= 1) return 0;
  const source = typeof crypto !== "undefined" ? crypto : null;
  if (source && typeof source.getRandomValues === "function" && n <= 4294967296) {
    const limit = Math.floor(4294967296 / n) * n;
    const draw = new Uint32Array(1);
    do {
      source.getRandomValues(draw);
    } while (draw[0] >= limit);
    return draw[0] % n;
  }
  return Math.min(n - 1, Math.floor(Math.random() * n));
}

function shuffle(list) {
  for (let i = list.length - 1; i > 0; i--) {
    const j = randomIndex(i + 1);
    const kept = list[i];
    list[i] = list[j];
    list[j] = kept;
  }
  return list;
}

async function selectCatalogBulk() {
  if (catalogBusy || catalogImportBusy) return;
  const countValue = $("catalog-count").value;
  const order = $("catalog-order").value;
  const all = countValue === "all";
  const count = all ? Infinity : Number(countValue);
  if (!all && !(Number.isInteger(count) && count > 0)) return;
  catalogBusy = true;
  renderCatalogSelected();
  const progress = $("catalog-selection-progress");
  const request = {
    query: $("catalog-query").value.trim(),
    windowsOnly: $("win-only").checked,
    onlyMissing: $("missing-only").checked,
    force: false
  };
  const fullScan = !(order === "alpha" && !all);
  const reservoir = order === "random" && !all;
  try {
    const chosen = [];
    let offset = 0;
    let total = Infinity;
    let eligible = 0;
    while (offset < total && (fullScan || chosen.length < count)) {
      const reply = await post("catalog/search", Object.assign({ offset, limit: 1000 }, request));
      if (!reply || !reply.ok || !reply.state) throw searchRefusal(reply);
      total = Math.max(0, Number(reply.state.total) || 0);
      const games = Array.isArray(reply.state.games) ? reply.state.games : [];
      // A catalog that changed under the scan moves the server's offset: stop rather than repeat.
      if (!games.length || Number(reply.state.offset) !== offset) break;
      for (const game of games) {
        if (!executablesOf(game).length) continue;
        eligible += 1;
        if (reservoir) {
          if (chosen.length < count) chosen.push(game);
          else {
            const slot = randomIndex(eligible);
            if (slot < count) chosen[slot] = game;
          }
        } else if (fullScan || chosen.length < count) {
          chosen.push(game);
        }
      }
      offset += games.length;
      progress.textContent = tr("selectionScanning", { done: fmt(offset), total: fmt(total) });
      await repaint();
    }
    if (order === "random" && all) shuffle(chosen);
    if (order === "leastPlayed" || order === "mostPlayed") {
      const collator = new Intl.Collator(locale(), { sensitivity: "base" });
      const seconds = new Map(chosen.map((game) => [game, catalogPlaySeconds(String(game.id))]));
      const sign = order === "leastPlayed" ? 1 : -1;
      chosen.sort((a, b) => sign * (seconds.get(a) - seconds.get(b)) || collator.compare(String(a.name), String(b.name)));
    }
    const picked = all ? chosen : chosen.slice(0, count);
    catalogSelected = new Map(picked.map((game) => [String(game.id), catalogChoice(game)]));
    renderCatalogList();
    notify(tr("catalogSelected", { n: fmt(catalogSelected.size) }));
  } catch (error) {
    notify(errorText(error, "operationFailed"), false);
  } finally {
    progress.textContent = "";
    releaseCatalog();
  }
}

function renderCatalogSelected() {
  const size = catalogSelected.size;
  const empty = size === 0;
  $("catalog-selected-label").textContent = tr("selectedCount", { n: fmt(size) });
  $("catalog-launch").disabled = empty || catalogActionBusy || catalogImportBusy || catalogBusy;
  $("catalog-stop").disabled = empty || catalogActionBusy || catalogImportBusy;
  $("catalog-stop-all").disabled = !(Number(state.running) > 0) || catalogActionBusy;
  $("catalog-import").disabled = empty || catalogImportBusy || catalogActionBusy;
  $("save-list").disabled = catalogActionBusy || catalogImportBusy;
  document.querySelectorAll('#profiles button[data-act="start"]').forEach((button) => {
    button.disabled = playBusy();
  });
  const browsing = catalogBusy || catalogImportBusy;
  for (const id of ["catalog-pick", "catalog-page-select", "catalog-clear", "catalog-count", "catalog-order"]) {
    $(id).disabled = browsing;
  }
  renderCounters();
}
