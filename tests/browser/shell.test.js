// The page's frame: start-up, languages, window registration, quitting and the
// keyboard.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, sleep, recordPosts } = require('./harness');
const { korvane, openPage, entry, search, noticeSays } = require('./scenario');
const { catalog, named, gamePath } = require('./catalog');

after(shutDown);

const subtitle = {
  fr: 'Gestion du catalogue Discord et des sessions · v2.3.3',
  en: 'Discord catalog and session manager · v2.3.3',
};
const cached = { fr: 'Catalogue synchronisé automatiquement', en: 'Catalog synced automatically' };
const quitConfirm = 'Quitter Korvane et arrêter les jeux qu’il a lancés\u00a0?';
const quitDone = 'Korvane est fermé. Tu peux fermer cet onglet.';
const operationFailed = 'Opération impossible. Consulte le journal de Korvane pour les détails.';

async function expectLanguage(page, lang) {
  await until(`the page in "${lang}"`, async () => (await page.textContent('[data-i="subtitle"]')) === subtitle[lang]);
  assert.equal(await page.getAttribute('html', 'lang'), lang);
  assert.equal(await page.inputValue('#language'), lang);
  await until(`the status line in "${lang}"`, async () => (await page.textContent('#catalog-status')) === cached[lang]);
}

const serverLanguage = async (k) => (await k.state()).language;
const storedLanguage = (page) => page.evaluate(() => localStorage.getItem('korvane_lang'));

test('starts in French, switches to English and back, keeping both choices', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await k.open();
  await expectLanguage(page, 'fr');
  assert.equal(await page.title(), 'KORVANE — Tessaly');
  assert.equal(await page.textContent('#refresh'), 'Actualiser');
  assert.equal(await page.textContent('#quit'), 'Quitter');

  for (const lang of ['en', 'fr']) {
    await page.selectOption('#language', lang);
    await expectLanguage(page, lang);
    assert.equal(await storedLanguage(page), lang);
    await until(`the server's language "${lang}"`, async () => (await serverLanguage(k)) === lang);
    assert.equal(k.config().language, lang);
  }
});

test('a page with English stored turns French when the server says so', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog, config: { profiles: [], aliases: {}, language: 'fr' } });
  // Hold the first state reply until the English drawing has been seen.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const page = await k.open({ lang: 'en', url: 'about:blank' });
  await page.route('**/api/state', async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(k.address);
  await until('the English drawing', async () => (await page.textContent('[data-i="subtitle"]')) === subtitle.en);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  release();
  await expectLanguage(page, 'fr');
  // The server's choice is applied, not stored in the browser.
  assert.equal(await storedLanguage(page), 'en');
  assert.equal(await serverLanguage(k), 'fr');
});

test('registers its window under the address id, or one of its own', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  for (const [url, expected] of [
    [k.address, (id) => id === k.windowId],
    [`http://127.0.0.1:${k.port}/`, (id) => /^web-\d+-[0-9a-z]+$/.test(id)],
  ]) {
    const page = await k.open({ url: 'about:blank' });
    const opens = recordPosts(page, 'ui-open');
    await page.goto(url);
    await until('the window registration', () => opens.length === 1);
    assert.ok(expected(opens[0].body.id), `registered as ${opens[0].body.id}`);
  }
});

test('quitting replaces the page with the closing note and ends the program', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await k.open();
  await expectLanguage(page, 'fr');
  page.answers.push(true);
  await page.click('#quit');
  await until('the closing note', async () => (await page.textContent('body')).trim() === quitDone);
  assert.equal(page.dialogs[0].message, quitConfirm);
  const end = await k.waitForExit(8000);
  assert.equal(end.code, 0);
  assert.match(k.log(), /Fermeture complète demandée : bouton Quitter/);
});

test('an end the page did not ask for shows the closing note in every open page', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  // One page under the window's own address, one opened on the plain address.
  const pages = [await k.open(), await k.open({ url: `http://127.0.0.1:${k.port}/` })];
  for (const page of pages) await expectLanguage(page, 'fr');
  process.kill(k.process.pid, 'SIGTERM');
  for (const page of pages) {
    await until('the closing note', async () => (await page.textContent('body')).trim() === quitDone);
    assert.equal(await page.textContent('h1'), quitDone);
  }
  const end = await k.waitForExit(8000);
  assert.equal(end.code, 0);
  assert.match(k.log(), /Fermeture complète demandée : signal SIGTERM reçu/);
});

test('a refused quit leaves the page as it was and says so', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await k.open();
  await expectLanguage(page, 'fr');
  page.allowConsole(/^Failed to load resource: the server responded with a status of 403/);
  await page.route('**/api/quit', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'Unauthorized\n' }));
  const before = await page.innerHTML('#catalog-view');
  page.answers.push(true);
  await page.click('#quit');
  await until('the failure notice', async () => (await page.textContent('#toast')).includes(operationFailed));
  assert.ok(await page.isVisible('#toast'));
  assert.ok(await page.isVisible('#quit'));
  assert.equal(await page.innerHTML('#catalog-view'), before);
  assert.equal(page.dialogs[0].message, quitConfirm);
  assert.equal(k.process.exitCode, null);
  assert.equal((await k.get('/health')).text.split('\n')[0], 'Korvane/v2.3.3');
});

test('"Fermer les fenêtres" ends the launched dummies and one started by hand', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const game = named.find((g) => g.name === 'Orbit Rush');
  const page = await openPage(k);
  await search(page, game.name);
  page.answers.push(true);
  await entry(page, game.name).getByRole('button', { name: 'Lancer' }).click();
  await until('the launched game', async () => (await k.state()).running === 1);
  await until('its dummy process', () => k.runningDummies().length === 1);
  // A runner copy in an application-id folder that this program never started.
  await k.startByHand('73000000000000001/x.exe', 'Copie manuelle');
  await until('both windows', () => k.hasWindow(game.name) && k.hasWindow('Copie manuelle'));
  assert.equal(k.runningDummies().length, 2);

  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/close-windows');
  page.answers.push(true);
  await page.click('#close-all');
  const result = await (await reply).json();
  assert.equal(page.dialogs.at(-1).message, 'Fermer toutes les fenêtres de jeux factices ouvertes sur cet ordinateur\u00a0?');
  assert.deepEqual([result.ok, result.message, result.details], [true, '2 fenêtre(s) de jeux factices fermée(s).', undefined]);
  // The page shows its own success text for this action, not the server's message.
  await noticeSays(page, 'Fenêtres de jeux factices fermées.');
  await until('the dummy processes to end', () => k.runningDummies().length === 0);
  assert.ok(!k.hasWindow(game.name) && !k.hasWindow('Copie manuelle'), 'no window is left');
  await until('nothing running', async () => (await k.state()).running === 0);
  await until('the active counter', async () => (await page.textContent('#active-count')).trim() === '0');
  assert.ok(k.dummyExists(gamePath(game)), 'closing deletes nothing');
});

test('at 800 px the catalog comes first and each view comes into sight when asked for', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [gamePath(named[0])] }], aliases: {} } });
  const page = await openPage(k, { width: 800, height: 700 });
  const top = (selector) => page.$eval(selector, (e) => e.getBoundingClientRect().top);
  assert.ok((await top('#views')) < (await top('.sidebar')), 'the views come before the lists panel');
  const inSight = (selector) =>
    page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return e.checkVisibility() && r.top >= 0 && r.bottom <= innerHeight;
    });
  const focused = () => page.evaluate(() => document.activeElement.id);

  await page.click('#advanced');
  await until('the tools heading in sight', () => inSight('#tools-title'));
  assert.ok(await inSight('#rebrand'));
  assert.equal(await focused(), 'tools-title');
  await page.click('#advanced-back');
  assert.ok(await page.isVisible('#catalog-view'));
  assert.equal(await focused(), 'tab-catalog');
  // Modifier on a card at the foot of the page brings the catalog back up.
  const edit = page.getByRole('button', { name: 'Modifier' });
  await edit.scrollIntoViewIfNeeded();
  assert.ok(!(await inSight('#tab-catalog')), 'the catalog tab is out of sight at the card');
  await edit.click();
  await noticeSays(page, 'Liste chargée\u00a0: Soir');
  await until('the catalog tab in sight', () => inSight('#tab-catalog'));
  assert.equal(await focused(), 'tab-catalog');
});

// Tabs through the page once round and says which shown, enabled controls
// were never focused, which showed no focus mark and which roles lack names.
// The catalog list and the lists panel are one Tab stop each, walked from Home
// with the right arrow.
async function keyboardFaults(page) {
  await page.evaluate(() => {
    if (document.activeElement) document.activeElement.blur();
    // A control's key is its id or its markup, less what moves while walking.
    window.keyOf = (e) => e.id || e.outerHTML.replace(/ (tabindex|data-walk)="-?\d+"/g, '').slice(0, 80);
  });
  const controls = 'button, input, select, textarea, a[href], summary';
  const shown = await page.$$eval(controls, (all) =>
    all
      // A tab not selected is reached with the arrows from the selected one, as tabs are.
      .filter((e) => !e.disabled && e.checkVisibility({ visibilityProperty: true }) && e.getAttribute('aria-selected') !== 'false')
      .map((e) => [keyOf(e), getComputedStyle(e).boxShadow]),
  );
  // A focus mark is an outline, or a shadow the control lacks without focus.
  const shadowAtRest = new Map(shown);
  const reached = new Set();
  const unmarked = new Set();
  const walked = new Set();
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const s = getComputedStyle(e);
      const group = e.closest('[data-fallback]');
      // Which element it is, to see when the arrow no longer moves.
      if (!e.dataset.walk) e.dataset.walk = String(document.querySelectorAll('[data-walk]').length + 1);
      return {
        key: keyOf(e),
        element: e.dataset.walk,
        group: group ? group.id : '',
        outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0,
        shadow: s.boxShadow,
      };
    });
  const book = (focus) => {
    reached.add(focus.key);
    if (!focus.outline && focus.shadow === shadowAtRest.get(focus.key)) unmarked.add(focus.key);
  };
  for (let i = 0; i < shown.length + 40; i++) {
    await page.keyboard.press('Tab');
    let focus = await focused();
    if (!focus) continue;
    book(focus);
    if (focus.group && !walked.has(focus.group)) {
      walked.add(focus.group);
      // From the first control of the group: its tab stop is the last one used.
      await page.keyboard.press('Home');
      focus = await focused();
      book(focus);
      for (let j = 0; j < shown.length; j++) {
        await page.keyboard.press('ArrowRight');
        const next = await focused();
        if (!next || next.group !== focus.group || next.element === focus.element) break;
        focus = next;
        book(focus);
      }
    }
  }
  const unnamed = [];
  for (const role of ['button', 'checkbox', 'combobox', 'textbox', 'link']) {
    const all = await page.getByRole(role).count();
    const named = await page.getByRole(role, { name: /\S/ }).count();
    if (named !== all) unnamed.push(`${all - named} ${role}`);
  }
  return {
    shown: shown.map(([key]) => key),
    missed: shown.map(([key]) => key).filter((key) => !reached.has(key)),
    unmarked: [...unmarked],
    unnamed,
  };
}

test('every control is reached with Tab, shows its focus and has a name', { timeout: 90000 }, async (t) => {
  // A list, a running game, a checked entry and the open manual section make
  // every control of the catalog view and the panel usable.
  const game = catalog.find((g) => g.name === 'Nimbus Fall');
  const gamePath = `${game.id}/${game.executables[0].name}`;
  const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [gamePath] }], aliases: {} } });
  await k.post('/api/catalog/import', { games: [{ id: game.id, exe: game.executables[0].name }] });
  await k.post('/api/launch', { paths: [gamePath] });
  const page = await k.open();
  await expectLanguage(page, 'fr');
  await page.uncheck('#missing-only');
  await until('the game in the list', async () => (await page.getByRole('checkbox', { name: game.name, exact: true }).count()) === 1);
  await page.getByRole('checkbox', { name: game.name, exact: true }).check();
  await page.click('summary');
  await until('the stop-all button', () => page.isEnabled('#catalog-stop-all'));

  const catalogView = await keyboardFaults(page);
  assert.ok(['manual-add', 'catalog-launch', 'catalog-import'].every((id) => catalogView.shown.includes(id)), 'the controls to reach are shown');
  await page.click('#advanced');
  const toolsView = await keyboardFaults(page);
  assert.ok(['rebrand', 'delete-unselected', 'advanced-back'].every((id) => toolsView.shown.includes(id)), 'the tools are shown');
  for (const [view, faults] of [['catalog', catalogView], ['tools', toolsView]]) {
    assert.deepEqual(faults.missed, [], `${view} view: controls never reached with Tab`);
    assert.deepEqual(faults.unmarked, [], `${view} view: controls without a visible focus mark`);
    assert.deepEqual(faults.unnamed, [], `${view} view: controls without an accessible name`);
  }
});

test('the state is fetched every 30 s while the page is visible, the catalog again after an hour', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await k.open({ url: 'about:blank' });
  await page.clock.install();
  const states = [];
  const posts = [];
  page.on('request', (r) => {
    const route = new URL(r.url()).pathname;
    if (route === '/api/state') states.push(route);
    else if (r.method() === 'POST' && route !== '/api/ui-open') posts.push(route);
  });
  await page.goto(k.address);
  await until('the first state and catalog page', async () =>
    states.length === 1 && (await page.textContent('#catalog-status')) === cached.fr);
  // A tick would ask at once; a short real wait shows it did not.
  const settled = () => sleep(400);
  const counts = () => [states.length, posts.filter((p) => p === '/api/catalog/search').length];

  await page.clock.runFor(29000);
  await settled();
  assert.deepEqual(counts(), [1, 1], 'before 30 s');
  await page.clock.runFor(1000);
  await until('the state at 30 s', () => states.length === 2);
  await settled();
  assert.deepEqual(counts(), [2, 1], 'at 30 s: the state only');

  // Hidden, an hour of ticks asks nothing.
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
  await page.clock.runFor(3600000);
  await settled();
  assert.deepEqual(counts(), [2, 1], 'while hidden');

  // Visible again, the next tick brings the state and, an hour on, the catalog page.
  await page.evaluate(() => delete document.visibilityState);
  await page.clock.runFor(30000);
  await until('the state and the catalog', () => counts().join() === '3,2');
  await settled();
  assert.deepEqual(counts(), [3, 2]);
  assert.ok(posts.every((p) => p === '/api/catalog/search'), `the timer asked only to read: ${posts}`);
});
