// Game icons: a tile with the name's first letter or digit, and Discord's icon
// over it once Korvane serves it. Results never wait for icons; an icon that
// fails to load leaves the tile and is asked for again twice while it is shown
// (Korvane answers 404 at once and downloads it meanwhile).

// The catalog's icon hash of each id seen in a search reply: the recent games
// are library games, whose state says nothing of their catalog entry.
const iconHashes = new Map();
// After a failure, the next tries wait this long; a URL that failed every try
// is tried again when shown after a while (its download may have come since).
const iconRetries = [2000, 8000];
const iconFailedFor = 60000;
// By address: { state: "loading" | "waiting" | "loaded" | "failed", tries, timer, failedAt }.
const iconLoads = new Map();

function learnIconHashes(games) {
  for (const game of games) {
    if (game && typeof game.iconHash === "string" && /^[0-9a-fA-F]{32}$/.test(game.iconHash)) {
      iconHashes.set(String(game.id), game.iconHash);
    }
  }
}

// The letter or digit a name sorts by: a leading bracketed group ("(the) ",
// "[VR] ") and every other leading sign skipped. "" when the name has none.
function nameInitial(name) {
  const chars = Array.from(String(name || ""));
  const letter = /[\p{L}\p{Nd}]/u;
  let i = 0;
  let grouped = false;
  while (i < chars.length && !letter.test(chars[i])) {
    const close = chars[i] === "(" ? ")" : chars[i] === "[" ? "]" : "";
    const end = close && !grouped ? chars.indexOf(close, i + 1) : -1;
    if (end > 0) {
      grouped = true;
      i = end + 1;
    } else {
      i += 1;
    }
  }
  if (i >= chars.length) return "";
  return Array.from(chars[i].toLocaleUpperCase(locale()))[0];
}

function iconAddress(id, hash) {
  return "/icons/" + encodeURIComponent(String(id)) + ".png?v=" + encodeURIComponent(hash);
}

// One of a few tile colours, the same for an id wherever it shows.
function iconTone(id) {
  let sum = 0;
  for (const c of String(id)) sum = (sum * 31 + c.charCodeAt(0)) % 9973;
  return sum % 6;
}

// The tile, with the icon already in it when it has loaded before (the
// browser keeps it); `hash` "" draws the tile alone. Decorative: the name is beside it.
function iconMarkup(id, name, hash) {
  const src = hash ? iconAddress(id, hash) : "";
  const loaded = src && iconLoads.has(src) && iconLoads.get(src).state === "loaded";
  return (
    '<span class="icon tone-' + iconTone(id) + (loaded ? " loaded" : "") + '" aria-hidden="true"' +
    (src ? ' data-icon="' + esc(src) + '"' : "") + ">" +
    '<span class="icon-letter">' + esc(nameInitial(name) || "#") + "</span>" +
    (loaded ? '<img src="' + esc(src) + '" alt="">' : "") + "</span>"
  );
}

function tilesOf(src) {
  return Array.from(document.querySelectorAll(".icon[data-icon]")).filter((tile) => tile.getAttribute("data-icon") === src);
}

function tryIcon(src) {
  const record = iconLoads.get(src) || { tries: 0 };
  record.state = "loading";
  record.tries += 1;
  record.timer = 0;
  iconLoads.set(src, record);
  const image = new Image();
  image.alt = "";
  image.addEventListener("load", guarded(() => {
    record.state = "loaded";
    for (const tile of tilesOf(src)) putIcon(tile, src);
  }));
  image.addEventListener("error", guarded(() => {
    if (record.tries > iconRetries.length) {
      record.state = "failed";
      record.failedAt = Date.now();
      return;
    }
    record.state = "waiting";
    record.timer = setTimeout(guarded(() => {
      // Gone from view: a later showing starts afresh.
      if (tilesOf(src).length) tryIcon(src);
      else iconLoads.delete(src);
    }), iconRetries[record.tries - 1]);
  }));
  image.src = src;
}

function putIcon(tile, src) {
  if (tile.querySelector("img")) return;
  const image = document.createElement("img");
  image.alt = "";
  image.src = src;
  tile.append(image);
  tile.classList.add("loaded");
}

// Starts the loads of the icons drawn in `box` that are neither loaded nor under way.
function showIcons(box) {
  if (!box) return;
  for (const tile of box.querySelectorAll(".icon[data-icon]")) {
    const src = tile.getAttribute("data-icon");
    const record = iconLoads.get(src);
    if (record && record.state === "loaded") putIcon(tile, src);
    else if (!record || (record.state === "failed" && Date.now() - record.failedAt > iconFailedFor)) {
      if (record) iconLoads.delete(src);
      tryIcon(src);
    }
  }
}
