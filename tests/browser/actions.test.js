// Catalog actions: importing a selection in batches, launching it (creating the
// missing dummies first), stopping it and stopping everything.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, recordPosts } = require('./harness');
const { catalog, tessera, named, gamePath } = require('./catalog');
const { texts, korvane, openPage, entry, checkbox, loads, noticeSays, search, listedNames } = require('./scenario');

after(shutDown);

const byName = (name) => catalog.find((g) => g.name === name);
const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// Selects every "Tessera" game with an executable (250) in bulk.
async function selectTessera(page) {
  await search(page, 'tessera');
  await page.selectOption('#catalog-count', { label: 'Tout' });
  await page.selectOption('#catalog-order', { label: 'Alphabétique' });
  await page.click('#catalog-pick');
  await noticeSays(page, '250 jeux cochés dans le catalogue.');
}

test('importing 250 games sends 100, 100 and 50, then lists them as added', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await selectTessera(page);
  const imports = recordPosts(page, 'catalog/import');
  const reload = loads(page, async () => {}, (b) => b.offset === 0 && b.query === 'tessera');
  page.answers.push(true);
  await page.click('#catalog-import');
  await noticeSays(page, 'Import terminé\u00a0: 250 ajoutés, 0 déjà ajouté.');
  await reload;
  // The question names the first ten games it is about.
  assert.equal(page.dialogs[0].message, 'Créer les fichiers pour 250 jeux sélectionnés\u00a0? Aucune fenêtre ne sera lancée.\n\n' +
    tessera.slice(0, 10).map((g) => g.name).join(', ') + ' et 240 de plus');
  assert.deepEqual(imports.map((r) => r.body.games.length), [100, 100, 50]);
  assert.deepEqual(imports.flatMap((r) => r.body.games), tessera.map(choice));

  const state = await k.state();
  assert.equal(state.games.length, 250);
  assert.ok(tessera.every((g) => k.dummyExists(gamePath(g))));
  assert.equal(await page.textContent('#catalog-page-label'), 'Page 1 sur 5');
  const first = await listedNames(page);
  assert.equal(first.length, 60);
  for (const name of first) assert.match(await entry(page, name).textContent(), new RegExp(texts.installed), name);
  // The selection stays, ready to launch.
  assert.equal(await page.textContent('#catalog-selected-label'), '250 jeux sélectionnés');
  await loads(page, () => page.check('#missing-only'));
  assert.equal(await page.textContent('#catalog-list'), texts.empty);
});

test('interrupting an import after its first slice reports 100', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await selectTessera(page);
  // Hold the first slice until the interruption has been asked for.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let slices = 0;
  await page.route('**/api/catalog/import', async (route) => {
    if (++slices === 1) await held;
    await route.continue();
  });
  page.answers.push(true);
  await page.click('#catalog-import');
  await until('the first slice', () => slices === 1);
  assert.ok(await page.isVisible('#catalog-progress-wrap'));
  await page.click('#catalog-cancel');
  release();
  await noticeSays(page, 'Import interrompu après 100 jeux.');
  assert.equal(slices, 1);
  assert.equal((await k.state()).games.length, 100);
  await until('the progress area to go', async () => !(await page.isVisible('#catalog-progress-wrap')));
});

test('launching a selection asks to create its two missing dummies, then starts all; stopping ends them', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const present = [byName('Quartz Harbor'), byName('Aurora Lantern')];
  const missing = [byName('Orbit Rush'), byName('Final Orbit')];
  assert.equal((await k.post('/api/catalog/import', { games: present.map(choice) })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  for (const g of [...present, ...missing]) await checkbox(page, g.name).check();
  const imports = recordPosts(page, 'catalog/import');
  const launches = recordPosts(page, 'launch');
  const createMessage =
    '2 jeux de ta sélection ne sont pas encore ajoutés. Créer leurs exécutables factices avant de continuer\u00a0? Aucun vrai jeu ne sera téléchargé.\n\n' +
    missing.map((g) => g.name).join(', ');

  // Declined: nothing is created, nothing starts.
  page.answers.push(false);
  await page.click('#catalog-launch');
  await until('the question', () => page.dialogs.length === 1);
  assert.equal(page.dialogs[0].message, createMessage);
  await until('the launch button to come back', () => page.isEnabled('#catalog-launch'));
  assert.deepEqual([imports.length, launches.length], [0, 0]);
  assert.equal((await k.state()).games.length, 2);

  page.answers.push(true);
  await page.click('#catalog-launch');
  await until('the launch request', () => launches.length === 1);
  assert.equal(page.dialogs[1].message, createMessage);
  assert.deepEqual(imports.map((r) => r.body.games), [missing.map(choice)]);
  const all = [...present, ...missing].map((g) => gamePath(g));
  assert.deepEqual([...launches[0].body.paths].sort(), [...all].sort());
  await noticeSays(page, '4 jeu(x) lancé(s)');
  await until('four running games', async () => (await k.state()).running === 4);
  await until('four dummy processes', () => k.runningDummies().length === 4);
  await until('their windows, titled with the games', () => [...present, ...missing].every((g) => k.hasWindow(g.name)));
  await until('the active counter', async () => (await page.textContent('#active-count')).trim() === '4');

  const stops = recordPosts(page, 'stop');
  await page.click('#catalog-stop');
  await until('the stop request', () => stops.length === 1);
  assert.deepEqual([...stops[0].body.paths].sort(), [...all].sort());
  await until('no running game', async () => (await k.state()).running === 0);
  await until('the dummy processes to end', () => k.runningDummies().length === 0);
  assert.ok(!k.hasWindow(present[0].name), 'no window outlives its dummy');
  // The page's own refresh after the stop already shows the end.
  await until('the active counter', async () => (await page.textContent('#active-count')).trim() === '0');
  assert.ok(await page.isDisabled('#catalog-stop-all'));
});

test('"Arrêter mes lancements" stops every game this program started', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: named.map(choice) })).ok, true);
  const paths = (await k.state()).games.map((g) => g.path);
  assert.equal((await k.post('/api/launch', { paths })).ok, true);
  await until('the dummies to run', () => k.runningDummies().length === named.length);
  const page = await openPage(k);
  await until('the stop-all button', () => page.isEnabled('#catalog-stop-all'));
  const stops = recordPosts(page, 'stop-all');
  await page.click('#catalog-stop-all');
  await until('the stop-all request', () => stops.length === 1);
  await until('no running game', async () => (await k.state()).running === 0);
  await until('the dummy processes to end', () => k.runningDummies().length === 0);
  // The button is off while its request runs, and stays off once nothing runs.
  await until('the active counter', async () => (await page.textContent('#active-count')).trim() === '0');
  await until('the button to turn off', () => page.isDisabled('#catalog-stop-all'));
  assert.equal((await k.state()).games.length, named.length, 'stopping deletes nothing');
});
