// Starts the real korvane binary from a fresh program folder, as a user's machine
// would, and opens the very address it asked a browser to show in Debian's
// chromium. Every wait has a deadline; every process started here is killed on
// every way out.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const repo = path.resolve(__dirname, '..', '..');
const korvaneBinary =
  process.env.KORVANE_BINARY || path.join(repo, 'build', 'native', 'src', 'app', 'korvane');
const chromiumPath = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';
// Screenshots go to the build folder, never into the sources.
const shotsFolder =
  process.env.KORVANE_SHOTS || path.join(repo, 'build', 'native', 'tests', 'browser', 'shots');
const fixtureCatalog = path.join(repo, 'tests', 'fixtures', 'catalog-9730.json');

// Processes and program folders still alive, swept synchronously if the test
// process ends early.
const live = new Set();
const liveFolders = new Set();
process.on('exit', () => {
  for (const folder of liveFolders) for (const pid of pidsBelow(folder)) killQuietly(pid);
  for (const pid of live) killQuietly(pid);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function killQuietly(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something truthy, failing with `what` after `ms`.
async function until(what, probe, ms = 5000, step = 50) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(step);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// One Xvfb per test process, for the runner windows of launched dummies; tests
// running side by side share the one being started.
let display = null;
let displayStarting = null;
function xDisplay() {
  if (!displayStarting) {
    displayStarting = startXvfb().then((started) => (display = started));
    displayStarting.catch(() => (displayStarting = null));
  }
  return displayStarting;
}

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  live.add(xvfb.pid);
  let text = '';
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb gave no display within 10 s')), 10000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with ${code}`));
    });
  });
  xvfb.stdio[3].destroy();
  xvfb.unref();
  return { name: `:${number}`, pid: xvfb.pid };
}

let browser = null;
let browserStarting = null;
function theBrowser() {
  if (!browserStarting) {
    browserStarting = chromium.launch({ executablePath: chromiumPath, timeout: 15000 }).then((started) => (browser = started));
    browserStarting.catch(() => (browserStarting = null));
  }
  return browserStarting;
}

// Closes the browser and the X server; the last step of every test file.
async function shutDown() {
  await browserStarting?.catch(() => {});
  if (browser) await browser.close().catch(() => {});
  browser = null;
  browserStarting = null;
  await displayStarting?.catch(() => {});
  if (display) {
    killQuietly(display.pid, 'SIGTERM');
    live.delete(display.pid);
    display = null;
  }
  displayStarting = null;
}

// A stand-in browser: records each argument on a line of its own, with its name
// in front, and its pid, then lives on like a real window. Only absolute paths:
// the stub folder is the whole PATH of the program.
function writeStub(folder, name, staysOpen, record) {
  const script =
    '#!/bin/sh\n' +
    `echo $$ >> '${record}.pids'\n` +
    `printf '${name} %s\\n' "$@" >> '${record}'\n` +
    (staysOpen ? 'exec /bin/sleep 3600\n' : '');
  fs.writeFileSync(path.join(folder, name), script, { mode: 0o755 });
}

// The page address a stub was asked to open: Edge gets it as --app=, xdg-open
// as its one argument.
function openedAddress(text) {
  const m = text.match(/^(?:microsoft-edge --app=|xdg-open )(http:\/\/127\.0\.0\.1:\d+\/\?window=\S+)$/m);
  return m ? m[1] : null;
}

// Processes started from below `folder`: natively by their executable, under
// wine by their command line, which names the program as a Unix path or as
// its Z: drive twin.
function pidsBelow(folder) {
  const unix = folder + path.sep;
  const windows = 'Z:' + unix.replaceAll('/', '\\');
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const program = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      let exe = '';
      try {
        exe = fs.readlinkSync(`/proc/${entry}/exe`);
      } catch {
        // not ours to read
      }
      if (exe.startsWith(unix) || program.startsWith(unix) || program.startsWith(windows)) pids.push(Number(entry));
    } catch {
      // gone
    }
  }
  return pids;
}

function request(port, method, route, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: route,
        headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length, ...headers } : headers,
        timeout: 10000,
        // A fresh connection each time: the server drops a connection idle for 5 s,
        // and a request sent on it just then would meet a reset.
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} ${route}: no reply within 10 s`)));
    req.on('error', reject);
    req.end(data);
  });
}

// The page's dialogs, answered from a queue a test fills beforehand: true or
// false for a confirmation, a text for a prompt; an unexpected one is declined.
function watchDialogs(page) {
  page.dialogs = [];
  page.answers = [];
  page.on('dialog', async (dialog) => {
    page.dialogs.push({ type: dialog.type(), message: dialog.message() });
    const answer = page.answers.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
}

// Every page is also a crash check: a script error, or a console message of
// type "error", is a fault of the page, written out at once and failing the
// test when its Korvane stops. A test that makes requests fail on purpose
// allows the console lines chromium logs for them (`page.allowConsole(/…/)`).
function watchFaults(page, allowed = []) {
  page.faults = [];
  page.allowed = [...allowed];
  page.allowConsole = (pattern) => page.allowed.push(pattern);
  const fault = (text) => {
    page.faults.push(text);
    console.error(`page fault: ${text}`);
  };
  page.on('pageerror', (error) => fault(`script error: ${error.stack || error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    if (page.allowed.some((pattern) => pattern.test(text))) return;
    const { url, lineNumber, columnNumber } = message.location();
    fault(`console error: ${text} (at ${url || '?'}:${lineNumber}:${columnNumber})`);
  });
}

// The page's POST requests to one API route, with their bodies and times, from now on.
function recordPosts(page, route) {
  const seen = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === `/api/${route}`) {
      seen.push({ at: Date.now(), body: JSON.parse(r.postData() || 'null') });
    }
  });
  return seen;
}

class Korvane {
  // options: catalog (an array of catalog entries, 'fixture' for the recorded
  // catalog, or null for none), config (the configuration file's object), games
  // (paths below games made before the start), files (more files of the
  // folder), env (more environment for the binary) and wine ({ wine, exe }:
  // korvane.exe under that wine binary).
  static async start(options = {}) {
    const k = new Korvane();
    k.folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-browser-')));
    liveFolders.add(k.folder);
    try {
      k.#prepare(options);
      await k.#launch();
    } catch (e) {
      await k.stop();
      throw e;
    }
    return k;
  }

  // A Korvane started by the caller, serving `port` from `folder`: the same
  // requests, pages and readings, while its start and end stay the caller's.
  static attach(folder, port) {
    const k = new Korvane();
    k.folder = folder;
    k.port = port;
    k.address = `http://127.0.0.1:${port}/`;
    return k;
  }

  // catalogTime: the cache file's time (the catalog's own date), a Date; files:
  // more files of the program folder before the start, by path below it.
  #prepare({ catalog = 'fixture', catalogTime, config, games = [], files = {}, env = {}, wine }) {
    this.wine = wine;
    this.env = env;
    for (const [name, content] of Object.entries(files)) {
      const file = path.join(this.folder, ...name.split('/'));
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
    }
    for (const game of games) {
      const file = path.join(this.folder, 'games', ...game.split('/'));
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, 'MZ');
    }
    this.program = path.join(this.folder, wine ? 'korvane.exe' : 'korvane');
    fs.copyFileSync(wine ? wine.exe : korvaneBinary, this.program);
    fs.chmodSync(this.program, 0o755);
    const cache = path.join(this.folder, 'catalogue-discord-cache.json');
    if (catalog === 'fixture') fs.copyFileSync(fixtureCatalog, cache);
    else if (catalog) fs.writeFileSync(cache, JSON.stringify(catalog));
    if (catalog && catalogTime) fs.utimesSync(cache, catalogTime, catalogTime);
    if (config) fs.writeFileSync(path.join(this.folder, 'listes-jeux.json'), JSON.stringify(config, null, 2) + '\n');
    this.bin = path.join(this.folder, 'stub-bin');
    fs.mkdirSync(this.bin);
    this.openedFile = path.join(this.folder, 'opened.txt');
    writeStub(this.bin, 'microsoft-edge', true, this.openedFile);
    writeStub(this.bin, 'xdg-open', false, this.openedFile);
  }

  async #launch() {
    if (this.wine) return this.#launchUnderWine();
    const x = await xDisplay();
    // The stub folder is the whole PATH, so no real browser is ever found; the
    // temporary folder (browser profiles) goes away with the program folder.
    const tmp = path.join(this.folder, 'tmp');
    fs.mkdirSync(tmp);
    this.#spawn(this.program, [], { ...this.env, PATH: this.bin, DISPLAY: x.name, HOME: this.folder, TMPDIR: tmp });
    this.address = await until(
      'the address handed to a browser stub',
      () => openedAddress(readOr(this.openedFile)),
      10000,
    );
    this.port = Number(new URL(this.address).port);
    this.windowId = new URL(this.address).searchParams.get('window');
    // A start that found another instance on the preferred port only opens a
    // window onto it: never drive someone else's Korvane.
    if (!readOr(path.join(this.folder, 'korvane.log')).includes(` démarré sur 127.0.0.1:${this.port},`)) {
      throw new Error(`the address ${this.address} is not served by this start (another Korvane on the port?)`);
    }
  }

  // Wine opens the default browser through the host's xdg-open: the stub
  // folder goes first on PATH, before what wine itself needs. The port comes
  // from the start line; a page opened without a window id makes its own.
  async #launchUnderWine() {
    const runInWine = path.join(repo, 'tests', 'wine', 'run-in-wine.sh');
    this.#spawn(runInWine, ['--xvfb', this.wine.wine, this.program], {
      ...process.env,
      ...this.env,
      PATH: `${this.bin}:${process.env.PATH}`,
    });
    const logFile = path.join(this.folder, 'korvane.log');
    // A first start under wine may boot a fresh prefix (about 15 s).
    const line = await until('the start line under wine', () => readOr(logFile).match(/ démarré sur 127\.0\.0\.1:(\d+),/), 120000, 200);
    this.port = Number(line[1]);
    this.address = `http://127.0.0.1:${this.port}/`;
  }

  #spawn(program, args, env) {
    this.process = spawn(program, args, { cwd: this.folder, env, stdio: 'ignore' });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    live.add(this.process.pid);
  }

  stubPids() {
    return readOr(this.openedFile + '.pids').split('\n').filter(Boolean).map(Number);
  }

  // A page of chromium on the address, in a fresh browser context; allowConsole:
  // patterns of console errors the test provokes.
  async open({ width = 1420, height = 920, lang, url = this.address, allowConsole = [] } = {}) {
    const context = await (await theBrowser()).newContext({ viewport: { width, height } });
    context.setDefaultTimeout(5000);
    this.contexts = this.contexts || [];
    this.contexts.push(context);
    if (lang) {
      // Stored once per tab, before the page's own script runs; reloads keep
      // whatever the page stored since.
      await context.addInitScript((value) => {
        if (location.protocol !== 'http:' || sessionStorage.getItem('korvane-test-seeded')) return;
        localStorage.setItem('korvane_lang', value);
        sessionStorage.setItem('korvane-test-seeded', '1');
      }, lang);
    }
    const page = await context.newPage();
    this.pages = this.pages || [];
    this.pages.push(page);
    watchFaults(page, allowConsole);
    watchDialogs(page);
    await page.goto(url, { timeout: 10000 });
    return page;
  }

  async get(route) {
    return request(this.port, 'GET', route);
  }

  async state() {
    const reply = await this.get('/api/state');
    const result = JSON.parse(reply.text);
    if (!result.ok) throw new Error(`state refused: ${reply.text}`);
    return result.state;
  }

  async token() {
    const page = (await this.get('/')).text;
    const m = page.match(/<meta name="lanceur-token" content="([0-9a-f]{48})">/);
    if (!m) throw new Error('page without a token');
    return m[1];
  }

  // A POST as the page makes it: token and origin.
  async post(route, body = {}) {
    const headers = { 'X-Lanceur-Token': await this.token(), Origin: `http://127.0.0.1:${this.port}` };
    const reply = await request(this.port, 'POST', route, { body, headers });
    return JSON.parse(reply.text);
  }

  // Copies the template file to `gamePath` below `games` and starts the copy
  // by hand, as a user would, on the test display; stop() ends it with the rest.
  async startByHand(gamePath, title) {
    const file = path.join(this.folder, 'games', ...gamePath.split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(path.join(this.folder, 'data', 'src-win.exe'), file);
    fs.chmodSync(file, 0o755);
    const x = await xDisplay();
    const child = spawn(file, ['--title', title], {
      cwd: path.dirname(file),
      env: { PATH: this.bin, DISPLAY: x.name, HOME: this.folder },
      stdio: 'ignore',
    });
    live.add(child.pid);
    child.on('exit', () => live.delete(child.pid));
    return child;
  }

  // Whether a window with exactly this title is on the test display (the
  // runner titles its window with the game's display name).
  hasWindow(title) {
    const pattern = '^' + title.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&') + '$';
    const found = spawnSync('xdotool', ['search', '--name', pattern], {
      env: { ...process.env, DISPLAY: display && display.name },
      encoding: 'utf8',
      timeout: 5000,
    });
    return found.status === 0 && found.stdout.trim() !== '';
  }

  config() {
    const file = path.join(this.folder, 'listes-jeux.json');
    return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
  }

  dummyExists(gamePath) {
    return fs.existsSync(path.join(this.folder, 'games', ...gamePath.split('/')));
  }

  // Dummy processes alive now.
  runningDummies() {
    return pidsBelow(path.join(this.folder, 'games'));
  }

  log() {
    const file = path.join(this.folder, 'korvane.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  // Ends the program at once, as a crash would, leaving the pages open on its
  // closed port.
  async kill() {
    killQuietly(this.process.pid);
    await this.waitForExit(5000);
  }

  // Keeps the program's port open but lets it answer nothing: the program is
  // stopped, not ended (stop() still ends it).
  silence() {
    killQuietly(this.process.pid, 'SIGSTOP');
  }

  // Waits for the program to end on its own.
  async waitForExit(ms = 8000) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`korvane still runs after ${ms} ms`)), ms);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  // Ends everything this start made: the pages, the program, its dummies, the
  // stubs; then removes the folder.
  async stop() {
    for (const c of this.contexts || []) await c.close().catch(() => {});
    this.contexts = [];
    // Under wine the program and its dummies are wine processes below the
    // folder; once they are gone the wine wrapper ends by itself.
    for (const pid of pidsBelow(this.folder)) killQuietly(pid);
    if (this.process) {
      killQuietly(this.process.pid, this.wine ? 'SIGTERM' : 'SIGKILL');
      await this.waitForExit(10000).catch(() => killQuietly(this.process.pid));
      live.delete(this.process.pid);
    }
    for (const pid of this.stubPids()) killQuietly(pid);
    const left = () => pidsBelow(this.folder).concat(this.stubPids().filter(alive));
    for (const pid of left()) killQuietly(pid);
    await until('every process of the test to end', () => left().length === 0, 5000).catch((e) =>
      console.error(`${e.message}: ${left().join(' ')}`),
    );
    fs.rmSync(this.folder, { recursive: true, force: true });
    liveFolders.delete(this.folder);
    const faults = this.faults();
    this.pages = [];
    if (faults.length) throw new Error(`the page had ${faults.length} fault(s):\n${faults.join('\n')}`);
  }

  // The faults of every page opened so far.
  faults() {
    return (this.pages || []).flatMap((page) => page.faults);
  }
}

function readOr(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function screenshotPath(name) {
  fs.mkdirSync(shotsFolder, { recursive: true });
  return path.join(shotsFolder, `${name}.png`);
}

module.exports = { Korvane, shutDown, until, sleep, screenshotPath, recordPosts, repo, xDisplay, fixtureCatalog };
