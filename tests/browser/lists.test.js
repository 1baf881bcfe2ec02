// The lists panel: saving a selection as a list, editing, launching and
// deleting it, and a list whose dummy is gone.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { shutDown, until, recordPosts } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, checkbox, loads, noticeSays } = require('./scenario');

after(shutDown);

const byName = (name) => catalog.find((g) => g.name === name);
const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const sorted = (list) => [...list].sort();

function card(page, name) {
  return page.locator('#profiles > *').filter({ hasText: name });
}

async function serverLists(k) {
  return (await k.state()).profiles;
}

test('saves the selection as a list, edits it, launches it and deletes it', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const [quartz, aurora, nimbus] = ['Quartz Harbor', 'Aurora Lantern', 'Nimbus Fall'].map(byName);
  assert.equal((await k.post('/api/catalog/import', { games: [quartz, aurora, nimbus].map(choice) })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await checkbox(page, quartz.name).check();
  await checkbox(page, aurora.name).check();

  // No name: nothing is saved and the field gets the focus.
  await page.click('#save-list');
  await noticeSays(page, 'Saisis un nom pour la liste.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'profile-name');
  assert.deepEqual(await serverLists(k), []);

  await page.fill('#profile-name', 'Soirée <b>calme</b>');
  await page.click('#save-list');
  await until('the saved list', async () => (await serverLists(k)).length === 1);
  let [list] = await serverLists(k);
  assert.equal(list.name, 'Soirée <b>calme</b>');
  assert.deepEqual(sorted(list.paths), sorted([gamePath(quartz), gamePath(aurora)]));
  assert.deepEqual(k.config().profiles, [list]);
  await until('the card', async () => (await card(page, list.name).count()) === 1);
  // Names are shown as text, never as markup.
  assert.equal(await card(page, list.name).locator('b').count(), 0);
  assert.match(await card(page, list.name).textContent(), /(^|\D)2 ajoutés/);

  // Editing loads the list's games back into the catalog selection.
  await page.click('#catalog-clear');
  await page.fill('#profile-name', '');
  await card(page, list.name).getByRole('button', { name: 'Modifier' }).click();
  await noticeSays(page, 'Liste chargée\u00a0: Soirée <b>calme</b>');
  assert.equal(await page.inputValue('#profile-name'), list.name);
  await until('the list reloaded into the selection', async () => (await page.textContent('#catalog-selected-label')) === '2 jeux sélectionnés');
  assert.ok(await checkbox(page, quartz.name).isChecked());
  assert.ok(await checkbox(page, aurora.name).isChecked());
  assert.ok(!(await checkbox(page, nimbus.name).isChecked()));
  await checkbox(page, nimbus.name).check();
  await page.click('#save-list');
  await until('the list with three games', async () => (await serverLists(k))[0].paths.length === 3);
  [list] = await serverLists(k);
  assert.equal((await serverLists(k)).length, 1, 'saving under the same name replaces the list');
  assert.deepEqual(sorted(list.paths), sorted([quartz, aurora, nimbus].map((g) => gamePath(g))));

  const launches = recordPosts(page, 'launch');
  await card(page, list.name).getByRole('button', { name: 'Lancer' }).click();
  await until('the launch', () => launches.length === 1);
  assert.deepEqual(sorted(launches[0].body.paths), sorted(list.paths));
  await until('three running games', async () => (await k.state()).running === 3);
  await until('three dummy processes', () => k.runningDummies().length === 3);

  page.answers.push(true);
  await card(page, list.name).getByRole('button', { name: 'Supprimer' }).click();
  await until('the list to go', async () => (await serverLists(k)).length === 0);
  assert.equal(page.dialogs.at(-1).message, 'Supprimer la liste «\u00a0Soirée <b>calme</b>\u00a0»\u00a0?');
  await until('the card to go', async () => (await card(page, list.name).count()) === 0);
  assert.deepEqual(k.config().profiles, []);
});

test('a list whose dummy was deleted shows it missing and launches the others', { timeout: 60000 }, async (t) => {
  const trio = named.slice(0, 3);
  const paths = trio.map((g) => gamePath(g));
  const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Trio', paths }], aliases: {} } });
  assert.equal((await k.post('/api/catalog/import', { games: trio.map(choice) })).ok, true);
  fs.rmSync(path.join(k.folder, 'games', trio[1].id), { recursive: true });
  const page = await openPage(k);
  await until('the card', async () => (await card(page, 'Trio').count()) === 1);
  const text = await card(page, 'Trio').textContent();
  assert.match(text, /(^|\D)2 ajoutés · 1 absent($|\D)/);
  const launches = recordPosts(page, 'launch');
  await card(page, 'Trio').getByRole('button', { name: 'Lancer' }).click();
  await until('the launch', () => launches.length === 1);
  assert.deepEqual(launches[0].body.paths, [paths[0], paths[2]]);
  await until('two dummy processes', () => k.runningDummies().length === 2);
});
