// The theme filters above the results: the catalog's themes, by how many
// entries carry them, as toggle buttons; the chosen ones narrow the search to
// the entries with any of them. The order of the results is a choice beside
// the search field.

// The first ones shown; the rest behind "more". A chosen theme always shows.
const themesFirst = 12;
// The catalog's themes as the last reply gave them: { name, count }.
let catalogThemes = [];
// Chosen themes by their lower-case name (the server ignores letter case), with the name as shown.
let chosenThemes = new Map();
let themesOpen = false;
let shownThemesShape = null;

function themeKey(name) {
  return String(name).toLocaleLowerCase("en-US");
}

function chosenThemeNames() {
  return Array.from(chosenThemes.values());
}

function takeThemes(themes) {
  catalogThemes = Array.isArray(themes)
    ? themes.filter((theme) => theme && typeof theme.name === "string" && theme.name !== "")
      .map((theme) => ({ name: theme.name, count: Math.max(0, Number(theme.count) || 0) }))
    : [];
  renderThemes();
}

// The themes on display: the first ones (all when opened) and every chosen
// one, also one the catalog no longer has, so that it can be let go.
function shownCatalogThemes() {
  return catalogThemes.filter((theme, i) => themesOpen || i < themesFirst || chosenThemes.has(themeKey(theme.name)));
}

function visibleThemes() {
  const known = new Set(catalogThemes.map((theme) => themeKey(theme.name)));
  const shown = shownCatalogThemes();
  for (const [key, name] of chosenThemes) if (!known.has(key)) shown.push({ name, count: 0 });
  return shown;
}

// An entry's themes, the first few, beside its id.
function themesMarkup(item) {
  const themes = Array.isArray(item.themes) ? item.themes.filter((theme) => typeof theme === "string" && theme) : [];
  return themes.length ? '<span class="entry-themes">' + esc(themes.slice(0, 3).join(" · ")) + "</span>" : "";
}

function themeButton(theme) {
  const key = themeKey(theme.name);
  const pressed = chosenThemes.has(key);
  // Each button in an item of its own, as the roving focus of a group wants it.
  return (
    '<span class="theme-item" data-key="' + esc(key) + '"><button type="button" class="theme" data-act="theme" aria-pressed="' + pressed + '">' +
    esc(theme.name) + ' <span class="theme-count">' + esc(fmt(theme.count)) + "</span></button></span>"
  );
}

// Redrawn only when what it shows changes: the focus stays on its button.
function renderThemes() {
  const box = $("catalog-themes");
  const shown = visibleThemes();
  const hiddenCount = catalogThemes.length - shownCatalogThemes().length;
  const shape = [lang, themesOpen, hiddenCount].concat(shown.map((theme) =>
    theme.name + "|" + theme.count + "|" + chosenThemes.has(themeKey(theme.name)))).join("\n");
  $("catalog-themes-row").hidden = !shown.length;
  if (shape === shownThemesShape) return;
  shownThemesShape = shape;
  redrawGroup(box, () => {
    box.classList.toggle("open", themesOpen);
    box.innerHTML = shown.map(themeButton).join("");
  });
  const more = $("catalog-themes-more");
  more.hidden = catalogThemes.length <= themesFirst;
  more.setAttribute("aria-expanded", themesOpen ? "true" : "false");
  more.textContent = themesOpen ? tr("themesFewer") : tr("themesMore", { n: fmt(hiddenCount), count: hiddenCount });
}

function toggleTheme(key) {
  const theme = visibleThemes().find((t) => themeKey(t.name) === key);
  if (!theme) return;
  if (chosenThemes.has(key)) chosenThemes.delete(key);
  else chosenThemes.set(key, theme.name);
  renderThemes();
  catalogOffset = 0;
  loadCatalog(false);
}

function onThemesClick(event) {
  const button = event.target.closest('button[data-act="theme"]');
  const item = button && button.closest("[data-key]");
  if (item) toggleTheme(item.getAttribute("data-key"));
}

function wireFilters() {
  const box = $("catalog-themes");
  wireGroup(box);
  box.addEventListener("click", guarded(onThemesClick));
  $("catalog-themes-more").addEventListener("click", guarded(() => {
    themesOpen = !themesOpen;
    renderThemes();
  }));
  $("catalog-sort").addEventListener("change", guarded(() => {
    catalogOffset = 0;
    loadCatalog(false);
  }));
}
