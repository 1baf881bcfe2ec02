// Start-up: the controls wired to their actions, the first drawing, the state
// and the periodic timer.

// Every handler runs under the guard (guard.js).
function on(target, type, handler) {
  (typeof target === "string" ? $(target) : target).addEventListener(type, guarded(handler));
}

function wire() {
  on("language", "change", (event) => changeLanguage(event.target.value));
  on("refresh", "click", () => once("refresh", refreshAll));
  on("advanced", "click", () => showView("advanced"));
  on("close-all", "click", () => once("close-all", closeAllWindows));
  on("quit", "click", () => once("quit", quitLauncher));
  on("tab-catalog", "click", () => showView("catalog"));
  on("tab-tools", "click", () => showView("advanced"));
  for (const id of ["tab-catalog", "tab-tools"]) on(id, "keydown", onTabKey);
  on("advanced-back", "click", () => showView("catalog"));

  on("catalog-query", "input", scheduleSearch);
  // From the search field, Down goes straight to the first result.
  on("catalog-query", "keydown", (event) => {
    if (event.key !== "ArrowDown") return;
    const first = groupControls($("catalog-list"))[0];
    if (!first) return;
    event.preventDefault();
    first.focus();
  });
  for (const id of ["win-only", "missing-only"]) {
    on(id, "change", () => {
      catalogOffset = 0;
      loadCatalog(false);
    });
  }
  on("catalog-refresh", "click", async () => {
    catalogOffset = 0;
    const failure = await loadCatalog(true);
    if (failure) notify(failure, false);
  });
  on("catalog-prev", "click", () => {
    catalogOffset = Math.max(0, catalogOffset - (catalogInfo.limit || catalogPageSize));
    loadCatalog(false);
  });
  on("catalog-next", "click", () => {
    catalogOffset += catalogInfo.limit || catalogPageSize;
    loadCatalog(false);
  });
  on("catalog-pick", "click", selectCatalogBulk);
  on("catalog-page-select", "click", selectCatalogPage);
  on("catalog-clear", "click", clearCatalogSelection);
  wireGroup($("catalog-list"));
  wireGroup($("profiles"));
  on("catalog-list", "change", onCatalogListChange);
  on("catalog-list", "click", onCatalogListClick);
  on("catalog-list", "keydown", onCatalogListKey);
  on("catalog-list", "input", onCatalogListInput);

  on("catalog-launch", "click", () => startCatalogSelection(Array.from(catalogSelected.values())));
  on("catalog-stop", "click", stopCatalogSelection);
  on("catalog-stop-all", "click", stopAllLaunches);
  on("catalog-import", "click", () => importItems(Array.from(catalogSelected.values())));
  on("catalog-cancel", "click", () => {
    cancelImport = true;
  });
  on("manual-add", "click", () => once("manual-add", addManualGame));
  on("restart-reload", "click", reloadPage);

  on("save-list", "click", saveCatalogSelection);
  on("profile-name", "keydown", (event) => (event.key === "Enter" ? saveCatalogSelection() : undefined));
  on("profiles", "click", onProfilesClick);
  wireTimer();
  wireRunning();
  wireRecent();
  wireSelection();
  wireFilters();
  on("icon-downloads", "change", saveIconSwitch);

  on("rebrand", "click", rebrandAll);
  on("delete-selected", "click", () => deleteBySelection(true));
  on("delete-unselected", "click", () => deleteBySelection(false));
  for (const id of ["rebrand-cancel", "delete-cancel"]) {
    on(id, "click", () => {
      cancelMaintenance = true;
    });
  }

  // The header's height, and so the notice's place, changes with the window's width.
  on(window, "resize", placeNotice);
  on(window, "pagehide", () => registerWindow("ui-close", true));
  // A page restored from the back-forward cache is open again.
  on(window, "pageshow", (event) => {
    if (event.persisted) registerWindow("ui-open", false);
  });
}

function start() {
  const meta = document.querySelector('meta[name="lanceur-token"]');
  token = meta ? meta.getAttribute("content") || "" : "";
  windowID = readWindowID();
  registerWindow("ui-open", false);
  lang = storedLanguage();
  // Said by the server on every load while it serves a folder it cannot write to.
  const folder = document.querySelector('meta[name="korvane-folder"]');
  $("folder-banner").hidden = !folder || folder.getAttribute("content") !== "unwritable";
  guardWindow();
  wire();
  restoreQuery();
  translate();
  setTab("catalog");
  getState().catch((error) => notify(errorText(error, "operationFailed"), false));
  stateTimer = setInterval(guarded(tick), stateInterval);
  endTimer = setInterval(guarded(checkEnd), endCheckInterval);
}

document.addEventListener("DOMContentLoaded", start);
