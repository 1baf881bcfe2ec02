// What the user acts on is what the screen shows: the selection bar lists every
// selected game whatever the filter shows, and launching, saving and deleting
// act on exactly those; a game is stopped, renamed and deleted where it stands;
// the bar keeps the main action in sight without covering the focus.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, recordPosts } = require('./harness');
const { catalog, tessera, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, checkbox, loads, noticeSays, search, digits } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// The names the selection panel lists, in its order.
function panelNames(page) {
  return page.$$eval('#selection-list [data-key]', (rows) => rows.map((r) => r.getAttribute('aria-label')));
}

test('the selection stays listed after an import hides it, and the launch starts exactly what is listed', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await search(page, 'tessera 00');
  const five = tessera.slice(0, 5);
  for (const g of five) await checkbox(page, g.name).check();
  page.answers.push(true);
  await page.click('#catalog-import');
  await noticeSays(page, 'Import terminé');
  // "Jeux non ajoutés" now leaves them out of the list, not out of sight.
  await until('the list without them', async () => (await page.locator('#catalog-list .pick:checked').count()) === 0);
  assert.equal(await page.textContent('#catalog-selected-label'), '5 jeux sélectionnés');
  assert.deepEqual(await panelNames(page), five.map((g) => g.name));
  assert.match(page.dialogs[0].message, new RegExp(five.map((g) => g.name).join(', ')));

  // Removed from the panel, one game is no longer launched.
  await page.getByRole('button', { name: `Retirer ${five[2].name} de la sélection` }).click();
  assert.equal(await page.textContent('#catalog-selected-label'), '4 jeux sélectionnés');
  const launches = recordPosts(page, 'launch');
  await page.click('#catalog-launch');
  await until('the launch', () => launches.length === 1);
  const listed = five.filter((g, i) => i !== 2);
  assert.deepEqual([...launches[0].body.paths].sort(), listed.map((g) => gamePath(g)).sort());
  await until('four running', async () => (await k.state()).running === 4);

  // "Tout décocher" in the bar empties it; the launch is then out of reach.
  await page.click('#selection-clear');
  assert.equal(await page.textContent('#catalog-selected-label'), '0 jeu sélectionné');
  assert.deepEqual(await panelNames(page), []);
  assert.ok(await page.isHidden('#catalog-launch'));
});

test('a list saved from the selection holds what the panel listed, earlier hidden picks included and said', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await search(page, 'orbit');
  await checkbox(page, 'Orbit Rush').check();
  await search(page, 'quartz');
  await checkbox(page, 'Quartz Harbor').check();
  // The first pick is out of the list on display, but in the panel.
  assert.equal(await checkbox(page, 'Orbit Rush').count(), 0);
  assert.deepEqual(await panelNames(page), ['Orbit Rush', 'Quartz Harbor']);
  await page.fill('#profile-name', 'Deux');
  page.answers.push(true);
  await page.click('#save-list');
  await noticeSays(page, 'Liste enregistrée.');
  assert.match(page.dialogs[0].message, /Orbit Rush, Quartz Harbor$/);
  const saved = (await k.state()).profiles.find((p) => p.name === 'Deux');
  assert.deepEqual([...saved.paths].sort(), ['Orbit Rush', 'Quartz Harbor'].map((n) => gamePath(named.find((g) => g.name === n))).sort());
});

test('the clean-up buttons count what is ticked on screen, and a game is deleted from its own entry', { timeout: 90000 }, async (t) => {
  const games = named.slice(0, 5);
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: games.map(choice) })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await search(page, 'orbit rush');
  await checkbox(page, 'Orbit Rush').check();
  await page.click('#advanced');
  assert.equal(await page.textContent('#delete-selected'), 'Supprimer les jeux cochés (1)');
  assert.equal(await page.textContent('#delete-unselected'), 'Supprimer les jeux non cochés (4)');

  // The one ticked game goes, and only it.
  page.answers.push('SUPPRIMER');
  await page.click('#delete-selected');
  await noticeSays(page, 'Nettoyage\u00a0: 1 supprimé');
  assert.match(page.dialogs[0].message, /1 exécutable factice coché[\s\S]*\n\nOrbit Rush$/);
  assert.ok(!k.dummyExists(gamePath(games[0])));
  assert.ok(games.slice(1).every((g) => k.dummyExists(gamePath(g))));

  // One more from its entry: one question naming it. The first notice goes,
  // so that the second is told apart.
  await page.evaluate(() => {
    hideToast();
    document.getElementById('toast').textContent = '';
  });
  await page.click('#advanced-back');
  await search(page, 'quartz');
  page.answers.push(true);
  await entry(page, 'Quartz Harbor').locator('[data-act="delete"]').click();
  await noticeSays(page, 'Nettoyage\u00a0: 1 supprimé');
  assert.match(page.dialogs[1].message, /«\u00a0Quartz Harbor\u00a0»/);
  assert.ok(!k.dummyExists(gamePath(games[3])));
  assert.equal((await k.state()).games.length, 3);
  // No longer added: the entry offers Ajouter again.
  await until('the entry redrawn', async () => (await entry(page, 'Quartz Harbor').locator('[data-act="add"]').count()) === 1);
});

test('an added game is renamed from its entry; a refusal is said at the field', { timeout: 60000 }, async (t) => {
  const game = named[3];
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await search(page, 'quartz');
  await entry(page, game.name).locator('[data-act="rename"]').click();
  const field = entry(page, game.name).locator('.rename-field');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'rename-field');

  // Too long for the server: its own words, at the field, which keeps the text.
  await field.fill('x'.repeat(81));
  await page.keyboard.press('Enter');
  await until('the refusal', async () => (await entry(page, game.name).locator('.field-error').textContent()) === 'Nom trop long.');
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  assert.equal(await field.inputValue(), 'x'.repeat(81));

  await field.fill('Port de quartz');
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Nom modifié.');
  await until('the name shown', async () => (await entry(page, game.name).textContent()).includes('Nom affiché\u00a0: Port de quartz'));
  assert.equal((await k.state()).games[0].name, 'Port de quartz');
  assert.match(await page.evaluate(() => document.activeElement.getAttribute('data-act')), /^rename$/);
});

test('the tabs are one Tab stop switched with the arrows, each with its panel', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k, { lang: 'en' });
  await page.focus('#tab-catalog');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-tools');
  assert.ok(await page.isVisible('#advanced-view'));
  const roles = await page.$$eval('[role=tab]', (tabs) => tabs.map((tab) => [tab.id, tab.getAttribute('aria-selected'),
    document.getElementById(tab.getAttribute('aria-controls')).getAttribute('role')]));
  assert.deepEqual(roles, [['tab-catalog', 'false', 'tabpanel'], ['tab-tools', 'true', 'tabpanel']]);
  await page.keyboard.press('Home');
  assert.ok(await page.isVisible('#catalog-view'));
  // Every visible word follows the language.
  assert.equal(await page.locator('#catalog-count option[value=all]').textContent(), 'All');
  assert.equal(await page.getAttribute('#catalog-order', 'aria-label'), 'Selection order');
});

for (const [width, height] of [[1420, 920], [1024, 768], [420, 800]]) {
  test(`at ${width}×${height} the selection, its duration and Démarrer stay in sight and cover no focused control`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog });
    const page = await openPage(k, { width, height });
    await page.locator('#catalog-list .pick').nth(0).check();
    await page.locator('#catalog-list .pick').nth(1).check();
    for (const y of [0, 600, 100000]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      for (const id of ['catalog-selected-label', 'launch-duration', 'catalog-launch']) {
        const box = await page.locator(`#${id}`).boundingBox();
        assert.ok(box && box.y >= 0 && box.y + box.height <= height, `${id} out of sight at scroll ${y}: ${JSON.stringify(box)}`);
      }
    }
    // Tab through the page: no control takes the focus under the bar.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.focus('#language');
    const covered = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const hit = await page.evaluate(() => {
        const e = document.activeElement;
        const bar = document.getElementById('selection-bar');
        if (!e || e === document.body || bar.contains(e)) return null;
        const r = e.getBoundingClientRect();
        const top = bar.getBoundingClientRect().top;
        return r.bottom > top + 1 ? `${e.id || e.className} ends at ${Math.round(r.bottom)}, the bar starts at ${Math.round(top)}` : null;
      });
      if (hit) covered.push(hit);
    }
    assert.deepEqual(covered, []);
    assert.equal(digits(await page.textContent('#catalog-selected-label')), 2);
  });
}
