// The page's script in a bare JavaScript context: its texts, formats, the rules
// that turn catalog choices into library paths, and the flows whose counts and
// questions need no browser (server, dialogs and document stubbed). Run by
// node's test runner.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";
import vm from "node:vm";

// The document as the build joins and serves it (src/web/page/ holds its sources).
const html = readFileSync(process.argv[2] || new URL("../../build/native/src/web/index.html", import.meta.url), "utf8");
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

// The games a confirmation names: the first ten (a choice without a name by
// its id), then how many more.
function namesOf(names) {
  const shown = names.slice(0, 10).join(", ");
  return names.length > 10 ? `${shown} et ${names.length - 10} de plus` : shown;
}

test("both languages hold the same keys, and the markup names only known keys", () => {
  const page = load();
  const fr = Object.keys(page("dict.fr"));
  const en = Object.keys(page("dict.en"));
  assert.equal(fr.length, 196);
  assert.deepEqual([...en].sort(), [...fr].sort());
  for (const [, key] of html.matchAll(/data-[ipa]="([^"]+)"/g)) assert.ok(fr.includes(key), key);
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
    "delete-progress", "delete-label", "advanced-back", "catalog-sort", "catalog-themes", "catalog-themes-row",
    "catalog-themes-more", "recent", "recent-list", "icon-downloads"]) {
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

// U+00A0, the space French typography keeps from breaking; U+202F, the one
// fr-FR writes between thousands.
const nb = "\u00a0";
const th = "\u202f";

test("texts take the form of their count in each language, French 0 and 1 alike", () => {
  const page = load();
  const cases = [
    // language, key, values (a number, or a number already written), the text
    ["fr", "selectedCount", { n: 0 }, "0 jeu sélectionné"],
    ["fr", "selectedCount", { n: 1 }, "1 jeu sélectionné"],
    ["fr", "selectedCount", { n: 2 }, "2 jeux sélectionnés"],
    ["fr", "selectedCount", { n: 1234 }, `1${th}234 jeux sélectionnés`],
    ["fr", "selectedCount", { n: `1${th}234` }, `1${th}234 jeux sélectionnés`],
    ["en", "selectedCount", { n: 0 }, "0 games selected"],
    ["en", "selectedCount", { n: 1 }, "1 game selected"],
    ["en", "selectedCount", { n: 2 }, "2 games selected"],
    ["en", "selectedCount", { n: "1,234" }, "1,234 games selected"],
    // The counters' words, without their number.
    ["fr", "installed", { n: 0 }, "ajouté"],
    ["fr", "installed", { n: 2 }, "ajoutés"],
    ["fr", "active", { n: 1 }, "actif"],
    ["fr", "selected", { n: 1234 }, "sélectionnés"],
    ["en", "installed", { n: 1 }, "added"],
    ["en", "active", { n: 0 }, "active"],
    // Two counts, each with its own form.
    ["fr", "importDone", { added: 1, existing: 0 }, `Import terminé${nb}: 1 ajouté, 0 déjà ajouté.`],
    ["fr", "importDone", { added: 2, existing: 1234 }, `Import terminé${nb}: 2 ajoutés, 1${th}234 déjà ajoutés.`],
    ["en", "importDone", { added: 1, existing: 0 }, "Import finished: 1 added, 0 already added."],
    ["fr", "deleteDone", { deleted: 0, kept: 2 }, `Nettoyage${nb}: 0 supprimé, 2 conservés.`],
    ["en", "brandDone", { updated: 1, skipped: 2 }, "Branding: 1 updated, 2 skipped."],
    ["fr", "importRefused", { added: 0, existing: 1, refused: 1 },
      `Import incomplet${nb}: 0 ajouté, 1 déjà ajouté, 1 refusé.`],
    // The form follows the count it names (here the total), whatever comes first.
    ["fr", "processed", { done: 0, total: 1 }, "0 / 1 traité"],
    ["fr", "processed", { done: 1, total: 2 }, "1 / 2 traités"],
    ["en", "importInterrupted", { done: 1 }, "Import stopped after 1 game."],
    ["en", "importInterrupted", { done: 0 }, "Import stopped after 0 games."],
    ["fr", "gamesFound", { n: 1, date: "d" }, `1 jeu disponible · dernière mise à jour${nb}: d`],
    ["en", "gamesFound", { n: 1234, date: "d" }, "1,234 games available · last update: d"],
    // Korvane's own words, the same at every count.
    ["fr", "libraryReading", { n: 1 }, "Lecture de la bibliothèque… (1 jeux)"],
    ["fr", "libraryReading", { n: 12345 }, `Lecture de la bibliothèque… (12${th}345 jeux)`],
    ["en", "libraryReading", { n: 1 }, "Reading the library… (1 game)"],
    ["en", "libraryReading", { n: 2 }, "Reading the library… (2 games)"],
    ["fr", "missing", { n: 1 }, "1 absent"],
    ["fr", "missing", { n: 3 }, "3 absents"],
    ["fr", "themesMore", { n: 1 }, "Voir 1 autre thème"],
    ["fr", "themesMore", { n: 30 }, "Voir 30 autres thèmes"],
    ["en", "themesMore", { n: 1 }, "Show 1 more theme"],
    // French spaces that do not break, before : ; ? ! and inside « ».
    ["fr", "profileDeleteConfirm", { name: "Coop" }, `Supprimer la liste «${nb}Coop${nb}»${nb}?`],
    ["fr", "sidebarTip", {}, `Astuce${nb}: «${nb}Modifier${nb}» recharge une liste dans le catalogue${nb}; enregistre-la sous le même nom pour la remplacer.`],
    ["fr", "tracked", { time: `0${nb}s` }, `Temps suivi${nb}: 0${nb}s`],
    ["en", "tracked", { time: `0${nb}s` }, `Tracked time: 0${nb}s`],
    ["fr", "restarted", {}, `Korvane a redémarré${nb}: recharge la page.`],
    ["en", "restarted", {}, "Korvane restarted: reload the page."]
  ];
  for (const [lang, key, values, expected] of cases) {
    assert.equal(page(`lang = ${JSON.stringify(lang)}; tr(${JSON.stringify(key)}, ${JSON.stringify(values)})`), expected,
      `${lang} ${key} ${JSON.stringify(values)}`);
  }
  // Without a count a text takes its plural.
  assert.equal(page('lang = "fr"; tr("active")'), "actifs");
  // The word naming the games to delete agrees with their number.
  assert.equal(page('lang = "fr"; tr("deleteConfirm", { n: 1, which: tr("selectedWhich", { n: 1 }) })'),
    `ATTENTION${nb}: supprimer définitivement 1 exécutable factice coché${nb}? Écris SUPPRIMER pour confirmer.`);
  assert.equal(page('lang = "en"; tr("deleteConfirm", { n: 2, which: tr("unselectedWhich", { n: 2 }) })'),
    "WARNING: permanently delete 2 unselected dummy executables? Type DELETE to confirm.");
});

test("every French : ; ? ! and « » keeps its space from breaking", () => {
  const page = load();
  for (const [key, value] of Object.entries(page("dict.fr"))) {
    const forms = typeof value === "object" ? [value.one, value.other] : [value];
    for (const form of forms) {
      // Placeholders ("{added:importAdded}") are no text.
      const text = form.replace(/\{[^}]*\}/g, "x");
      assert.doesNotMatch(text, /[^\u00a0][:;?!»]|«[^\u00a0]/, key);
    }
  }
});

test("durations keep their two largest units, with spaces that do not break", () => {
  const page = load();
  const cases = [
    [90061, `1${nb}j${nb}1${nb}h`, `1${nb}d${nb}1${nb}h`],
    [2 * 86400 + 5 * 3600, `2${nb}j${nb}5${nb}h`, `2${nb}d${nb}5${nb}h`],
    [86400, `1${nb}j${nb}0${nb}h`, `1${nb}d${nb}0${nb}h`],
    [3 * 3600 + 7 * 60 + 5, `3${nb}h${nb}7${nb}min`, `3${nb}h${nb}7${nb}min`],
    [3599, `59${nb}min`, `59${nb}min`],
    [720, `12${nb}min`, `12${nb}min`],
    [45, `45${nb}s`, `45${nb}s`],
    [59.9, `59${nb}s`, `59${nb}s`],
    [0, `0${nb}s`, `0${nb}s`],
    [-5, `0${nb}s`, `0${nb}s`],
    [undefined, `0${nb}s`, `0${nb}s`],
    [1234 * 86400, `1${th}234${nb}j${nb}0${nb}h`, `1,234${nb}d${nb}0${nb}h`]
  ];
  for (const [seconds, fr, en] of cases) {
    assert.equal(page(`lang = "fr"; formatDuration(${seconds})`), fr, String(seconds));
    assert.equal(page(`lang = "en"; formatDuration(${seconds})`), en, String(seconds));
  }
});

test("a failed reply is told in the server's words only when they are meant for the user", async () => {
  const page = load();
  const cases = [
    // status, content type, body, the message
    [503, "text/plain; charset=utf-8", "Serveur occupé, réessayez.\n", "Serveur occupé, réessayez."],
    [503, "text/plain; charset=utf-8", "Server busy, try again.\n", "Server busy, try again."],
    [403, "text/plain; charset=utf-8", "Unauthorized\n", ""],
    [404, "text/plain; charset=utf-8", "404 page not found\n", ""],
    [502, "text/html", "<html><body>Bad gateway</body></html>", ""],
    [500, "text/plain", "x".repeat(201), ""],
    [409, "application/json; charset=utf-8", JSON.stringify({ ok: false, message: "Liste introuvable." }), "Liste introuvable."],
    [500, "application/json", "{not json", ""]
  ];
  for (const [status, type, body, expected] of cases) {
    const response = `({ status: ${status}, headers: { get: () => ${JSON.stringify(type)} }, text: async () => ${JSON.stringify(body)} })`;
    assert.equal(await page(`replyMessage(${response})`), expected, `${status} ${type}`);
  }
});

test("an icon's tile shows the letter or digit the name sorts by", () => {
  const page = load();
  const cases = [
    ["(the) Gnorp Apologue", "G"],
    ["*NEW* EPIC SCUFFED BHOP", "N"],
    ["[VR] Chess Club", "C"],
    ["7 Days to Die", "7"],
    ["  …« élan »", "É"],
    // One bracketed group only: the next bracket is a sign like any other.
    ["(a) (b) Crow", "B"],
    // An unclosed bracket is a sign; what follows it counts.
    ["(yak", "Y"],
    ["[]Quill", "Q"],
    ["日本の塔", "日"],
    ["ßeta", "S"],
    ["?!", ""],
    ["", ""]
  ];
  for (const [name, initial] of cases) assert.equal(page(`nameInitial(${JSON.stringify(name)})`), initial, name);
  // A name without a letter or digit still gets a tile.
  assert.match(page('iconMarkup("1", "?!", "")'), /<span class="icon-letter">#<\/span>/);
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

// ---- The page's flows, with the server, the dialogs and the document stubbed ----

// A stand-in for every element the script reaches by id: it keeps what the
// script writes and answers what the script reads.
function element() {
  return {
    textContent: "", innerHTML: "", value: "", placeholder: "", checked: false, disabled: false, hidden: false,
    max: 0, offsetHeight: 0, style: {},
    classList: {
      names: new Set(),
      toggle(name, on) {
        if (on) this.names.add(name);
        else this.names.delete(name);
      },
      contains(name) {
        return this.names.has(name);
      }
    },
    setAttribute() {}, removeAttribute() {}, getAttribute: () => null, addEventListener() {}, focus() {},
    querySelectorAll: () => [], contains: () => false
  };
}

// The script in a context whose `fetch` asks `serve(route, body)` for each reply
// (a value: HTTP 200 with it as JSON; undefined: HTTP 500), whose dialogs take
// their answers from a queue, and whose timers never hold the test process.
function drive(serve) {
  const requests = [];
  const dialogs = [];
  const answers = [];
  const elements = new Map();
  const timer = (f, ms) => {
    const t = setTimeout(f, ms);
    t.unref();
    return t;
  };
  const ask = (type) => (message) => {
    dialogs.push({ type, message });
    return answers.length ? answers.shift() : type === "prompt" ? null : false;
  };
  const context = vm.createContext({
    Intl,
    document: {
      addEventListener() {},
      getElementById(id) {
        if (!elements.has(id)) elements.set(id, element());
        return elements.get(id);
      },
      querySelector: () => null,
      querySelectorAll: () => [],
      documentElement: { style: { setProperty() {}, removeProperty() {} } }
    },
    window: { confirm: ask("confirm"), prompt: ask("prompt") },
    setTimeout: timer,
    clearTimeout,
    AbortController,
    performance,
    requestAnimationFrame: (f) => setImmediate(f),
    async fetch(url, options = {}) {
      const route = String(url).replace(/^\/api\//, "");
      const body = options.body === undefined ? undefined : JSON.parse(options.body);
      requests.push({ route, method: options.method || "GET", body });
      const reply = await serve(route, body);
      return { ok: reply !== undefined, status: reply === undefined ? 500 : 200, json: async () => reply };
    }
  });
  vm.runInContext(script, context);
  const page = (code) => vm.runInContext(code, context);
  return {
    page,
    requests,
    dialogs,
    answers,
    posts: (route) => requests.filter((r) => r.method === "POST" && r.route === route).map((r) => r.body),
    notice: () => ({ text: elements.get("toast")?.textContent ?? "", shown: elements.has("toast") && !elements.get("toast").hidden }),
    // The notice's style: a failure, nothing to do, or a success.
    style: () => ["bad", "info"].find((name) => elements.get("toast")?.classList.contains(name)) || "ok"
  };
}

// Waits for `probe` to hold, for at most five seconds.
async function until(probe) {
  const deadline = Date.now() + 5000;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const ids = (n, base = 7000000000000) => Array.from({ length: n }, (_, i) => String(base + i));
const stateOf = (games, extra = {}) => ({ ok: true, state: { games, profiles: [], running: 0, language: "fr", ...extra } });
const libraryGame = (path) => ({ path, name: path, detail: "", running: false, sessionSeconds: 0, totalSeconds: 0 });
const launchLimit = "Pour éviter de saturer Windows, tu peux lancer au maximum 500 jeux à la fois. Réduis la sélection.";

test("a launch of up to 60 games asks nothing, up to 500 asks first, and 501 is refused", async () => {
  const cases = [
    // count, answer to the dialog, the dialog expected, games launched
    [1, undefined, false, 1],
    [60, undefined, false, 60],
    [61, false, true, 0],
    [61, true, true, 61],
    [500, true, true, 500],
    [501, true, false, 0]
  ];
  for (const [count, answer, asks, launched] of cases) {
    const games = ids(count).map((id) => libraryGame(id + "/game.exe"));
    const run = drive((route, body) => {
      if (route === "state") return stateOf(games);
      if (route === "launch") return { ok: true, message: body.paths.length + " lancés" };
      return { ok: false };
    });
    if (answer !== undefined) run.answers.push(answer);
    const choices = JSON.stringify(ids(count).map((id) => ({ id, exe: "game.exe" })));
    await run.page(`startCatalogSelection(${choices})`);
    const what = `${count} games, answered ${answer}`;
    assert.deepEqual(run.dialogs, asks ? [{ type: "confirm", message:
      `Attention${nb}: lancer ${count} fenêtres simultanément peut ralentir ou bloquer Windows. Continuer${nb}?\n\n` +
      namesOf(ids(count)) }] : [], what);
    const launches = run.posts("launch");
    assert.deepEqual(launches.map((b) => b.paths), launched ? [games.map((g) => g.path)] : [], what);
    if (count > 500) {
      assert.equal(run.requests.length, 0, what);
      assert.deepEqual(run.notice(), { text: launchLimit, shown: true }, what);
    } else if (launched) {
      assert.equal(run.notice().text, `${count} lancés`, what);
    }
    assert.equal(run.page("catalogActionBusy"), false, what);
  }
});

test("importing one game asks nothing, importing two asks first", async () => {
  const cases = [
    // count, answer, the dialog expected, slices sent
    [1, undefined, false, 1],
    [2, false, true, 0],
    [2, true, true, 1]
  ];
  for (const [count, answer, asks, slices] of cases) {
    const choices = ids(count).map((id) => ({ id, exe: "game.exe" }));
    const run = drive((route, body) => {
      if (route === "catalog/import") return { ok: true, message: "", state: { added: body.games.length, existing: 0 } };
      if (route === "state") return stateOf([]);
      if (route === "catalog/search") return { ok: true, state: { games: [], total: 0, offset: 0, limit: 60 } };
      return undefined;
    });
    if (answer !== undefined) run.answers.push(answer);
    await run.page(`importItems(${JSON.stringify(choices)})`);
    const what = `${count} games, answered ${answer}`;
    assert.deepEqual(run.dialogs, asks ? [{ type: "confirm", message:
      `Créer les fichiers pour ${count} jeux sélectionnés${nb}? Aucune fenêtre ne sera lancée.\n\n` + namesOf(ids(count)) }] : [], what);
    assert.deepEqual(run.posts("catalog/import"), slices ? [{ games: choices }] : [], what);
    if (slices) assert.equal(run.notice().text, `Import terminé${nb}: ${count} ajouté${count > 1 ? "s" : ""}, 0 déjà ajouté.`, what);
    assert.equal(run.page("catalogImportBusy"), false, what);
  }
});

test("maintenance sends slices of 100 and counts a refused slice as kept whole", async () => {
  const paths = ids(250).map((id) => id + "/game.exe");
  const cases = [
    ["games/delete", "removed", () => run.page("deleteBySelection(false)"), ["SUPPRIMER"],
      `Nettoyage${nb}: 150 supprimés, 100 conservés.`],
    ["games/rebrand", "rebranded", () => run.page("rebrandAll()"), [true],
      `Harmonisation${nb}: 150 mis à jour, 100 ignorés.`]
  ];
  let run;
  for (const [route, member, start, answers, done] of cases) {
    let slice = 0;
    run = drive((r, body) => {
      if (r === "state") return stateOf(paths.map(libraryGame));
      if (r !== route) return undefined;
      // The second slice is refused as the server refuses a batch: no counts.
      if (++slice === 2) return { ok: false, message: "Le nettoyage traite entre 1 et 100 exécutables par lot." };
      return { ok: true, message: "", state: { [member]: body.paths.length, skipped: 0 } };
    });
    await run.page("getState()");
    run.answers.push(...answers);
    await start();
    await until(() => !run.page("maintenanceBusy"));
    const sent = run.posts(route).map((b) => b.paths);
    assert.deepEqual(sent.map((s) => s.length), [100, 100, 50], route);
    assert.deepEqual(sent.flat(), paths, route);
    assert.deepEqual(run.notice(), { text: done, shown: true }, route);
    assert.equal(run.style(), "bad", `${route}: a refused slice is a failure`);
  }
});

test("a library path gone from the state leaves the library selection for good", async () => {
  const [kept, gone] = ["1111111111/a.exe", "2222222222/b.exe"];
  let library = [kept, gone];
  const run = drive((route) => {
    if (route === "state") return stateOf(library.map(libraryGame));
    if (route === "profiles/save") return { ok: true, message: "" };
    return undefined;
  });
  await run.page(`localSelected = new Set(${JSON.stringify([kept, gone])}); getState()`);
  library = [kept];
  await run.page("getState()");
  // Back in the library, it is no longer checked.
  library = [kept, gone];
  await run.page("getState()");
  run.page('$("profile-name").value = "Soir"');
  await run.page("saveCatalogSelection()");
  assert.deepEqual(run.posts("profiles/save"), [{ name: "Soir", paths: [kept] }]);
  run.answers.push(null);
  run.page("deleteBySelection(true)");
  assert.match(run.dialogs.at(-1).message, /^ATTENTION\u00a0: supprimer définitivement 1 exécutable factice coché\u00a0\?/);
});

// A stand-in for a Korvane gone away: the call gets no answer at all.
const gone = () => {
  throw new TypeError("Failed to fetch");
};

test("an import that loses Korvane or meets refusals says so, never that it finished", async () => {
  const choices = ids(250).map((id) => ({ id, exe: "game.exe" }));
  const cases = [
    // what the second slice meets, the notice, its style
    ["gone", `Import arrêté après 100 / 250 jeux${nb}: 100 ajoutés, 0 déjà ajouté. ` +
      "Korvane ne répond plus. Vérifie qu’il est toujours ouvert, puis réessaie.", false, 2],
    ["refused", `Import incomplet${nb}: 150 ajoutés, 0 déjà ajouté, 100 refusés. Requête invalide.`, false, 3],
    ["http", `Import incomplet${nb}: 150 ajoutés, 0 déjà ajouté, 100 refusés. ` +
      "Consulte le journal de Korvane pour les détails.", false, 3],
    ["ok", `Import terminé${nb}: 250 ajoutés, 0 déjà ajouté.`, true, 3]
  ];
  for (const [second, text, ok, sent] of cases) {
    let slice = 0;
    const run = drive((route, body) => {
      if (route === "catalog/import") {
        if (++slice === 2 && second !== "ok") {
          if (second === "gone") gone();
          return second === "refused" ? { ok: false, message: "Requête invalide." } : undefined;
        }
        return { ok: true, message: "", state: { added: body.games.length, existing: 0 } };
      }
      if (route === "state") return slice >= 2 && second === "gone" ? gone() : stateOf([]);
      if (route === "catalog/search") return { ok: true, state: { games: [], total: 0, offset: 0, limit: 60 } };
      return undefined;
    });
    run.answers.push(true);
    await run.page(`importItems(${JSON.stringify(choices)})`);
    assert.equal(run.notice().text, text, second);
    assert.equal(run.posts("catalog/import").length, sent, second);
    assert.equal(run.page("catalogImportBusy"), false, second);
    assert.equal(run.page('$("catalog-progress-wrap").hidden'), true, second);
    assert.equal(run.style(), ok ? "ok" : "bad", second);
  }
});

test("a maintenance run cut short says why and how far it got; nothing to rebrand says so", async () => {
  const paths = ids(250).map((id) => id + "/game.exe");
  let slice = 0;
  const run = drive((route, body) => {
    if (route === "state") return stateOf(paths.map(libraryGame));
    if (route === "games/delete") {
      if (++slice === 2) gone();
      return { ok: true, message: "", state: { removed: body.paths.length, skipped: 0 } };
    }
    return undefined;
  });
  await run.page("getState()");
  run.answers.push("SUPPRIMER");
  run.page("deleteBySelection(false)");
  await until(() => slice === 2 && !run.page("maintenanceBusy"));
  assert.equal(run.notice().text, "Korvane ne répond plus. Vérifie qu’il est toujours ouvert, puis réessaie. " +
    `Arrêté après 100 / 250. Nettoyage${nb}: 100 supprimés, 0 conservé.`);
  assert.equal(run.style(), "bad");
  assert.equal(run.page('$("delete-progress").hidden'), true);

  const empty = drive((route) => (route === "state" ? stateOf([]) : undefined));
  await empty.page("getState()");
  empty.page("rebrandAll()");
  assert.deepEqual(empty.dialogs, []);
  assert.deepEqual(empty.notice(), { text: `Aucun jeu dans la bibliothèque${nb}: rien à mettre à jour.`, shown: true });
  assert.equal(empty.style(), "info");
  assert.deepEqual(empty.posts("games/rebrand"), []);
});

test("a forced search answered with the older catalog says which one is kept", async () => {
  const cases = [
    // updatedAt of the reply relative to the request, the status line
    [-3600000, /^Téléchargement impossible\u00a0: le catalogue du .+ est conservé\.$/, true],
    [0, /^Catalogue actualisé$/, false]
  ];
  for (const [age, status, failed] of cases) {
    const run = drive((route) => route === "catalog/search"
      ? { ok: true, state: { games: [], total: 0, offset: 0, limit: 60, updatedAt: new Date(Date.now() + age).toISOString() } }
      : undefined);
    const failure = await run.page("loadCatalog(true)");
    assert.match(run.page('$("catalog-status").textContent'), status);
    assert.equal(failure !== "", failed);
  }
});

test("typed minutes count only when they are plain digits from 1 to 1440", () => {
  const run = drive(() => undefined);
  const cases = [
    // typed, minutes chosen (null: refused)
    ["30", 30],
    [" 45 ", 45],
    ["1", 1],
    ["1440", 1440],
    ["1441", null],
    ["0", null],
    ["1e3", null],
    ["0x10", null],
    ["12.0", null],
    ["+5", null],
    ["", null]
  ];
  run.page('$("launch-duration").value = "other"');
  for (const [typed, minutes] of cases) {
    run.page(`$("launch-minutes").value = ${JSON.stringify(typed)}`);
    assert.equal(run.page("chosenMinutes()"), minutes, JSON.stringify(typed));
  }
});

test("a timed row counts down whole seconds, a started second still shown", () => {
  const run = drive(() => undefined);
  const cases = [
    // seconds left in the state, milliseconds since it arrived, seconds shown
    [90, 500, 90],
    [90, 1500, 89],
    [60, 250, 60],
    [0.5, 250, 1],
    [1, 1500, 0]
  ];
  for (const [left, since, shown] of cases) {
    const seconds = run.page(`stateArrivedAt = performance.now() - ${since}; secondsLeft({ stopsInSeconds: ${left} })`);
    assert.equal(seconds, shown, `${left} s left, ${since} ms later`);
  }
});
