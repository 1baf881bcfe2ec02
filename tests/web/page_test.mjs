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

test("both languages hold the same keys, and the markup names only known keys", () => {
  const page = load();
  const fr = Object.keys(page("dict.fr"));
  const en = Object.keys(page("dict.en"));
  assert.equal(fr.length, 139);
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
      `Attention : lancer ${count} fenêtres simultanément peut ralentir ou bloquer Windows. Continuer ?` }] : [], what);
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
      `Créer les fichiers pour ${count} jeux sélectionnés ? Aucune fenêtre ne sera lancée.` }] : [], what);
    assert.deepEqual(run.posts("catalog/import"), slices ? [{ games: choices }] : [], what);
    if (slices) assert.equal(run.notice().text, `Import terminé : ${count} ajoutés, 0 déjà présents.`, what);
    assert.equal(run.page("catalogImportBusy"), false, what);
  }
});

test("maintenance sends slices of 100 and counts a refused slice as kept whole", async () => {
  const paths = ids(250).map((id) => id + "/game.exe");
  const cases = [
    ["games/delete", "removed", () => run.page("deleteBySelection(false)"), ["SUPPRIMER"],
      "Nettoyage : 150 supprimés, 100 conservés."],
    ["games/rebrand", "rebranded", () => run.page("rebrandAll()"), [true],
      "Harmonisation : 150 mis à jour, 100 ignorés."]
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
  assert.match(run.dialogs.at(-1).message, /^ATTENTION : supprimer définitivement 1 exécutables factices cochés/);
});

// A stand-in for a Korvane gone away: the call gets no answer at all.
const gone = () => {
  throw new TypeError("Failed to fetch");
};

test("an import that loses Korvane or meets refusals says so, never that it finished", async () => {
  const choices = ids(250).map((id) => ({ id, exe: "game.exe" }));
  const cases = [
    // what the second slice meets, the notice, its style
    ["gone", "Import arrêté après 100 / 250 jeux : 100 ajoutés, 0 déjà présents. " +
      "Korvane ne répond plus. Vérifie qu’il est toujours ouvert, puis réessaie.", false, 2],
    ["refused", "Import incomplet : 150 ajoutés, 0 déjà présents, 100 refusés. " +
      "Consulte le journal du lanceur pour les détails.", false, 3],
    ["http", "Import incomplet : 150 ajoutés, 0 déjà présents, 100 refusés. " +
      "Consulte le journal du lanceur pour les détails.", false, 3],
    ["ok", "Import terminé : 250 ajoutés, 0 déjà présents.", true, 3]
  ];
  for (const [second, text, ok, sent] of cases) {
    let slice = 0;
    const run = drive((route, body) => {
      if (route === "catalog/import") {
        if (++slice === 2 && second !== "ok") {
          if (second === "gone") gone();
          return second === "refused" ? { ok: false, message: "refus" } : undefined;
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
    "Arrêté après 100 / 250. Nettoyage : 100 supprimés, 0 conservés.");
  assert.equal(run.style(), "bad");
  assert.equal(run.page('$("delete-progress").hidden'), true);

  const empty = drive((route) => (route === "state" ? stateOf([]) : undefined));
  await empty.page("getState()");
  empty.page("rebrandAll()");
  assert.deepEqual(empty.dialogs, []);
  assert.deepEqual(empty.notice(), { text: "Aucun jeu dans la bibliothèque : rien à mettre à jour.", shown: true });
  assert.equal(empty.style(), "info");
  assert.deepEqual(empty.posts("games/rebrand"), []);
});

test("a forced search answered with the older catalog says which one is kept", async () => {
  const cases = [
    // updatedAt of the reply relative to the request, the status line
    [-3600000, /^Téléchargement impossible : le catalogue du .+ est conservé\.$/, true],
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
