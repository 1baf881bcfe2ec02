// Faults of the page's own script: the action that met one ends with a notice
// in the page's language (the raw error goes to the console only), every busy
// state is cleared, and the next action works without a reload.

function logFault(error) {
  console.error("Korvane page fault:", error);
}

// Written down and told once; nothing more is undone (the action under way
// clears its own state).
function reportFault(error) {
  logFault(error);
  try {
    notify(tr("pageError"), false);
  } catch (again) {
    logFault(again);
  }
}

// For a refresh whose failure is no news: the page's own failures stay quiet,
// a fault of the script is told.
function unlessFault(error) {
  if (!(error && error.key)) reportFault(error);
}

// Each step in turn, a fault in one not keeping the others from running.
function eachSafely(steps) {
  for (const step of steps) {
    try {
      step();
    } catch (error) {
      logFault(error);
    }
  }
}

// An action that met a fault is over: nothing may stay busy, hidden or disabled for it.
function pageFault(error) {
  reportFault(error);
  catalogBusy = false;
  catalogImportBusy = false;
  catalogActionBusy = false;
  maintenanceBusy = false;
  iconSwitchBusy = false;
  cancelImport = false;
  cancelMaintenance = false;
  actionsRunning.clear();
  catalogReloadPending = false;
  const waiting = catalogReloadWaiters;
  catalogReloadWaiters = [];
  for (const resolve of waiting) resolve(tr("pageError"));
  eachSafely([
    () => { $("catalog-progress-wrap").hidden = true; },
    () => { $("catalog-selection-progress").textContent = ""; },
    () => {
      for (const name of ["rebrand", "delete"]) {
        $(name + "-progress").hidden = true;
        $(name + "-cancel").hidden = true;
      }
    },
    renderActionButtons,
    renderToolButtons,
    renderCatalogSelected,
    renderProfiles,
    renderCatalogList,
    renderRunning,
    renderRecent
  ]);
}

// An event handler that runs under the guard: a throw or a rejected promise
// ends in pageFault.
function guarded(handler) {
  return function (...args) {
    try {
      const result = handler.apply(this, args);
      if (result && typeof result.then === "function") result.then(undefined, pageFault);
    } catch (error) {
      pageFault(error);
    }
  };
}

// Timers and whatever else runs outside a handler.
function guardWindow() {
  window.addEventListener("error", (event) => {
    event.preventDefault();
    pageFault(event.error || new Error(String(event.message)));
  });
  window.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    pageFault(event.reason);
  });
}
