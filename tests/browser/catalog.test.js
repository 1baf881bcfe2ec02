// The catalog browser: searching, paging, the two filters and bulk selection.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, sleep, recordPosts } = require('./harness');
const { catalog, tessera, linuxOnly, gamePath } = require('./catalog');
const { texts, korvane, openPage, entry, checkbox, loads, noticeSays, search, listedNames, digits } = require('./scenario');

after(shutDown);

test('typing a search sends one request, after the pause, from the first page', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  // Leave the first page so that the reset to offset 0 shows.
  await loads(page, () => page.click('#catalog-next'), (b) => b.offset === 60);
  const searches = recordPosts(page, 'catalog/search');
  await page.locator('#catalog-query').pressSequentially('orbi', { delay: 60 });
  await page.keyboard.press('t');
  const typed = Date.now();
  await until('the search request', () => searches.length > 0);
  // Later letters never bring a second request.
  await sleep(1000);
  assert.equal(searches.length, 1, 'one search for five letters');
  assert.equal(searches[0].body.query, 'orbit');
  assert.equal(searches[0].body.offset, 0);
  assert.ok(searches[0].at - typed >= 300, `sent ${searches[0].at - typed} ms after the last letter`);
  await until('the results', async () => (await listedNames(page)).join() === 'Orbit Rush,Final Orbit');
});

test('pages through the matches with the page label and the two buttons', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await search(page, 'tessera');
  const label = () => page.textContent('#catalog-page-label');
  assert.equal(await label(), 'Page 1 sur 5');
  assert.ok(await page.isDisabled('#catalog-prev'));
  assert.match(await page.textContent('#catalog-total'), /^250 jeux disponibles · dernière mise à jour\u00a0: .+\d/);

  for (const offset of [60, 120, 180, 240]) {
    await loads(page, () => page.click('#catalog-next'), (b) => b.offset === offset);
  }
  assert.equal(await label(), 'Page 5 sur 5');
  assert.ok(await page.isDisabled('#catalog-next'));
  assert.ok(await page.isEnabled('#catalog-prev'));
  assert.deepEqual(await listedNames(page), tessera.slice(240).map((g) => g.name));

  await loads(page, () => page.click('#catalog-prev'), (b) => b.offset === 180);
  assert.equal(await label(), 'Page 4 sur 5');
  assert.equal((await listedNames(page))[0], 'Tessera 181');
});

test('the two filters show games without executables and games already added', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const added = tessera[0];
  assert.equal((await k.post('/api/catalog/import', { games: [{ id: added.id, exe: added.executables[0].name }] })).ok, true);
  const page = await openPage(k);
  assert.ok(await page.isChecked('#win-only'));
  assert.ok(await page.isChecked('#missing-only'));
  await search(page, 'tessera');
  assert.match(await page.textContent('#catalog-total'), /^249 jeux/);
  assert.equal(await checkbox(page, added.name).count(), 0);

  // A filter change starts again from the first page.
  await loads(page, () => page.click('#catalog-next'), (b) => b.offset === 60);
  let body = await loads(page, () => page.uncheck('#missing-only'));
  assert.deepEqual([body.offset, body.onlyMissing, body.windowsOnly], [0, false, true]);
  assert.match(await page.textContent('#catalog-total'), /^250 jeux/);
  await until('the added game', async () => (await entry(page, added.name).count()) === 1);
  assert.match(await entry(page, added.name).textContent(), new RegExp(texts.installed));
  assert.doesNotMatch(await entry(page, tessera[1].name).textContent(), new RegExp(texts.installed));

  body = await loads(page, () => page.uncheck('#win-only'));
  assert.equal(body.windowsOnly, false);
  assert.match(await page.textContent('#catalog-total'), /^255 jeux/);
  await search(page, 'tessera linux');
  const linux = entry(page, linuxOnly[0].name);
  assert.ok(await checkbox(page, linuxOnly[0].name).isDisabled());
  assert.match(await linux.textContent(), new RegExp(texts.noExe));
  assert.ok(await linux.getByRole('button', { name: 'Lancer' }).isDisabled());
  assert.ok(await linux.getByRole('button', { name: 'Ajouter' }).isDisabled());
  assert.equal((await k.state()).games.length, 1, 'browsing changed nothing on the server');
  assert.ok(k.dummyExists(gamePath(added)));
});

// Bulk selection reads the recorded catalog (thousands of games): a full scan
// takes several requests of 1000.
test('bulk: 100 in alphabetical order stops after the first reply', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog: 'fixture' });
  const page = await openPage(k);
  const scans = recordPosts(page, 'catalog/search');
  await page.selectOption('#catalog-count', { label: '100' });
  await page.selectOption('#catalog-order', { label: 'Alphabétique' });
  await page.click('#catalog-pick');
  await noticeSays(page, '100 jeux cochés dans le catalogue.');
  assert.equal(await page.textContent('#catalog-selected-label'), '100 jeux sélectionnés');
  assert.equal(digits(await page.textContent('#selected-count')), 100);
  const bulk = scans.filter((s) => s.body.limit === 1000);
  assert.equal(bulk.length, 1, 'one reply of up to 1000 entries holds the first 100');
  assert.equal(bulk[0].body.offset, 0);

  // The first 100 matches in the server's order are the ones checked.
  const first = (await k.post('/api/catalog/search', { query: '', offset: 0, limit: 120, windowsOnly: true, onlyMissing: true })).state.games;
  const checkedOn = async () =>
    page.$$eval('#catalog-list input[type=checkbox]', (all) => all.map((b) => b.checked));
  assert.deepEqual(await listedNames(page), first.slice(0, 60).map((g) => g.name));
  assert.ok((await checkedOn()).every(Boolean));
  await loads(page, () => page.click('#catalog-next'), (b) => b.offset === 60);
  assert.deepEqual(await listedNames(page), first.slice(60, 120).map((g) => g.name));
  assert.deepEqual(await checkedOn(), first.slice(60, 120).map((_, i) => i < 40));
});

test('bulk: "Tout" in random order selects every eligible match', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog: 'fixture' });
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#win-only'));
  const whole = (await k.post('/api/catalog/search', { query: '', limit: 1, windowsOnly: false, onlyMissing: true })).state;
  assert.ok(whole.total > 3000 && whole.windowsCount < whole.total, 'the catalog has games without executables');
  const scans = recordPosts(page, 'catalog/search');
  await page.selectOption('#catalog-count', { label: 'Tout' });
  await page.selectOption('#catalog-order', { label: 'Aléatoire' });
  await page.click('#catalog-pick');
  await until('the bulk selection', async () => /cochés dans le catalogue/.test(await page.textContent('#toast')), 30000);
  assert.equal(digits(await page.textContent('#toast')), whole.windowsCount);
  assert.equal(digits(await page.textContent('#catalog-selected-label')), whole.windowsCount);
  const bulk = scans.filter((s) => s.body.limit === 1000);
  assert.deepEqual(bulk.map((s) => s.body.offset), Array.from({ length: Math.ceil(whole.total / 1000) }, (_, i) => i * 1000));
  // On the page on display every entry is checked; a game without executable,
  // searched for by name, is not.
  const boxes = await page.$$eval('#catalog-list input[type=checkbox]', (all) => all.map((b) => b.checked));
  assert.ok(boxes.length === 60 && boxes.every(Boolean));
  const all = (await k.post('/api/catalog/search', { query: '', limit: 10000, windowsOnly: false })).state.games;
  const bare = all.find((g) => g.executables.length === 0 && all.filter((o) => o.name === g.name).length === 1);
  await search(page, bare.name);
  assert.ok(await checkbox(page, bare.name).isDisabled());
  assert.ok(!(await checkbox(page, bare.name).isChecked()));
});

test('a name with markup shows as text in its entry', { timeout: 60000 }, async (t) => {
  const name = `<b>Gras</b> & <img src="x"> "Quote" l'<i>ombre</i>`;
  const game = {
    id: '74000000000000001',
    name,
    aliases: [],
    executables: [{ is_launcher: false, name: 'gras/gras.exe', os: 'win32' }],
    hook: true,
    overlay: false,
  };
  const k = await korvane(t, { catalog: [game, ...catalog.slice(0, 3)] });
  const page = await openPage(k);
  // Found by its check box's accessible name, which is the name itself.
  const item = entry(page, name);
  assert.equal(await item.count(), 1);
  assert.equal(await item.locator('.entry-name').textContent(), name);
  assert.match(await item.textContent(), /ID\u00a0: 74000000000000001/);
  assert.equal(await page.locator('#catalog-list b, #catalog-list i, #catalog-list img').count(), 0);
  assert.equal(await page.locator('#catalog-list input[type=checkbox]').count(), 4);
});
