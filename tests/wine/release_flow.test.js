// The korvane.exe of the release zip, through a new user's first session under
// wine: unpacked into a user's downloads folder (spaces and accents in the
// path) of a fresh prefix, with the catalog cache file planted and no network.
// It writes its template and serves; opens its window in Edge (a stand-in that
// records its command line); the page, in chromium, searches, adds two games,
// launches them (their windows carry their names), stops one and closes the
// other with "Fermer les fenêtres"; the page's quit ends every game, keeps the
// playtime and leaves exactly the expected log; a second start hands over to the
// first; with 48722 taken by another program a start serves on another port and
// opens its window through the shell, no Edge being there; signing out of
// Windows then ends that one as its quit does.
//
// KORVANE_RELEASE_ZIP, KORVANE_WINE, KORVANE_EDGE_STUB and
// KORVANE_SESSION_END_SENDER name the zip, wine64, the stand-in msedge.exe and
// the sign-out sender (release_flow.sh sets them).
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { Korvane, shutDown, until, recordPosts, xDisplay, fixtureCatalog } = require('../browser/harness');
const { openPage, entry, checkbox, search, noticeSays } = require('../browser/scenario');

const zip = process.env.KORVANE_RELEASE_ZIP;
const wine = process.env.KORVANE_WINE;
const edgeStub = process.env.KORVANE_EDGE_STUB;
const sessionEndSender = process.env.KORVANE_SESSION_END_SENDER;
const wineserver = wine && path.join(path.dirname(wine), 'wineserver');

// The folder a user unpacks the zip into: C:\Users\…, which a wine prefix
// spells "users", as the program's own path then shows.
const userFolder = 'Jérôme Test';
const programWin = `C:\\users\\${userFolder}\\Téléchargements\\Korvane`;
// The version the archive is named for, which the program reports.
const version = zip && `v${(path.basename(zip).match(/^korvane-(.+)-windows-x64\.zip$/) || [])[1]}`;

const games = [
  { id: '259392830932254721', exe: 'speedrunners.exe', name: 'SpeedRunners', query: 'speedrunners' },
  {
    id: '406638244835622912',
    exe: 'pokemon trading card game online.exe',
    name: 'Pokémon Trading Card Game Online',
    query: 'Pokémon Trading',
  },
];
for (const g of games) g.path = `${g.id}/${g.exe}`;
const [stopped, closed] = games;

const winpath = (unix) => 'Z:' + unix.replaceAll('/', '\\');
const escape = (text) => text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');

function readOr(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

let work; // stand-ins, the temporary folder, wine's output
let prefix; // the fresh wine prefix
let folder; // the program folder inside the prefix
let display;
let env;

function wineEnv(withDisplay) {
  const e = {
    ...process.env,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No desktop integration, no Mono or Gecko installers.
    WINEDLLOVERRIDES: 'winemenubuilder.exe=d;mscoree=;mshtml=',
    // winebrowser hands the shell's addresses to the first xdg-open on PATH.
    PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
  };
  if (withDisplay) e.DISPLAY = display.name;
  else delete e.DISPLAY;
  return e;
}

const edgeFolder = () => path.join(work, 'pf86', 'Microsoft', 'Edge', 'Application');
const logFile = () => path.join(folder, 'korvane.log');
const logLines = () => readOr(logFile()).split('\n').filter(Boolean);
const edgeRecords = () =>
  fs
    .readdirSync(edgeFolder())
    .filter((f) => /^edge-run-\d+\.txt$/.test(f))
    .map((f) => {
      const [pid, line] = readOr(path.join(edgeFolder(), f)).split('\n');
      return { file: f, pid: Number(pid), line: line.replace(/\r$/, '') };
    });
const shellOpened = () => readOr(path.join(work, 'opened.txt')).split('\n').filter(Boolean);

// Starts korvane.exe as a double-click in Explorer would, from its own folder.
// wine gives a program started from Unix its own program-files and temporary
// folders, so a cmd sets them and starts korvane.exe, which inherits them and
// whose end and status are the cmd's. Without `edge` the program-files folders
// hold no Edge at all.
function startKorvane(name, { edge }) {
  const pf86 = edge ? path.join(work, 'pf86') : path.join(work, 'empty');
  const vars = {
    'ProgramFiles(x86)': winpath(pf86),
    ProgramFiles: winpath(path.join(work, 'empty')),
    ProgramW6432: winpath(path.join(work, 'empty')),
    LOCALAPPDATA: winpath(path.join(work, 'empty')),
    TMP: winpath(path.join(work, 'tmp')),
  };
  const line = Object.entries(vars)
    .map(([k, v]) => `set ${k}=${v}&& `)
    .join('')
    .concat(`cd /d ${programWin}&& korvane.exe`);
  const out = fs.openSync(path.join(work, `${name}.out`), 'a');
  const child = spawn(wine, ['cmd', '/c', line], { env: env.withDisplay, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  const run = { child, startedAt: Date.now() };
  run.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() })),
  );
  return run;
}

async function exitOf(run, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} still runs after ${ms} ms:\n${readOr(logFile())}`)), ms);
  });
  try {
    return await Promise.race([run.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Wine processes by the Windows program their command line names first.
function winePids(programPrefix) {
  const wanted = programPrefix.toLowerCase();
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const program = readOr(`/proc/${entry}/cmdline`).split('\0')[0];
    if (program.toLowerCase().startsWith(wanted)) pids.push(Number(entry));
  }
  return pids;
}
const dummyPids = () => winePids(`${programWin}\\games\\`);
const korvanePids = () => winePids(`${programWin}\\korvane.exe`);

// The titles of the top-level windows on the test display, read with xprop
// (no window manager runs there, so every top-level window is a child of the root).
function windowTitles() {
  const xenv = { ...process.env, DISPLAY: display.name };
  const tree = spawnSync('xwininfo', ['-root', '-children'], { env: xenv, encoding: 'utf8', timeout: 5000 });
  const ids = [...(tree.stdout || '').matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  const titles = [];
  for (const id of ids) {
    const prop = spawnSync('xprop', ['-id', id, '_NET_WM_NAME'], { env: xenv, encoding: 'utf8', timeout: 5000 });
    const m = (prop.stdout || '').match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m);
    if (m) titles.push(m[1]);
  }
  return titles;
}
const hasWindow = (title) => windowTitles().includes(title);

// The log with its variable parts masked: times, process ids.
const masked = (lines) =>
  lines.map((l) =>
    l
      .replace(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /, '<time> ')
      .replace(/ \(pid \d+\) /, ' (pid <pid>) '),
  );

async function gameState(k, g) {
  return (await k.state()).games.find((x) => x.path === g.path);
}

let first; // the first start, serving on 48722
let third; // the start on the fallback port
let holder; // the other program on 48722

// A run cut short leaves no program of the prefix behind.
process.on('exit', () => {
  if (prefix && fs.existsSync(prefix)) spawnSync(wineserver, ['-k'], { env: env.plain, timeout: 10000 });
});

after(async () => {
  for (const k of [first, third]) for (const c of (k && k.korvane && k.korvane.contexts) || []) await c.close().catch(() => {});
  if (holder) holder.close();
  if (prefix) {
    // Ends every program of the prefix: Korvane, dummies, stand-ins, cmd.
    spawnSync(wineserver, ['-k'], { env: env.plain, timeout: 20000 });
    spawnSync(wineserver, ['-w'], { env: env.plain, timeout: 20000 });
  }
  await shutDown();
  for (const f of [prefix, work]) if (f) fs.rmSync(f, { recursive: true, force: true });
});

test('the release zip under wine: a first session from download to quit', { timeout: 480000, skip: !(zip && wine && edgeStub && sessionEndSender) && 'KORVANE_RELEASE_ZIP, KORVANE_WINE, KORVANE_EDGE_STUB and KORVANE_SESSION_END_SENDER name the zip, wine64, the stand-in Edge and the sign-out sender' }, async (t) => {
  let failed = false;
  // One step after the other; after a failure the rest says so and is skipped.
  const step = (name, fn, options = {}) =>
    t.test(name, options.skip ? options : { skip: failed && 'an earlier step failed' }, async (s) => {
      try {
        await fn(s);
      } catch (e) {
        failed = true;
        throw e;
      }
    });

  // A fresh prefix beside the run's shared one (KORVANE_WINEPREFIX), booted
  // without a display; each program of the test then runs on its Xvfb.
  const base = process.env.KORVANE_WINEPREFIX || path.join(os.tmpdir(), `korvane-wine-prefix-${process.getuid()}`);
  fs.mkdirSync(path.dirname(base), { recursive: true });
  prefix = fs.mkdtempSync(`${base}-flow-`);
  work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-flow-')));
  display = await xDisplay();
  env = { plain: wineEnv(false), withDisplay: wineEnv(true) };
  const boot = spawnSync(wine, ['wineboot', '-i'], { env: env.plain, stdio: 'ignore', timeout: 120000 });
  assert.equal(boot.status, 0, 'wineboot failed');
  // The next program starts a wineserver on the test display.
  spawnSync(wineserver, ['-w'], { env: env.plain, timeout: 60000 });

  // The download, unpacked where a user would: the zip's one folder, Korvane,
  // in the downloads folder; the catalog cache beside korvane.exe, as a
  // first sync would have left it.
  const downloads = path.join(prefix, 'drive_c', 'users', userFolder, 'Téléchargements');
  fs.mkdirSync(downloads, { recursive: true });
  const unzip = spawnSync('unzip', ['-q', zip, '-d', downloads], { encoding: 'utf8' });
  assert.equal(unzip.status, 0, `unzip: ${unzip.stderr}`);
  folder = path.join(downloads, 'Korvane');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['LICENSE', 'LISEZMOI.txt', 'README.txt', 'korvane.exe']);
  fs.copyFileSync(fixtureCatalog, path.join(folder, 'catalogue-discord-cache.json'));

  // Stand-ins: Edge below a temporary ProgramFiles(x86), staying until told;
  // xdg-open, where wine's shell sends addresses, recording them.
  for (const f of ['bin', 'tmp', 'empty']) fs.mkdirSync(path.join(work, f));
  fs.mkdirSync(edgeFolder(), { recursive: true });
  fs.copyFileSync(edgeStub, path.join(edgeFolder(), 'msedge.exe'));
  fs.writeFileSync(path.join(edgeFolder(), 'stay-tenths'), '3000');
  fs.writeFileSync(
    path.join(work, 'bin', 'xdg-open'),
    `#!/bin/sh\necho "$1" >> '${path.join(work, 'opened.txt')}'\n`,
    { mode: 0o755 },
  );
  const startLine = (port) => `<time> Korvane ${version} démarré sur 127.0.0.1:${port}, dossier ${programWin}`;

  let k; // the first start's page and requests
  let edge; // the Edge window of the first start
  let page;

  await step('1. starts: the template is written, the start line logged, /health answers', async () => {
    first = startKorvane('first', { edge: true });
    await until('the start line', () => / démarré sur /.test(readOr(logFile())), 60000, 100).catch((e) => {
      throw new Error(`${e.message}\n${readOr(logFile())}${readOr(path.join(work, 'first.out'))}`);
    });
    assert.deepEqual(masked(logLines()), [startLine(48722)]);
    const template = fs.readFileSync(path.join(folder, 'data', 'src-win.exe'));
    assert.ok(template.length >= 200000 && template.subarray(0, 2).toString() === 'MZ', `template of ${template.length} bytes`);
    k = Korvane.attach(folder, 48722);
    first.korvane = k;
    const health = await k.get('/health');
    // The program's line, then the digest of the program folder.
    assert.equal(health.status, 200);
    assert.match(health.text, new RegExp(`^Korvane/${version.replace(/\./g, '\\.')}\n[0-9a-f]{64}$`));
  });

  await step('2. opens its window in the Edge below ProgramFiles(x86), with exactly its command line', async () => {
    await until('the Edge stand-in to start', () => edgeRecords().length === 1, 15000);
    edge = edgeRecords()[0];
    const profile = `${escape(winpath(path.join(work, 'tmp')))}\\\\korvane-ui-[^ \\\\]+`;
    const expected = new RegExp(
      '^' +
        escape(`"${winpath(path.join(edgeFolder(), 'msedge.exe'))}"`) +
        ` --user-data-dir=(${profile}) --no-first-run --no-default-browser-check --disable-background-mode` +
        ' --disable-extensions --app=http://127\\.0\\.0\\.1:48722/\\?window=[0-9a-f]{32} --window-size=1420,920$',
    );
    const m = edge.line.match(expected);
    assert.ok(m, `Edge was started with: ${edge.line}`);
    edge.profile = path.join(work, 'tmp', m[1].split('\\').pop());
    assert.ok(fs.statSync(edge.profile).isDirectory(), 'no profile folder while the window is open');
    assert.deepEqual(shellOpened(), [], 'the shell was asked to open the page too');
  });

  await step('3. the page: search, add two games, launch them, stop one, "Fermer les fenêtres" ends the other', async () => {
    page = await openPage(k);
    // The page registers a window of its own; closing the Edge window then
    // leaves Korvane serving.
    fs.writeFileSync(path.join(edgeFolder(), 'release'), '');
    await until('the end of the Edge window', () => logLines().some((l) => l.includes(' Fenêtre Edge terminée (pid ')), 10000);
    assert.match(logLines()[1], new RegExp(` Fenêtre Edge terminée \\(pid ${edge.pid}\\) : <nil>$`));
    await until('its profile folder to go', () => !fs.existsSync(edge.profile), 5000);
    fs.rmSync(path.join(edgeFolder(), 'release'));

    for (const g of games) {
      await search(page, g.query);
      assert.equal(await entry(page, g.name).count(), 1, `${g.name} listed once`);
      await checkbox(page, g.name).check();
    }
    const imports = recordPosts(page, 'catalog/import');
    page.answers.push(true);
    await page.click('#catalog-import');
    await noticeSays(page, 'Import terminé\u00a0: 2 ajoutés, 0 déjà ajouté.');
    assert.equal(page.dialogs.at(-1).message, 'Créer les fichiers pour 2 jeux sélectionnés\u00a0? Aucune fenêtre ne sera lancée.\n\n' +
      games.map((g) => g.name).join(', '));
    assert.deepEqual(
      imports.flatMap((r) => r.body.games).map((c) => `${c.id}/${c.exe}`).sort(),
      games.map((g) => g.path).sort(),
    );
    for (const g of games) assert.ok(fs.existsSync(path.join(folder, 'games', g.id, g.exe)), `no dummy for ${g.name}`);
    // The list hides added games by default; shown again, the selection stays.
    await page.uncheck('#missing-only');
    await until('the game listed as added', async () => /Ajouté/.test(await entry(page, closed.name).textContent().catch(() => '')));

    await page.click('#catalog-launch');
    await noticeSays(page, '2 jeu(x) lancé(s)');
    await until('two running games', async () => (await k.state()).running === 2, 20000);
    await until('two dummy processes', () => dummyPids().length === 2, 20000);
    await until('their windows, titled with their names', () => games.every((g) => hasWindow(g.name)), 20000).catch(
      (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(windowTitles())}`);
      },
    );
    t.diagnostic(`window titles: ${JSON.stringify(windowTitles())}`);
    // A couple of seconds of play for each, to see booked.
    await until('two seconds of play', async () => (await k.state()).games.every((g) => g.sessionSeconds >= 2), 10000);

    // Stop one: the selection is that game alone.
    await checkbox(page, closed.name).uncheck();
    await page.click('#catalog-stop');
    await until(`${stopped.name} to stop`, async () => !(await gameState(k, stopped)).running, 20000);
    await until('its window to close', () => !hasWindow(stopped.name), 10000);
    assert.equal(dummyPids().length, 1);
    assert.ok(hasWindow(closed.name), `${closed.name} was stopped too`);

    // The other through the process walk, which counts what it ended.
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/close-windows');
    page.answers.push(true);
    await page.click('#close-all');
    const result = await (await reply).json();
    assert.deepEqual([result.ok, result.message], [true, '1 fenêtre(s) de jeux factices fermée(s).']);
    await until('nothing running', async () => (await k.state()).running === 0, 20000);
    await until('no dummy process', () => dummyPids().length === 0, 10000);
    await until('no game window', () => games.every((g) => !hasWindow(g.name)), 10000);

    const state = await k.state();
    for (const g of games) {
      const s = state.games.find((x) => x.path === g.path);
      assert.equal(s.name, g.name);
      assert.equal(s.sessions, 1, `${g.name}: ${JSON.stringify(s)}`);
      assert.ok(s.lastSeconds >= 2 && s.totalSeconds === s.lastSeconds, `${g.name}: ${JSON.stringify(s)}`);
      assert.equal(state.playtimeById[g.id], s.totalSeconds);
      g.firstSession = s.totalSeconds;
    }
  });

  await step('5a. a second korvane.exe while the first serves opens a window onto it and ends', async () => {
    const before = readOr(logFile());
    const second = startKorvane('second', { edge: true });
    const end = await exitOf(second, 20000, 'the second korvane.exe');
    assert.deepEqual([end.code, end.signal], [0, null]);
    t.diagnostic(`second start ended after ${end.at - second.startedAt} ms`);
    const records = edgeRecords().filter((r) => r.file !== edge.file);
    assert.equal(records.length, 1, 'one more Edge window');
    assert.match(records[0].line, / --app=http:\/\/127\.0\.0\.1:48722\/\?window=[0-9a-f]{32} --window-size=1420,920$/);
    assert.notEqual(records[0].line.match(/window=(\w+)/)[1], edge.line.match(/window=(\w+)/)[1]);
    assert.equal(readOr(logFile()), before, 'the second start wrote to the log');
    assert.equal((await k.get('/health')).text.split('\n')[0], `Korvane/${version}`);
    assert.equal(first.child.exitCode, null, 'the first start has ended');
  });

  await step('4. the page\'s quit ends every game, keeps the playtime, exits 0 and logs exactly this flow', async () => {
    await checkbox(page, closed.name).check();
    await page.click('#catalog-launch');
    await until('two running games', async () => (await k.state()).running === 2, 20000);
    await until('two dummy processes', () => dummyPids().length === 2, 20000);
    await until('two seconds of play', async () => (await k.state()).games.every((g) => g.sessionSeconds >= 2), 10000);

    assert.equal(first.child.exitCode, null, 'korvane.exe has ended before the quit');
    page.answers.push(true);
    const quitAt = Date.now();
    await page.click('#quit');
    await until('the closing note', async () => (await page.textContent('body')).trim() === 'Korvane est fermé. Tu peux fermer cet onglet.');
    // The quit's own delay and the drain bound, with room for wine.
    const end = await exitOf(first, 15000, 'korvane.exe');
    t.diagnostic(`quit to exit: ${end.at - quitAt} ms`);
    assert.deepEqual([end.code, end.signal], [0, null]);
    // Their wine processes may take a moment to leave the process list.
    await until('korvane.exe and every dummy to be gone', () => korvanePids().length + dummyPids().length === 0, 5000);
    assert.ok(games.every((g) => !hasWindow(g.name)), 'a game window outlived Korvane');

    const config = JSON.parse(readOr(path.join(folder, 'listes-jeux.json')));
    for (const g of games) {
      const p = (config.playtime || {})[g.path];
      assert.ok(p, `no playtime saved for ${g.path}: ${JSON.stringify(config.playtime)}`);
      assert.equal(p.sessions, 2, `${g.name}: ${JSON.stringify(p)}`);
      assert.ok(p.lastSeconds >= 2, `${g.name}: ${JSON.stringify(p)}`);
      assert.equal(p.totalSeconds, g.firstSession + p.lastSeconds, `${g.name}: ${JSON.stringify(p)}`);
      assert.equal(config.aliases[g.path], g.name);
    }

    // Each launch and stop names its game and why it ended; the games the quit
    // ends are told in the order they go.
    const launched = (list) => list.map((g) => `<time> Jeu lancé : ${g.name} (${g.path})`);
    const atQuit = (g) => `<time> Jeu arrêté ${g.path}: ${g.name}, arrêté à la fermeture de Korvane`;
    const lines = masked(logLines());
    assert.deepEqual(lines.slice(0, -2), [
      startLine(48722),
      '<time> Fenêtre Edge terminée (pid <pid>) : <nil>',
      ...launched(games),
      `<time> Jeu arrêté ${stopped.path}: ${stopped.name}, arrêté depuis la page`,
      `<time> Jeu arrêté ${closed.path}: ${closed.name}, arrêté par « Fermer les fenêtres »`,
      ...launched([stopped, closed]),
      '<time> Fermeture complète demandée : bouton Quitter',
    ]);
    assert.deepEqual(lines.slice(-2).sort(), games.map(atQuit).sort());
  });

  await step('5b. with 48722 held by another program, a start serves on another port; without Edge the shell opens it', async () => {
    holder = http.createServer((req, res) => res.end('not Korvane'));
    await new Promise((resolve, reject) => holder.once('error', reject).listen(48722, '127.0.0.1', resolve));
    const before = logLines().length;
    third = startKorvane('third', { edge: false });
    await until('the fallback and start lines', () => logLines().length >= before + 2, 60000, 100).catch((e) => {
      throw new Error(`${e.message}\n${logLines().slice(before).join('\n')}`);
    });
    const added = logLines().slice(before);
    t.diagnostic(added[0]);
    const port = Number((added[1].match(/ démarré sur 127\.0\.0\.1:(\d+), /) || [])[1]);
    assert.ok(port > 0 && port !== 48722, `start line: ${added[1]}`);
    assert.deepEqual(masked(added).map((l) => l.replace(/\(.*\); tentative/, '(<error>); tentative')), [
      '<time> Port habituel indisponible (<error>); tentative sur un autre port local',
      startLine(port),
    ]);
    third.korvane = Korvane.attach(folder, port);
    assert.equal((await third.korvane.get('/health')).text.split('\n')[0], `Korvane/${version}`);
    // No Edge anywhere: the shell's URL handler, under wine xdg-open, gets the window address.
    await until('the address handed to the shell', () => shellOpened().length === 1, 15000);
    assert.match(shellOpened()[0], new RegExp(`^http://127\\.0\\.0\\.1:${port}/\\?window=[0-9a-f]{32}$`));
    assert.equal(edgeRecords().length, 2, 'an Edge was started');
  });

  // Last, on the start of 5b that still serves: the session end that Windows
  // sends at sign-out, played by the sender, ends it as the quit does.
  await step('6. signing out of Windows ends Korvane as its quit does', async () => {
    const k3 = third.korvane;
    const launched = await k3.post('/api/launch', { paths: games.map((g) => g.path) });
    assert.deepEqual([launched.ok, launched.message], [true, '2 jeu(x) lancé(s)']);
    await until('two dummy processes', () => dummyPids().length === 2, 20000);
    await until('two seconds of play', async () => (await k3.state()).games.every((g) => g.sessionSeconds >= 2), 10000);
    const before = logLines().length;
    const sender = spawnSync(wine, [sessionEndSender], { env: env.withDisplay, encoding: 'utf8', timeout: 60000 });
    assert.equal(sender.status, 0, `session_end_sender: status ${sender.status} ${sender.stderr}`);
    const end = await exitOf(third, 15000, 'korvane.exe after the sign-out');
    assert.deepEqual([end.code, end.signal], [0, null]);
    await until('korvane.exe and every dummy to be gone', () => korvanePids().length + dummyPids().length === 0, 5000);

    const config = JSON.parse(readOr(path.join(folder, 'listes-jeux.json')));
    for (const g of games) {
      const p = (config.playtime || {})[g.path];
      assert.equal(p.sessions, 3, `${g.name}: ${JSON.stringify(p)}`);
      assert.ok(p.lastSeconds >= 2, `${g.name}: ${JSON.stringify(p)}`);
    }
    const ended = masked(logLines().slice(before));
    assert.deepEqual(ended[0], '<time> Fermeture complète demandée : fermeture de la session Windows');
    assert.deepEqual(ended.slice(1).sort(),
      games.map((g) => `<time> Jeu arrêté ${g.path}: ${g.name}, arrêté à la fermeture de Korvane`).sort());
  });

  // The start of 5b, unless signed out, ends by its quit; whatever else still
  // runs ends with the prefix's wineserver.
  if (third && third.korvane && third.child.exitCode === null) {
    await third.korvane.post('/api/quit').catch(() => {});
    await exitOf(third, 15000, 'the start on the fallback port').catch(() => {});
  }
});
