// Start-up: the controls wired to their actions, the first drawing, the state
// and the periodic timer.

function wire() {
  $("language").addEventListener("change", (event) => changeLanguage(event.target.value));
  $("refresh").addEventListener("click", () => once("refresh", refreshAll));
  $("advanced").addEventListener("click", () => showView("advanced"));
  $("close-all").addEventListener("click", () => once("close-all", closeAllWindows));
  $("quit").addEventListener("click", () => once("quit", quitLauncher));
  $("tab-catalog").addEventListener("click", () => showView("catalog"));
  $("advanced-back").addEventListener("click", () => showView("catalog"));

  $("catalog-query").addEventListener("input", scheduleSearch);
  // From the search field, Down goes straight to the first result.
  $("catalog-query").addEventListener("keydown", (event) => {
    if (event.key !== "ArrowDown") return;
    const first = groupControls($("catalog-list"))[0];
    if (!first) return;
    event.preventDefault();
    first.focus();
  });
  for (const id of ["win-only", "missing-only"]) {
    $(id).addEventListener("change", () => {
      catalogOffset = 0;
      loadCatalog(false);
    });
  }
  $("catalog-refresh").addEventListener("click", async () => {
    catalogOffset = 0;
    const failure = await loadCatalog(true);
    if (failure) notify(failure, false);
  });
  $("catalog-prev").addEventListener("click", () => {
    catalogOffset = Math.max(0, catalogOffset - (catalogInfo.limit || catalogPageSize));
    loadCatalog(false);
  });
  $("catalog-next").addEventListener("click", () => {
    catalogOffset += catalogInfo.limit || catalogPageSize;
    loadCatalog(false);
  });
  $("catalog-pick").addEventListener("click", selectCatalogBulk);
  $("catalog-page-select").addEventListener("click", selectCatalogPage);
  $("catalog-clear").addEventListener("click", clearCatalogSelection);
  wireGroup($("catalog-list"));
  wireGroup($("profiles"));
  $("catalog-list").addEventListener("change", onCatalogListChange);
  $("catalog-list").addEventListener("click", onCatalogListClick);

  $("catalog-launch").addEventListener("click", () => startCatalogSelection(Array.from(catalogSelected.values())));
  $("catalog-stop").addEventListener("click", stopCatalogSelection);
  $("catalog-stop-all").addEventListener("click", stopAllLaunches);
  $("catalog-import").addEventListener("click", () => importItems(Array.from(catalogSelected.values())));
  $("catalog-cancel").addEventListener("click", () => {
    cancelImport = true;
  });
  $("manual-add").addEventListener("click", () => once("manual-add", addManualGame));
  $("restart-reload").addEventListener("click", reloadPage);

  $("save-list").addEventListener("click", saveCatalogSelection);
  $("profile-name").addEventListener("keydown", (event) => {
    if (event.key === "Enter") saveCatalogSelection();
  });
  $("profiles").addEventListener("click", onProfilesClick);
  wireTimer();
  wireRunning();

  $("rebrand").addEventListener("click", rebrandAll);
  $("delete-selected").addEventListener("click", () => deleteBySelection(true));
  $("delete-unselected").addEventListener("click", () => deleteBySelection(false));
  for (const id of ["rebrand-cancel", "delete-cancel"]) {
    $(id).addEventListener("click", () => {
      cancelMaintenance = true;
    });
  }

  // The header's height, and so the notice's place, changes with the window's width.
  window.addEventListener("resize", placeNotice);
  window.addEventListener("pagehide", () => registerWindow("ui-close", true));
  // A page restored from the back-forward cache is open again.
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) registerWindow("ui-open", false);
  });
}

function start() {
  const meta = document.querySelector('meta[name="lanceur-token"]');
  token = meta ? meta.getAttribute("content") || "" : "";
  windowID = readWindowID();
  registerWindow("ui-open", false);
  lang = storedLanguage();
  wire();
  restoreQuery();
  translate();
  setTab("catalog");
  getState().catch((error) => notify(errorText(error, "operationFailed"), false));
  stateTimer = setInterval(tick, stateInterval);
}

document.addEventListener("DOMContentLoaded", start);
