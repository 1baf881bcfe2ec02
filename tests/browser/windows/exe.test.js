// korvane.exe under wine, driven by the native chromium: the page loads, a
// search is answered from the cache file, one game is added, launched and
// stopped.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Korvane, shutDown, until, recordPosts } = require('../harness');
const { openPage, entry, checkbox, search, noticeSays } = require('../scenario');

after(shutDown);

const wine = process.env.KORVANE_WINE;
const exe = process.env.KORVANE_EXE;

test('korvane.exe under wine: search, add, launch and stop one game', { timeout: 240000, skip: !(wine && exe) && 'KORVANE_WINE and KORVANE_EXE name wine and korvane.exe' }, async (t) => {
  const k = await Korvane.start({ catalog: 'fixture', wine: { wine, exe } });
  t.after(() => k.stop());
  const page = await openPage(k);
  await search(page, 'speedrunners');
  const game = entry(page, 'SpeedRunners');
  assert.equal(await game.count(), 1);
  assert.match(await game.textContent(), /ID\u00a0: 259392830932254721/);

  const imports = recordPosts(page, 'catalog/import');
  await game.getByRole('button', { name: 'Ajouter' }).click();
  await noticeSays(page, 'Import terminé\u00a0: 1 ajouté, 0 déjà ajouté.');
  assert.deepEqual(imports.map((r) => r.body.games), [[{ id: '259392830932254721', exe: 'speedrunners.exe' }]]);
  assert.equal(page.dialogs.length, 0, 'adding one game asks nothing');
  const path = '259392830932254721/speedrunners.exe';
  assert.deepEqual((await k.state()).games.map((g) => g.path), [path]);
  assert.ok(k.dummyExists(path));

  await page.uncheck('#missing-only');
  await until('the game listed as added', async () => /Ajouté/.test(await entry(page, 'SpeedRunners').textContent().catch(() => '')));
  await checkbox(page, 'SpeedRunners').check();
  // The catalog's loads over: a launch asked for meanwhile would wait for nothing.
  await until('the page idle', () => page.evaluate(() => !catalogBusy && !catalogImportBusy && !catalogActionBusy));
  await page.click('#catalog-launch');
  await until('the launch answered', () => page.evaluate(() => !catalogActionBusy), 30000);
  await until('the game to run', async () => (await k.state()).running === 1, 20000).catch(async (error) => {
    throw new Error(`${error.message}; the page said: ${await page.textContent('#toast')}`);
  });
  await until('its dummy process', () => k.runningDummies().length === 1, 20000);
  await page.click('#catalog-stop');
  await until('the game to stop', async () => (await k.state()).running === 0, 20000);
  await until('its dummy process to end', () => k.runningDummies().length === 0, 20000);
});
