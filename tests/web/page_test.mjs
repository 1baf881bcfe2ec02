// The page's script in a bare JavaScript context: its texts, formats and the
// rules that turn catalog choices into library paths. Run by node's test runner.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";
import vm from "node:vm";

const html = readFileSync(process.argv[2] || new URL("../../src/web/index.html", import.meta.url), "utf8");
const script = html.slice(html.indexOf("<script>") + "<script>".length, html.indexOf("</script>"));

// The script only defines things until the document is ready, so a document that
// never becomes ready keeps it from touching anything.
function load(random) {
  const context = vm.createContext({
    document: { addEventListener() {} },
    Intl,
    crypto: random ? { getRandomValues: random } : undefined
  });
  vm.runInContext(script, context);
  return (code) => vm.runInContext(code, context);
}

test("both languages hold the same keys, and the markup names only known keys", () => {
  const page = load();
  const fr = Object.keys(page("dict.fr"));
  const en = Object.keys(page("dict.en"));
  assert.equal(fr.length, 119);
  assert.deepEqual([...en].sort(), [...fr].sort());
  for (const [, key] of html.matchAll(/data-[ip]="([^"]+)"/g)) assert.ok(fr.includes(key), key);
  for (const [, key] of script.matchAll(/\btr\("(\w+)"/g)) assert.ok(fr.includes(key), key);
});

test("every control the script drives exists once in the markup", () => {
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(new Set(ids).size, ids.length, "duplicate id");
  for (const [, id] of script.matchAll(/\$\("([\w-]+)"\)/g)) assert.ok(ids.includes(id), id);
  for (const id of ["language", "refresh", "advanced", "close-all", "quit", "local-count", "active-count",
    "selected-count", "tab-catalog", "catalog-view", "advanced-view", "toast", "catalog-status",
    "catalog-query", "catalog-refresh", "win-only", "missing-only", "catalog-total", "catalog-count",
    "catalog-order", "catalog-pick", "catalog-page-select", "catalog-clear", "catalog-selection-progress",
    "catalog-list", "catalog-selected-label", "catalog-prev", "catalog-page-label", "catalog-next",
    "catalog-import", "catalog-launch", "catalog-stop", "catalog-stop-all", "catalog-progress-wrap",
    "catalog-progress", "catalog-progress-label", "catalog-cancel", "manual-name", "manual-id",
    "manual-exe", "manual-add", "profile-name", "save-list", "profiles", "rebrand", "rebrand-cancel",
    "rebrand-progress", "rebrand-label", "delete-selected", "delete-unselected", "delete-cancel",
    "delete-progress", "delete-label", "advanced-back"]) {
    assert.ok(ids.includes(id), id);
  }
});

test("a text falls back to French, then to its key, and unfilled placeholders vanish", () => {
  const page = load();
  page('lang = "en"; delete dict.en.refresh;');
  assert.equal(page('tr("refresh")'), "Actualiser");
  assert.equal(page('tr("noSuchKey")'), "noSuchKey");
  assert.equal(page('tr("catalogPage", { page: 2 })'), "Page 2 of ");
  assert.equal(page('tr("profileLoaded", { name: "Coop" })'), "List loaded: Coop");
});

test("the selection label follows the number in each language", () => {
  const page = load();
  const cases = [
    ["en", "0", "0 games selected"],
    ["en", "1", "1 game selected"],
    ["en", "1,234", "1,234 games selected"],
    ["fr", "0", "0 jeu sélectionné"],
    ["fr", "1", "1 jeu sélectionné"],
    ["fr", "2", "2 jeux sélectionnés"],
    ["fr", "1\u202f234", "1\u202f234 jeux sélectionnés"]
  ];
  for (const [lang, n, expected] of cases) {
    assert.equal(page(`lang = ${JSON.stringify(lang)}; tr("selectedCount", { n: ${JSON.stringify(n)} })`), expected);
  }
});

test("the counter words agree with their number like the selection label", () => {
  const page = load();
  const cases = [
    ["fr", "installed", "0", "installé"],
    ["fr", "active", "1", "actif"],
    ["fr", "active", "2", "actifs"],
    ["fr", "selected", "0", "sélectionné"],
    ["fr", "selected", "1\u202f234", "sélectionnés"],
    ["en", "installed", "1", "installed"],
    ["en", "active", "0", "active"],
    ["en", "selected", "2", "selected"]
  ];
  for (const [lang, key, n, expected] of cases) {
    assert.equal(page(`lang = ${JSON.stringify(lang)}; tr(${JSON.stringify(key)}, { n: ${JSON.stringify(n)} })`), expected);
  }
  // Without a number the word is the table's own.
  assert.equal(page('lang = "fr"; tr("active")'), "actifs");
});

test("durations keep their two largest units", () => {
  const page = load();
  const cases = [[90061, "1d 1h"], [86400, "1d 0h"], [3720, "1h 2m"], [3599, "59min"], [60, "1min"],
    [59, "59s"], [59.9, "59s"], [0, "0s"], [-5, "0s"], [undefined, "0s"]];
  for (const [seconds, expected] of cases) assert.equal(page(`formatDuration(${seconds})`), expected, String(seconds));
});

test("server and catalog text is escaped for markup", () => {
  const page = load();
  assert.equal(page(`esc("<img src=x onerror='a()'> & \\"b\\"")`),
    "&lt;img src=x onerror=&#39;a()&#39;&gt; &amp; &quot;b&quot;");
});

test("random indices throw away the draws that would favour small values", () => {
  const draws = [4294967295, 4294967294, 7];
  const page = load((buffer) => {
    buffer[0] = draws.shift();
    return buffer;
  });
  // For a bound of 3 the largest multiple below 2^32 is 4294967295: that draw is refused.
  assert.equal(page("randomIndex(3)"), 4294967294 % 3);
  assert.equal(page("randomIndex(3)"), 1);
  assert.equal(page("randomIndex(1)"), 0);
  assert.equal(page("randomIndex(0)"), 0);
});

test("library paths belong to the application id at their start or after a games folder", () => {
  const page = load();
  const cases = [
    ["1234567890/bin/game.exe", "1234567890"],
    ["1234567890\\bin\\game.exe", "1234567890"],
    ["C:/Korvane/GAMES/12345678901/x.exe", "12345678901"],
    ["games/123456789/x.exe", ""],
    ["1234567890", ""],
    ["my games/1234567890/x.exe", ""],
    ["abc/1234567890/x.exe", ""]
  ];
  for (const [path, id] of cases) assert.equal(page(`catalogGameIdFromPath(${JSON.stringify(path)})`), id, path);
});

test("choices map to the library path of their executable, else the id's first one", () => {
  const page = load();
  page(`state.games = [
    { path: "1111111111/bin/A.exe" }, { path: "1111111111/b.exe" },
    { path: "2222222222/c.exe" }, { path: "notanid/d.exe" }
  ];`);
  const choices = JSON.stringify([
    { id: "1111111111", exe: "b.exe" },
    { id: "2222222222", exe: "other.exe" },
    { id: "3333333333", exe: "x.exe" },
    { id: "1111111111", exe: "BIN\\a.exe" }
  ]);
  const one = page(`JSON.stringify(localGamePathsBySelection(${choices}, false))`);
  assert.deepEqual(JSON.parse(one), {
    paths: ["1111111111/b.exe", "2222222222/c.exe", "1111111111/bin/A.exe"],
    missing: [{ id: "3333333333", exe: "x.exe" }]
  });
  const all = page(`JSON.stringify(localGamePathsBySelection(${choices}, true).paths)`);
  assert.deepEqual(JSON.parse(all), ["1111111111/bin/A.exe", "1111111111/b.exe", "2222222222/c.exe"]);
});
