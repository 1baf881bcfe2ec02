// The frame every view lives in: texts applied, counters, views, the language
// and the header's buttons.

function translate() {
  document.documentElement.lang = lang;
  $("language").value = lang;
  document.querySelectorAll("[data-i]").forEach((el) => {
    el.textContent = tr(el.getAttribute("data-i"));
  });
  document.querySelectorAll("[data-p]").forEach((el) => {
    el.placeholder = tr(el.getAttribute("data-p"));
  });
  document.querySelectorAll("[data-a]").forEach((el) => {
    el.setAttribute("aria-label", tr(el.getAttribute("data-a")));
  });
  renderProfiles();
  renderCatalogList();
  renderRunning();
  renderRecent();
  renderThemes();
  renderCounters();
  renderCatalogSelected();
  // A failed last load keeps saying so in the new language.
  const failed = catalogFailures.has(catalogStatusKey);
  if (failed) {
    setCatalogStatus(catalogStatusKey, catalogStatusReason);
    renderCatalogInfo();
  } else if (catalogLoaded) {
    setCatalogStatus("catalogCached");
    renderCatalogInfo();
  } else {
    setCatalogStatus("catalogLoading");
  }
}

// Status lines that tell of a failure, drawn in the failure colour; while one
// shows, the note above it does not claim the catalog keeps itself up to date.
const catalogFailures = new Set(["catalogOffline", "searchFailed", "notResponding", "restarted", "catalogKept"]);

// `reason`: the server's words for a failed search.
function setCatalogStatus(key, reason = "") {
  catalogStatusKey = key;
  catalogStatusReason = reason;
  const status = $("catalog-status");
  status.textContent = catalogStatusText();
  status.classList.toggle("bad", catalogFailures.has(key));
  const claim = document.querySelector('[data-i="autoUpdate"]');
  if (claim) claim.hidden = catalogFailures.has(key);
}

// A failed search says so, with the server's words when it gave some, and
// whether the results on display are those of an earlier search.
function catalogStatusText() {
  if (catalogStatusKey !== "searchFailed") return tr(catalogStatusKey, { date: formatDate(catalogInfo.updatedAt) });
  const failed = catalogStatusReason ? tr("searchFailedBecause", { reason: catalogStatusReason }) : tr("searchFailed");
  return catalogItems.length ? failed + " " + tr("searchPrevious") : failed;
}

function renderCounters() {
  for (const [id, key, count] of [
    ["local", "installed", state.games.length],
    ["active", "active", state.running],
    ["selected", "selected", catalogSelected.size]
  ]) {
    const n = fmt(count);
    $(id + "-count").textContent = n;
    $(id + "-word").textContent = tr(key, { n });
  }
  // The games counted so far while Korvane still reads the library.
  const reading = $("library-reading");
  reading.hidden = state.scanning !== true;
  reading.textContent = reading.hidden ? "" : tr("libraryReading", { n: state.games.length });
}

function setTab(name) {
  const catalog = name !== "advanced";
  $("catalog-view").hidden = !catalog;
  $("advanced-view").hidden = catalog;
  for (const [id, selected] of [["tab-catalog", catalog], ["tab-tools", !catalog]]) {
    $(id).setAttribute("aria-selected", selected ? "true" : "false");
    $(id).tabIndex = selected ? 0 : -1;
  }
  placeSelectionBar();
  if (catalog) loadCatalog(false);
}

// The two tabs are one Tab stop; Left and Right (Home, End) go from one to the other.
function onTabKey(event) {
  const keys = { ArrowLeft: "catalog", Home: "catalog", ArrowRight: "advanced", End: "advanced" };
  const name = keys[event.key];
  if (!name || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const tab = $(name === "advanced" ? "tab-tools" : "tab-catalog");
  if (tab.getAttribute("aria-selected") !== "true") setTab(name);
  tab.focus();
}

// A view the user asks for comes into sight with its heading focused, even
// when the page is stacked in one column and the views start below the fold.
function showView(name) {
  setTab(name);
  const panel = $("views");
  const header = document.querySelector(".top");
  const toast = $("toast");
  const covered = Math.max(getComputedStyle(header).position === "sticky" ? header.getBoundingClientRect().bottom : 0,
    toast.hidden ? 0 : toast.getBoundingClientRect().bottom);
  const top = panel.getBoundingClientRect().top;
  if (top < covered || top > window.innerHeight * 0.6) {
    window.scrollTo({ top: Math.max(0, window.scrollY + top - covered - 12), behavior: "auto" });
  }
  $(name === "advanced" ? "tools-title" : "tab-catalog").focus({ preventScroll: true });
}

// Says a search's outcome once to assistive technology: not again for the same results.
let announcedResults = "";

function announceResults() {
  const key = [lang, $("catalog-query").value.trim(), catalogInfo.offset, catalogInfo.total,
    $("win-only").checked, $("missing-only").checked, $("catalog-sort").value, chosenThemeNames().join("\n")].join("|");
  if (key === announcedResults) return;
  announcedResults = key;
  $("catalog-announce").textContent = tr("resultsFound", { n: fmt(catalogInfo.total), count: catalogInfo.total });
}

function readWindowID() {
  let fromAddress = "";
  try {
    fromAddress = new URLSearchParams(window.location.search).get("window") || "";
  } catch (error) {
    fromAddress = "";
  }
  if (fromAddress) return fromAddress;
  return "web-" + Date.now() + "-" + Math.random().toString(36).slice(2);
}

// The language chosen in this browser, or "" when none was.
function savedLanguage() {
  try {
    const stored = window.localStorage.getItem("korvane_lang");
    return stored === "fr" || stored === "en" ? stored : "";
  } catch (error) {
    return "";
  }
}

function storedLanguage() {
  return savedLanguage() || "fr";
}

function changeLanguage(choice) {
  if (choice !== "fr" && choice !== "en") return;
  lang = choice;
  try {
    window.localStorage.setItem("korvane_lang", choice);
  } catch (error) {
    // Without storage the choice lasts for this page only.
  }
  hideToast();
  translate();
  post("settings/language", { language: choice }).catch(() => {});
}

// Says it refreshed only when both the state and the catalog page came back.
async function refreshAll() {
  const [failure, catalogFailure] = await Promise.all([
    getState().then(() => "", (error) => errorText(error, "operationFailed")),
    loadCatalog(false)
  ]);
  if (failure || catalogFailure) notify(failure || catalogFailure, false);
  else notify(tr("refreshed"));
}

async function closeAllWindows() {
  if (!window.confirm(tr("closeConfirm"))) return;
  await run("close-windows", {}, "closed");
}

async function quitLauncher() {
  if (!window.confirm(tr("quitConfirm"))) return;
  if (!(await run("quit", {}, "quitDone"))) return;
  showClosedNote();
  try {
    window.close();
  } catch (error) {
    // A window the page did not open may refuse to close; the note stays.
  }
}

// Korvane has ended: the page becomes the closing note, and tells the server it
// shows it (the window no longer shows the interface), so that Korvane need not
// wait for it before it closes the window.
function showClosedNote() {
  clearInterval(stateTimer);
  clearInterval(endTimer);
  clearTimeout(searchTimer);
  clearTimeout(scanTimer);
  hideToast();
  // The note is the page's one landmark and heading from now on.
  const note = document.createElement("main");
  note.className = "quit-note";
  const heading = document.createElement("h1");
  heading.textContent = tr("quitDone");
  note.append(heading);
  document.body.replaceChildren(note);
  // Once the note has been drawn: a hidden page draws nothing and tells nothing,
  // and Korvane stops waiting for it soon enough.
  if (typeof window.requestAnimationFrame !== "function") return registerWindow("ui-close", false);
  window.requestAnimationFrame(() => setTimeout(() => registerWindow("ui-close", false), 0));
}

// An end the page did not ask for (a signal, a quit from another window) is
// told by "/api/ending", asked one call at a time. A call with no reply means
// Korvane is gone without a word (killed): the periodic state says so, and this
// stops asking.
async function checkEnd() {
  if (endCheckRunning) return;
  endCheckRunning = true;
  let ending = false;
  try {
    const response = await fetch("/api/ending", { credentials: "same-origin", cache: "no-store" });
    const body = response.ok ? await response.json() : null;
    ending = !!(body && body.ending === true);
  } catch (error) {
    clearInterval(endTimer);
    return;
  } finally {
    endCheckRunning = false;
  }
  if (ending) showClosedNote();
}

function tick() {
  if (document.visibilityState !== "visible") return;
  getState().catch(unlessFault);
  if (Date.now() - lastCatalogCheck > catalogRecheck) loadCatalog(false);
}
