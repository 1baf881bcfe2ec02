// Keyboard users keep their place: a redraw puts the focus back on the same
// control of the same entry or card (else on its neighbour), a finished run on
// the control that started it, and the catalog list and the lists panel are
// each one Tab stop, walked with the arrow keys.

const focusableControls = "button, input, select, textarea, a[href], summary";

// The kind of a control within its entry or card, the same across redraws.
function controlKind(control) {
  if (control.getAttribute("data-act")) return control.getAttribute("data-act");
  if (control.classList.contains("pick")) return "pick";
  if (control.classList.contains("exe-choice")) return "exe";
  return control.tagName;
}

// The entries or cards of a group (`data-key`), and the usable controls of one.
// A group may be empty, gone or not drawn yet.
function groupItems(box) {
  return box ? Array.from(box.querySelectorAll("[data-key]")) : [];
}

function itemControls(item) {
  return item ? Array.from(item.querySelectorAll(focusableControls)).filter((control) => !control.disabled) : [];
}

function groupControls(box) {
  return groupItems(box).flatMap(itemControls);
}

// Where the focus is in a group about to be redrawn, or null when it is elsewhere.
function focusPlace(box) {
  const focused = document.activeElement;
  if (!box || !focused || !box.contains(focused)) return null;
  const item = focused.closest("[data-key]");
  if (!item) return null;
  return {
    key: item.getAttribute("data-key"),
    kind: controlKind(focused),
    index: groupItems(box).indexOf(item),
    at: itemControls(item).indexOf(focused)
  };
}

// The control at a place: the same kind in the same item (gone from it: the
// one now at its position there), else the item that took its position (or the
// nearest one after it, then before it); null in a group without controls. The
// place may come from any earlier drawing of the group.
function controlAt(box, place) {
  const items = groupItems(box);
  if (!place || !items.length) return null;
  const same = items.findIndex((item) => item.getAttribute("data-key") === place.key);
  const index = Number.isInteger(place.index) ? place.index : 0;
  const start = same >= 0 ? same : Math.min(Math.max(index, 0), items.length - 1);
  const order = [];
  for (let i = start; i < items.length; i++) order.push(i);
  for (let i = start - 1; i >= 0; i--) order.push(i);
  for (const i of order) {
    const controls = itemControls(items[i]);
    if (!controls.length) continue;
    const at = Number.isInteger(place.at) ? place.at : -1;
    const neighbour = i === same && at >= 0 ? controls[Math.min(at, controls.length - 1)] : null;
    return controls.find((control) => controlKind(control) === place.kind) || neighbour || controls[0];
  }
  return null;
}

// One control of the group takes Tab: the one last focused, else the first.
function applyRoving(box, current) {
  if (!box) return;
  const controls = groupControls(box);
  const chosen = current && controls.includes(current) ? current
    : (box.rovingPlace && controlAt(box, box.rovingPlace)) || controls[0];
  for (const control of box.querySelectorAll(focusableControls)) control.tabIndex = control === chosen ? 0 : -1;
}

// Redraws a group with `draw()`; the focus, when it was inside, stays on the same place.
function redrawGroup(box, draw) {
  const place = focusPlace(box);
  draw();
  if (!box) return;
  applyRoving(box);
  if (!place) return;
  const target = controlAt(box, place);
  if (target) {
    applyRoving(box, target);
    target.focus({ preventScroll: true });
  } else {
    const fallback = box.getAttribute("data-fallback") && $(box.getAttribute("data-fallback"));
    if (fallback) fallback.focus({ preventScroll: true });
  }
}

function onGroupFocus(event) {
  const box = event.currentTarget;
  const item = event.target.closest("[data-key]");
  if (!item) return;
  box.rovingPlace = { key: item.getAttribute("data-key"), kind: controlKind(event.target), index: groupItems(box).indexOf(item) };
  applyRoving(box, event.target);
}

// Up and Down go to the same control of the next or previous entry, Left and
// Right through every control in order, Home and End to the first and last.
function onGroupKey(event) {
  const box = event.currentTarget;
  const control = event.target;
  const item = control.closest("[data-key]");
  if (!item || event.altKey || event.ctrlKey || event.metaKey) return;
  // A text field keeps its keys for the text.
  if (control.matches('input[type="text"]')) return;
  const isSelect = control.tagName === "SELECT";
  let target = null;
  if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
    const controls = groupControls(box);
    const at = controls.indexOf(control);
    target = controls[at + (event.key === "ArrowRight" ? 1 : -1)];
  } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && !isSelect) {
    const items = groupItems(box).filter((i) => itemControls(i).length);
    const next = items[items.indexOf(item) + (event.key === "ArrowDown" ? 1 : -1)];
    if (next) target = itemControls(next).find((c) => controlKind(c) === controlKind(control)) || itemControls(next)[0];
  } else if ((event.key === "Home" || event.key === "End") && !isSelect) {
    const controls = groupControls(box);
    target = event.key === "Home" ? controls[0] : controls[controls.length - 1];
  } else if (event.key === "Enter" && control.classList.contains("pick")) {
    // Space ticks an entry; Enter adds it, as its Ajouter button does.
    const add = item.querySelector('button[data-act="add"]');
    if (add && !add.disabled) add.click();
    event.preventDefault();
    return;
  } else {
    return;
  }
  event.preventDefault();
  if (target) target.focus();
}

function wireGroup(box) {
  box.addEventListener("focusin", guarded(onGroupFocus));
  box.addEventListener("keydown", guarded(onGroupKey));
}

// Where the focus was when a run started: the control, and its place when it
// belongs to a group that a redraw may replace.
function focusedControl() {
  const focused = document.activeElement;
  if (!focused || focused === document.body || !focused.closest) return null;
  const box = focused.closest("[data-fallback]");
  return { control: focused, box, place: box ? focusPlace(box) : null };
}

// At the end of a run, a focus that fell to the page goes back to the control
// that started the run (redrawn: the same place), or, when that one is now
// disabled, to the next usable control after it.
// The starter, its box or both may be gone by then, and the place may be null.
function returnFocus(start) {
  const focused = document.activeElement;
  if (!start || (focused && focused !== document.body)) return;
  let starter = start.control;
  if ((!starter || !starter.isConnected) && start.place && start.box && start.box.isConnected) {
    starter = controlAt(start.box, start.place);
  }
  if (!starter || !starter.isConnected) return;
  if (!starter.disabled && (starter.tabIndex >= 0 || start.place)) {
    starter.focus({ preventScroll: true });
    return;
  }
  const after = Array.from(document.querySelectorAll(focusableControls)).find((control) =>
    !control.disabled && control.tabIndex >= 0 && (!control.checkVisibility || control.checkVisibility()) &&
    (starter.compareDocumentPosition(control) & 4) !== 0);
  if (after) after.focus({ preventScroll: true });
}
