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
  return choiceOf(item.id, exes.length ? exes[0] : "", item.name);
}

// The library games of a catalog id, in state order.
function libraryGamesOf(id) {
  return state.games.filter((game) => catalogGameIdFromPath(game.path) === id);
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
  const sort = $("catalog-sort").value;
  try {
    const reply = await post("catalog/search", {
      query: $("catalog-query").value.trim(),
      offset: sentOffset,
      limit: catalogPageSize,
      windowsOnly: $("win-only").checked,
      onlyMissing: $("missing-only").checked,
      themes: chosenThemeNames(),
      sort,
      force: !!force
    });
    if (!reply || !reply.ok || !reply.state) throw searchRefusal(reply, sort !== "relevance");
    const s = reply.state;
    catalogItems = Array.isArray(s.games) ? s.games : [];
    learnIconHashes(catalogItems);
    takeThemes(s.themes);
    catalogInfo = {
      total: Math.max(0, Number(s.total) || 0),
      offset: Math.max(0, Number(s.offset) || 0),
      limit: Number(s.limit) > 0 ? Number(s.limit) : catalogPageSize,
      updatedAt: s.updatedAt || null
    };
    if (catalogOffset === sentOffset) catalogOffset = catalogInfo.offset;
    catalogScanning = s.scanning === true;
    // A reading the state has not told of yet, or whose end it told already:
    // asked again, it starts following the reading or has the search made again.
    if (catalogScanning && state.scanning !== true) getState().catch(unlessFault);
    lastCatalogCheck = Date.now();
    catalogLoaded = true;
    // A download sets the catalog's time to its end; an older time means the
    // server kept the catalog it had (whole seconds, hence the margin).
    const kept = force && !(Date.parse(catalogInfo.updatedAt) >= sentAt - 1000);
    setCatalogStatus(kept ? "catalogKept" : force ? "catalogUpdated" : "catalogCached");
    if (kept) failure = tr("catalogKept", { date: formatDate(catalogInfo.updatedAt) });
    renderCatalogInfo();
    renderCatalogList();
    renderRecent();
    announceResults();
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

// A search refused in JSON is the server without a catalog, or, when it asked
// for an order, that order refused: its other refusals (a query over 100
// characters, a malformed request) are of requests the page never makes. A
// reply without its page is the search failing.
function searchRefusal(reply, ordered) {
  const said = reply && typeof reply.message === "string" ? reply.message : "";
  if (reply && reply.ok === false && !ordered) return callFailure("catalogOffline", said);
  return callFailure("searchFailed", said);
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

// A button of an entry or card: its visible word, and the name of what it acts on for assistive technology.
function namedButton(classes, act, word, name, disabled) {
  return '<button type="button" class="btn small' + (classes ? " " + classes : "") + '" data-act="' + act + '"' +
    (disabled ? " disabled" : "") + ">" + esc(word) + '<span class="sr-only"> ' + esc(name) + "</span></button>";
}

// The rename field of an added game, in place of its name while it is edited.
let renaming = { id: "", value: "", error: "" };

function renameMarkup(id, name) {
  const field = "rename-" + id;
  return (
    '<div class="entry-rename">' +
    '<label class="sr-only" for="' + esc(field) + '">' + esc(tr("renameField", { name })) + "</label>" +
    '<input type="text" class="rename-field" id="' + esc(field) + '" maxlength="200" autocomplete="off" value="' +
    esc(renaming.value) + '"' + (renaming.error ? ' aria-invalid="true" aria-describedby="' + esc(field) + '-error"' : "") + ">" +
    namedButton("primary", "rename-save", tr("renameSave"), name) +
    namedButton("ghost", "rename-cancel", tr("cancelRename"), name) +
    '<span class="field-error" id="' + esc(field) + '-error" role="alert">' + esc(renaming.error) + "</span></div>"
  );
}

function renderCatalogEntry(item) {
  const id = String(item.id);
  const exes = executablesOf(item);
  const chosen = catalogSelected.get(id);
  const hasExe = exes.length > 0;
  const running = runningOf(id);
  const added = libraryGamesOf(id);
  const name = String(item.name);
  // The name Discord will show, when the user gave the game another one.
  const shownName = added.length && added[0].name && added[0].name !== name ? String(added[0].name) : "";
  let exeMarkup;
  if (exes.length > 1) {
    const pick = chosen && exes.includes(chosen.exe) ? chosen.exe : exes[0];
    exeMarkup =
      '<select class="exe-choice" aria-label="' + esc(tr("chooseExe") + " " + name) + '">' +
      exes.map((exe) => '<option value="' + esc(exe) + '"' + (exe === pick ? " selected" : "") + ">" + esc(exe) + "</option>").join("") +
      "</select>";
  } else if (hasExe) {
    exeMarkup = '<div class="exe">' + esc(exes[0]) + "</div>";
  } else {
    exeMarkup = '<div class="exe none">' + esc(tr("noExe")) + "</div>";
  }
  const actions = running.length
    ? namedButton("primary", "stop", tr("stopOne"), name)
    : namedButton("primary", "start", tr("start"), name, !hasExe);
  const manage = added.length
    ? (renaming.id === id ? "" : namedButton("", "rename", tr("rename"), name)) + namedButton("danger", "delete", tr("delete"), name)
    : namedButton("", "add", tr("add"), name, !hasExe);
  return (
    '<div class="entry' + (chosen ? " checked" : "") + '" role="listitem" aria-label="' + esc(name) + '" data-id="' + esc(id) + '" data-key="' + esc(id) + '">' +
    '<input type="checkbox" class="pick" aria-label="' + esc(name) + '"' +
    (chosen ? " checked" : "") + (hasExe ? "" : " disabled") + ">" +
    iconMarkup(id, name, typeof item.iconHash === "string" ? item.iconHash : "") +
    "<div>" +
    '<div class="entry-title"><span class="entry-name" title="' + esc(name) + '">' + esc(name) + "</span>" +
    '<span class="chip" data-track="' + esc(id) + '">' + esc(trackedText(id)) + "</span>" +
    (running.length ? '<span class="tag running-tag">' + esc(tr("runningTag")) + "</span>" : "") +
    timerChip(running, 'data-timer="' + esc(id) + '"') + "</div>" +
    '<div class="entry-meta"><span>' + esc(tr("entryId", { id })) + "</span>" +
    (item.installed || added.length ? '<span class="tag">' + esc(tr("alreadyInstalled")) + "</span>" : "") +
    (shownName ? "<span>" + esc(tr("shownAs", { name: shownName })) + "</span>" : "") +
    themesMarkup(item) + "</div>" + exeMarkup + (renaming.id === id ? renameMarkup(id, name) : "") + "</div>" +
    '<div class="entry-actions">' + actions + manage + "</div></div>"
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
  showIcons(list);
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
      catalogSelected.set(id, choiceOf(id, exe, item.name));
    } else {
      catalogSelected.delete(id);
    }
    entry.classList.toggle("checked", event.target.checked);
    selectionChanged();
  } else if (event.target.classList.contains("exe-choice")) {
    if (catalogSelected.has(id)) catalogSelected.set(id, choiceOf(id, event.target.value, item.name));
  }
}

function onCatalogListClick(event) {
  const button = event.target.closest("button[data-act]");
  if (!button) return;
  const entry = button.closest(".entry");
  const item = entry && catalogItemById(entry.getAttribute("data-id"));
  if (!item || !executablesOf(item).length) return;
  const id = String(item.id);
  const act = button.getAttribute("data-act");
  if (act === "stop") stopGames(runningOf(id));
  else if (act === "start") startCatalogSelection([catalogChoice(item)]);
  else if (act === "add") importItems([catalogChoice(item)]);
  else if (act === "delete") deleteGame(item);
  else if (act === "rename") startRename(item);
  else if (act === "rename-save") saveRename(item);
  else if (act === "rename-cancel") endRename(id);
}

function startRename(item) {
  const id = String(item.id);
  const games = libraryGamesOf(id);
  renaming = { id, value: String((games[0] && games[0].name) || item.name), error: "" };
  renderCatalogList();
  const field = document.getElementById("rename-" + id);
  if (field) {
    field.focus();
    field.select();
  }
}

// Leaves the field; the focus goes back to the entry's Renommer button.
function endRename(id) {
  renaming = { id: "", value: "", error: "" };
  renderCatalogList();
  const button = document.querySelector('#catalog-list .entry[data-id="' + CSS.escape(id) + '"] [data-act="rename"]');
  if (button) button.focus();
}

// Renames every library game of the entry; a refusal is shown at the field.
async function saveRename(item) {
  const id = String(item.id);
  const field = document.getElementById("rename-" + id);
  if (!field || catalogActionBusy) return;
  renaming.value = field.value;
  const paths = libraryGamesOf(id).map((game) => game.path);
  await actionBusy(async () => {
    let reply = null;
    for (const path of paths) {
      reply = await post("games/rename", { path, alias: renaming.value });
      if (!reply || !reply.ok) break;
    }
    if (reply && reply.ok) {
      notify(reply.message || tr("renamed"));
      renaming = { id: "", value: "", error: "" };
      await getState().catch(unlessFault);
      endRename(id);
      return;
    }
    renaming.error = (reply && reply.message) || tr("operationFailed");
    renderCatalogList();
    const again = document.getElementById("rename-" + id);
    if (again) again.focus();
  });
}

function onCatalogListKey(event) {
  const field = event.target.closest(".rename-field");
  if (!field) return;
  const entry = field.closest(".entry");
  const item = entry && catalogItemById(entry.getAttribute("data-id"));
  if (!item) return;
  if (event.key === "Enter") {
    event.preventDefault();
    saveRename(item);
  } else if (event.key === "Escape") {
    event.preventDefault();
    endRename(String(item.id));
  }
}

function onCatalogListInput(event) {
  if (event.target.classList.contains("rename-field")) renaming.value = event.target.value;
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
  selectionChanged();
  notify(tr("catalogSelected", { n: fmt(catalogSelected.size) }));
}

function clearCatalogSelection() {
  catalogSelected.clear();
  renderCatalogList();
  selectionChanged();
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
    themes: chosenThemeNames(),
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
      learnIconHashes(games);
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
    selectionChanged();
    notify(tr("catalogSelected", { n: fmt(catalogSelected.size) }));
  } catch (error) {
    notify(errorText(error, "operationFailed"), false);
  } finally {
    progress.textContent = "";
    releaseCatalog();
  }
}

function renderCatalogSelected() {
  const empty = catalogSelected.size === 0;
  $("catalog-launch").disabled = empty || catalogActionBusy || catalogImportBusy || catalogBusy;
  $("catalog-stop").disabled = empty || catalogActionBusy || catalogImportBusy;
  $("catalog-stop-all").disabled = !(Number(state.running) > 0) || catalogActionBusy;
  $("catalog-import").disabled = empty || catalogImportBusy || catalogActionBusy;
  $("save-list").disabled = catalogActionBusy || catalogImportBusy;
  document.querySelectorAll('#profiles button[data-act="start"], #recent-list button[data-act="start"]').forEach((button) => {
    button.disabled = playBusy();
  });
  const browsing = catalogBusy || catalogImportBusy;
  for (const id of ["catalog-pick", "catalog-page-select", "catalog-clear", "catalog-count", "catalog-order"]) {
    $(id).disabled = browsing;
  }
  $("selection-clear").disabled = browsing;
  renderSelectionPanel();
  renderToolButtons();
  renderCounters();
}
