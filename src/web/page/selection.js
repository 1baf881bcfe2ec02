// The selection bar at the bottom of the window: how many games are selected,
// the panel that lists them whatever the catalog shows, and what starts them.
// Launching, saving and importing act on exactly what this panel lists.

// Rows drawn at first and added by each "more": a selection of thousands stays light.
const selectionStep = 100;
let selectionShown = selectionStep;
// Open at first where there is room for it.
let selectionOpen = null;
let shownSelectionLabel = "";

function selectionName(choice) {
  return String((choice && choice.name) || (choice && choice.id) || "");
}

// A choice as the catalog knows it: its id, executable and name.
function choiceOf(id, exe, name) {
  return { id: String(id), exe: String(exe || ""), name: String(name || id) };
}

// The selection changed by the user: a list loaded for editing is no longer what is selected.
function selectionChanged() {
  localSelected = new Set();
  renderCatalogSelected();
}

// Up to `most` names of the choices, for a confirmation: "A, B, C et 4 autres".
function namedChoices(choices, most = 10) {
  const names = choices.slice(0, most).map(selectionName);
  const rest = choices.length - names.length;
  return rest > 0 ? tr("namesAndMore", { names: names.join(", "), n: fmt(rest), count: rest }) : names.join(", ");
}

// A confirmation's question, then the games it is about.
function confirmNaming(question, choices) {
  return window.confirm(question + "\n\n" + namedChoices(choices));
}

function renderSelectionRow(choice) {
  const name = selectionName(choice);
  return (
    '<div class="selection-row" role="listitem" aria-label="' + esc(name) + '" data-key="' + esc(choice.id) + '">' +
    '<span class="selection-name" title="' + esc(name) + '">' + esc(name) + "</span>" +
    '<button type="button" class="btn ghost small" data-act="unselect" aria-label="' +
    esc(tr("unselectNamed", { name })) + '">✕</button></div>'
  );
}

function renderSelectionPanel() {
  const bar = $("selection-bar");
  const choices = Array.from(catalogSelected.values());
  if (selectionOpen === null) selectionOpen = window.innerWidth >= 900;
  bar.classList.toggle("empty", !choices.length);
  const label = tr("selectedCount", { n: fmt(choices.length), count: choices.length });
  // Rewritten only when it changes, so that nothing unchanged is read out again.
  if (label !== shownSelectionLabel) {
    $("catalog-selected-label").textContent = label;
    shownSelectionLabel = label;
  }
  const toggle = $("selection-toggle");
  toggle.setAttribute("aria-expanded", selectionOpen ? "true" : "false");
  toggle.textContent = tr(selectionOpen ? "selectionHide" : "selectionShow");
  $("selection-box").hidden = !selectionOpen || !choices.length;
  const list = $("selection-list");
  const shown = choices.slice(0, selectionShown);
  redrawGroup(list, () => {
    list.innerHTML = shown.map(renderSelectionRow).join("");
  });
  const more = $("selection-more");
  const remaining = choices.length - shown.length;
  more.hidden = remaining <= 0;
  more.setAttribute("data-remaining", String(Math.max(0, remaining)));
  more.textContent = remaining > 0 ? tr("selectionMore", { n: fmt(remaining), count: remaining }) : "";
  placeSelectionBar();
}

// The room the bar takes, kept free below the page's end and below a focused control.
function placeSelectionBar() {
  // The bar shows with the catalog view.
  const bar = $("selection-bar");
  const room = bar && !$("catalog-view").hidden ? bar.offsetHeight : 0;
  document.documentElement.style.setProperty("--bar-room", room + "px");
}

function unselectGame(id) {
  if (!catalogSelected.delete(id)) return;
  const entry = document.querySelector('#catalog-list .entry[data-id="' + CSS.escape(id) + '"]');
  if (entry) {
    entry.classList.remove("checked");
    const box = entry.querySelector(".pick");
    if (box) box.checked = false;
  }
  selectionChanged();
}

function onSelectionClick(event) {
  const button = event.target.closest('button[data-act="unselect"]');
  const row = button && button.closest("[data-key]");
  if (row) unselectGame(row.getAttribute("data-key"));
}

function wireSelection() {
  wireGroup($("selection-list"));
  $("selection-list").addEventListener("click", onSelectionClick);
  $("selection-toggle").addEventListener("click", () => {
    selectionOpen = !selectionOpen;
    renderSelectionPanel();
  });
  $("selection-more").addEventListener("click", () => {
    selectionShown += selectionStep;
    renderSelectionPanel();
  });
  $("selection-clear").addEventListener("click", clearCatalogSelection);
  window.addEventListener("resize", placeSelectionBar);
}
