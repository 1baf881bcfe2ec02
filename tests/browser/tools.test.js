// The tools view: deleting dummies with a typed confirmation, and bringing old
// dummies to the current branding.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { shutDown, until, recordPosts, repo } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const upstreamRunner =
  process.env.KORVANE_RUNNER_UPSTREAM || path.join(repo, 'build', 'native', 'src', 'runner', 'korvane-runner-upstream');

async function withGames(t, games, config) {
  const k = await korvane(t, { catalog, config });
  assert.equal((await k.post('/api/catalog/import', { games: games.map(choice) })).ok, true);
  return k;
}

test('deletes the unchecked games only after the exact typed word', { timeout: 60000 }, async (t) => {
  const games = named.slice(0, 3);
  const keep = gamePath(games[0]);
  const k = await withGames(t, games, { profiles: [{ name: 'Garder', paths: [keep] }], aliases: {} });
  const page = await openPage(k);
  // Loading the list makes its game the checked one.
  await page.locator('#profiles > *').filter({ hasText: 'Garder' }).getByRole('button', { name: 'Modifier' }).click();
  await noticeSays(page, 'Liste chargée\u00a0: Garder');
  await page.click('#advanced');
  assert.ok(await page.isVisible('#advanced-view'));
  assert.ok(!(await page.isVisible('#catalog-view')));
  const deletes = recordPosts(page, 'games/delete');
  // The buttons count what they would delete; the question names it.
  assert.equal(await page.textContent('#delete-selected'), 'Supprimer les jeux cochés (1)');
  assert.equal(await page.textContent('#delete-unselected'), 'Supprimer les jeux non cochés (2)');
  const others = (await k.state()).games.filter((g) => g.path !== keep).map((g) => g.name);
  const question = 'ATTENTION\u00a0: supprimer définitivement 2 exécutables factices non cochés\u00a0? Écris SUPPRIMER pour confirmer.\n\n' +
    others.join(', ');

  // The word in lower case deletes nothing, and says so.
  page.answers.push('supprimer');
  await page.click('#delete-unselected');
  await until('the question', () => page.dialogs.length === 1);
  assert.deepEqual(page.dialogs[0], { type: 'prompt', message: question });
  await noticeSays(page, 'Mot de confirmation incorrect\u00a0: rien n’a été supprimé. Écris SUPPRIMER pour confirmer.');
  assert.equal(deletes.length, 0);
  assert.ok(games.every((g) => k.dummyExists(gamePath(g))));

  page.answers.push('SUPPRIMER');
  await page.click('#delete-unselected');
  await noticeSays(page, 'Nettoyage\u00a0: 2 supprimés, 0 conservé.');
  assert.equal(page.dialogs[1].message, question);
  assert.deepEqual(deletes.map((d) => [...d.body.paths].sort()), [games.slice(1).map((g) => gamePath(g)).sort()]);
  assert.ok(k.dummyExists(keep));
  assert.ok(games.slice(1).every((g) => !k.dummyExists(gamePath(g))));
  assert.deepEqual((await k.state()).games.map((g) => g.path), [keep]);
  assert.ok(!(await page.isVisible('#delete-progress')));
});

test('brings an old dummy to the current branding and leaves the others', { timeout: 60000 }, async (t) => {
  const games = named.slice(0, 2);
  const k = await withGames(t, games);
  const old = path.join(k.folder, 'games', ...gamePath(games[0]).split('/'));
  fs.copyFileSync(upstreamRunner, old);
  const page = await openPage(k);
  await page.click('#advanced');
  const rebrands = recordPosts(page, 'games/rebrand');
  page.answers.push(true);
  await page.click('#rebrand');
  await noticeSays(page, 'Harmonisation\u00a0: 1 mis à jour, 1 ignoré.');
  assert.equal(page.dialogs[0].message, 'Harmoniser les anciennes fenêtres factices\u00a0? Ferme toutes les fenêtres avant de continuer.');
  assert.equal(rebrands.length, 1);
  assert.deepEqual([...rebrands[0].body.paths].sort(), games.map((g) => gamePath(g)).sort());
  const template = fs.readFileSync(path.join(k.folder, 'data', 'src-win.exe'));
  assert.ok(fs.readFileSync(old).equals(template), 'the old dummy is now the branded runner');
  await page.click('#advanced-back');
  assert.ok(await page.isVisible('#catalog-view'));
});
