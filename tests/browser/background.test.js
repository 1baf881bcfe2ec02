// Closing the last window while a game runs: Korvane and the game go on, the
// page can be opened again, and Korvane ends once the last game has ended with
// no window open. With nothing running, the closed window ends it as before.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, sleep } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const behindLine = (n) => `Korvane continue en arrière-plan : ${n} jeu(x) en cours\n`;
// Longer than the grace Korvane gives its last window or game.
const gracePassed = 3500;

// Closes the window as its user would: the page goes, then the browser window
// that held it (the stand-in Edge, watched by Korvane).
async function closeWindow(k, page) {
  await page.close({ runBeforeUnload: true });
  for (const pid of k.stubPids()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // gone already
    }
  }
}

// A game running from the page's own address, its window then closed.
async function runBehind(t, minutes) {
  const game = named[1];
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
  const page = await openPage(k);
  assert.equal((await k.post('/api/launch', { paths: [gamePath(game)], minutes })).ok, true);
  await page.evaluate(() => getState());
  await until('the running area', () => page.isVisible('#running'));
  await closeWindow(k, page);
  await until('the line that Korvane goes on behind', () => k.log().includes(behindLine(1)), 8000);
  return { k, game };
}

// Still serving, its dummy still running, and no end asked for.
async function stillGoing(k) {
  assert.equal((await k.get('/health')).status, 200);
  assert.equal(k.runningDummies().length, 1);
  assert.doesNotMatch(k.log(), /Fermeture complète/);
  assert.equal(k.process.exitCode, null);
}

test('the game a closed window leaves running goes on to its timer, then Korvane ends', { timeout: 150000 }, async (t) => {
  const { k, game } = await runBehind(t, 1);
  await stillGoing(k);

  // The one-minute session ends by itself; the grace after it ends Korvane.
  const end = await k.waitForExit(90000);
  assert.equal(end.code, 0);
  const log = k.log();
  const timed = log.indexOf(`Session minutée terminée : ${game.name} après 1 min\n`);
  const reason = log.indexOf('Fermeture complète demandée : dernier jeu terminé, aucune fenêtre ouverte\n');
  assert.ok(log.indexOf(behindLine(1)) < timed && timed >= 0, log);
  assert.ok(timed < reason, log);
  assert.equal(k.runningDummies().length, 0);
  assert.equal(k.config().playtime[gamePath(game)].sessions, 1);
});

test('a page opened again behind keeps Korvane past the game it stops, until it closes', { timeout: 60000 }, async (t) => {
  const { k, game } = await runBehind(t, 30);
  await stillGoing(k);

  const page = await openPage(k);
  await until('the running area again', () => page.isVisible('#running'));
  await page.click('#catalog-stop-all');
  await noticeSays(page, 'Arrêt demandé pour tous tes lancements.');
  await until('the game to end', () => k.runningDummies().length === 0);
  await sleep(gracePassed);
  assert.equal((await k.get('/health')).status, 200);
  assert.doesNotMatch(k.log(), /Fermeture complète/);

  await page.close({ runBeforeUnload: true });
  const end = await k.waitForExit(10000);
  assert.equal(end.code, 0);
  assert.match(k.log(), /Fermeture complète demandée : dernière fenêtre de l’interface fermée\n/);
  assert.match(k.log(), new RegExp(`Jeu arrêté ${gamePath(game)}: ${game.name}, `));
});

test('with nothing running, a closed window ends Korvane after the grace', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await closeWindow(k, page);
  const end = await k.waitForExit(10000);
  assert.equal(end.code, 0);
  assert.match(k.log(), /Fermeture complète demandée : dernière fenêtre de l’interface fermée\n/);
  assert.doesNotMatch(k.log(), /arrière-plan/);
});
