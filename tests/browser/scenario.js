// What the scenarios share: starting korvane for one test, and reading the page.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { Korvane, until, xDisplay } = require('./harness');

const texts = {
  cached: 'Catalogue synchronisé automatiquement',
  empty: 'Aucun jeu trouvé.',
  noExe: 'Aucun exécutable Windows compatible',
  installed: 'Ajouté',
  operationFailed: 'Opération impossible. Consulte le journal de Korvane pour les détails.',
};

// Starts korvane for one test and ends it, its dummies and stubs however the
// test ends.
async function korvane(t, options) {
  const k = await Korvane.start(options);
  t.after(() => k.stop());
  return k;
}

// The status line of a drawn catalog page, in either language.
const drawn = [texts.cached, 'Catalog synced automatically'];

// Opens the page and waits for its first catalog page.
async function openPage(k, options) {
  const page = await k.open(options);
  await until('the first catalog page', async () => drawn.includes(await page.textContent('#catalog-status')));
  return page;
}

// One catalog entry of the list on display, found by its check box's name.
function entry(page, name) {
  return page.locator('#catalog-list > *').filter({ has: page.getByRole('checkbox', { name, exact: true }) });
}

function checkbox(page, name) {
  return page.locator('#catalog-list').getByRole('checkbox', { name, exact: true });
}

// Runs `action` and waits for the catalog page it loads (a search whose body
// passes `wanted`) to be drawn; returns the search's body. A page of the list
// asks for 60 entries: the bulk selection's scan (1000) and the recent games'
// icon lookup (10) draw none.
async function loads(page, action, wanted = () => true) {
  const reply = page.waitForResponse((r) => {
    if (new URL(r.url()).pathname !== '/api/catalog/search') return false;
    const body = JSON.parse(r.request().postData() || 'null');
    return body && body.limit === 60 && wanted(body);
  });
  await action();
  const body = JSON.parse((await reply).request().postData());
  await until('the catalog page to be drawn', async () => drawn.includes(await page.textContent('#catalog-status')));
  return body;
}

async function noticeSays(page, text) {
  await until(`the notice "${text}"`, async () => (await page.textContent('#toast')).includes(text));
  assert.ok(await page.isVisible('#toast'), 'the notice is hidden');
}

// Types a search and waits for its page.
function search(page, text) {
  return loads(page, () => page.fill('#catalog-query', text), (body) => body.query === text.trim());
}

// Names of the entries with a check box, in list order.
function listedNames(page) {
  return page.$$eval('#catalog-list input[type=checkbox]', (all) =>
    all.map((box) => box.getAttribute('aria-label') || (box.labels[0] && box.labels[0].textContent.trim()) || ''),
  );
}

const digits = (text) => Number(String(text).replace(/\D/g, ''));

// Starts Korvane again from the folder of `k`, which has ended, as a user would
// after a crash: the same program, folder and port, and a new token.
async function startAgain(c, k) {
  const x = await xDisplay();
  const starts = () => [...k.log().matchAll(/ démarré sur 127\.0\.0\.1:(\d+),/g)];
  const before = starts().length;
  const child = spawn(k.program, [], {
    cwd: k.folder,
    env: { PATH: k.bin, DISPLAY: x.name, HOME: k.folder, TMPDIR: path.join(k.folder, 'tmp') },
    stdio: 'ignore',
  });
  c.after(() => {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // ended with the folder's processes
    }
  });
  await until('the second start', () => starts().length > before, 10000);
  assert.equal(Number(starts().at(-1)[1]), k.port, 'the new start serves the same port');
  return Korvane.attach(k.folder, k.port);
}

module.exports = { texts, korvane, openPage, entry, checkbox, loads, noticeSays, search, listedNames, digits, startAgain };
