// Keyboard users keep their place: redraws and finished runs leave the focus
// where it was, the sticky header never hides it, the catalog list is one Tab
// stop walked with arrows, and a narrow window is tabbed through top to bottom.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, loads, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// The focused control: its text or label, the entry or card it belongs to, its id.
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const item = e.closest('[data-key]');
    const items = item ? [...item.parentElement.querySelectorAll('[data-key]')] : [];
    return {
      id: e.id,
      label: e.getAttribute('aria-label') || e.textContent.trim(),
      item: item ? item.querySelector('.entry-name, .profile-name').textContent : '',
      index: items.indexOf(item),
    };
  });
}

test('redraws keep the focus on the same control, or the one that took its place', { timeout: 90000 }, async (t) => {
  const lists = [{ name: 'Un', paths: [gamePath(named[0])] }, { name: 'Deux', paths: [gamePath(named[1])] }];
  const k = await korvane(t, { catalog, config: { profiles: lists, aliases: {} } });
  const page = await openPage(k);

  // The periodic state redraw.
  const cards = await page.$$eval('#profiles .profile-name', (all) => all.map((e) => e.textContent));
  await page.locator('#profiles > *').filter({ hasText: 'Deux' }).getByRole('button', { name: 'Modifier' }).focus();
  const states = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
  await page.evaluate(() => tick());
  await states;
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  assert.deepEqual(await focused(page), { id: '', label: 'Modifier Deux', item: 'Deux', index: cards.indexOf('Deux') });
  await page.keyboard.press('Tab');
  const next = await focused(page);
  assert.ok(next && next.item === '', `Tab after the cards goes on past them: ${JSON.stringify(next)}`);

  // A catalog reload, then an entry's Ajouter whose entry leaves the list.
  const names = await page.$$eval('#catalog-list .entry-name', (all) => all.map((e) => e.textContent));
  await page.locator('#catalog-list .pick').nth(4).focus();
  await loads(page, () => page.evaluate(() => loadCatalog(false)));
  assert.deepEqual(await focused(page), { id: '', label: names[4], item: names[4], index: 4 });
  await page.locator('#catalog-list [data-act="add"]').nth(4).focus();
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Import terminé\u00a0: 1 ajouté, 0 déjà ajouté.');
  await until('the list without the added game', async () => !(await page.textContent('#catalog-list')).includes(names[4]));
  assert.deepEqual(await focused(page), { id: '', label: `Ajouter ${names[5]}`, item: names[5], index: 4 });
});

test('a finished run gives the focus back to the control that started it', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  const [a, b] = named;
  await entry(page, a.name).getByRole('checkbox').check();
  await entry(page, b.name).getByRole('checkbox').check();

  // An import.
  await page.focus('#catalog-import');
  page.answers.push(true);
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Import terminé\u00a0: 2 ajoutés, 0 déjà ajouté.');
  await until('the focus back', async () => (await focused(page))?.id === 'catalog-import');

  // Arrêter mes lancements, gone with the running games once nothing runs:
  // the next control after it (the catalog's tab) takes the focus.
  assert.equal((await k.post('/api/launch', { paths: [a, b].map((g) => gamePath(g)) })).ok, true);
  await until('the stop-all button', () => page.evaluate(() => getState()).then(() => page.isEnabled('#catalog-stop-all')));
  await page.focus('#catalog-stop-all');
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Arrêt demandé pour tous tes lancements.');
  await until('nothing running', async () => (await page.textContent('#active-count')).trim() === '0');
  await until('the button off', () => page.isDisabled('#catalog-stop-all'));
  await until('the focus on the next control', async () => (await focused(page))?.id === 'tab-catalog');

  // A deletion in the tools view: the two games ticked in the catalog.
  await page.click('#advanced');
  await page.focus('#delete-selected');
  page.answers.push('SUPPRIMER');
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Nettoyage\u00a0: 2 supprimés, 0 conservé.');
  await until('the focus back', async () => (await focused(page))?.id === 'delete-selected');
});

test('Shift+Tab never leaves the focus under the sticky header', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k, { width: 1024, height: 768 });
  await page.click('summary');
  await page.focus('#manual-add');
  const hidden = [];
  // Back up to the header.
  for (let i = 0; i < 300; i++) {
    await page.keyboard.press('Shift+Tab');
    const place = await page.evaluate(() => {
      const e = document.activeElement;
      const header = document.querySelector('.top');
      if (!e || e === document.body) return null;
      if (header.contains(e)) return 'header';
      const r = e.getBoundingClientRect();
      return { what: e.id || e.textContent.trim().slice(0, 30), top: r.top, below: header.getBoundingClientRect().bottom };
    });
    if (place === 'header') break;
    if (place && place.top < place.below - 1) hidden.push(`${place.what} at ${place.top} (header ends at ${place.below})`);
  }
  assert.deepEqual(hidden, []);
});

test('the catalog list is one Tab stop: from its first entry to its actions in a few keys', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  // Ticked, so that the import button takes the focus.
  await page.locator('#catalog-list .pick').first().focus();
  await page.keyboard.press('Space');
  let presses = 0;
  while ((await focused(page))?.id !== 'catalog-import' && presses < 300) {
    await page.keyboard.press('Tab');
    presses += 1;
  }
  t.diagnostic(`Tab presses from the first check box to "Ajouter les jeux sélectionnés": ${presses}`);
  assert.ok(presses <= 4, `${presses} presses`);

  // Arrows walk the list; Space ticks, Enter adds.
  await page.locator('#catalog-list .pick').first().focus();
  await page.keyboard.press('ArrowDown');
  const names = await page.$$eval('#catalog-list .entry-name', (all) => all.map((e) => e.textContent));
  assert.deepEqual(await focused(page), { id: '', label: names[1], item: names[1], index: 1 });
  await page.keyboard.press('ArrowRight');
  assert.equal((await focused(page)).label, `Lancer ${names[1]}`);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  assert.equal(await page.textContent('#catalog-selected-label'), '2 jeux sélectionnés');
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Import terminé\u00a0: 1 ajouté, 0 déjà ajouté.');
});

test('from the search box to a launched game with the keyboard alone', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const game = named.find((g) => g.name === 'Quartz Harbor');
  assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await page.focus('#catalog-query');
  let presses = 0;
  const press = async (key) => {
    await page.keyboard.press(key);
    presses += 1;
  };
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/catalog/search');
  for (const letter of 'quartz') await press(letter);
  await reply;
  await until('the result', async () => (await page.$$eval('#catalog-list .entry-name', (all) => all.map((e) => e.textContent))).join() === game.name);
  await press('ArrowDown');
  await press('ArrowRight');
  assert.equal((await focused(page)).label, `Lancer ${game.name}`);
  await press('Enter');
  await until('the game to run', async () => (await k.state()).running === 1);
  t.diagnostic(`key presses from the search box to a launched game: ${presses}`);
  assert.equal(presses, 9);
});

for (const [width, height] of [[800, 900], [420, 800]]) {
  test(`at ${width} px the Tab order follows the page from top to bottom`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [] }], aliases: {} } });
    const page = await openPage(k, { width, height });
    await page.focus('#language');
    const order = [];
    for (let i = 0; i < 40; i++) {
      if (i > 0) await page.keyboard.press('Tab');
      const at = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        // The selection bar stays at the bottom of the window, out of the page's flow.
        if (e.closest('#selection-bar')) return null;
        const r = e.getBoundingClientRect();
        return { what: e.id || e.textContent.trim().slice(0, 30), top: Math.round(r.top + scrollY) };
      });
      // Once round the page is enough.
      if (at && order.length && at.what === order[0].what) break;
      if (at) order.push(at);
    }
    assert.ok(order.some((at) => at.what === 'save-list'), 'the lists panel is reached');
    const backwards = order.filter((at, i) => i > 0 && at.top < order[i - 1].top - 8);
    assert.deepEqual(backwards, [], `Tab goes back up the page: ${JSON.stringify(order)}`);
  });
}
