// The server's own notices in the language the user chose.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named } = require('./catalog');
const { korvane, openPage, checkbox, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// `stored`: the language is stored on the server too, not only in the browser.
for (const [lang, stored, launched, stopped] of [
  ['en', true, 'Launched 1 game', 'Stop requested for 1 game.'],
  ['en', false, 'Launched 1 game', 'Stop requested for 1 game.'],
  ['fr', true, '1 jeu(x) lancé(s)', 'Arrêt demandé pour 1 jeu(x).'],
]) {
  const where = stored ? 'stored' : 'chosen in the browser only';
  test(`launching and stopping a game reads "${launched}" and "${stopped}" in "${lang}" ${where}`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog });
    const game = named[0];
    assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
    if (stored) assert.equal((await k.post('/api/settings/language', { language: lang })).ok, true);
    const page = await openPage(k, { lang });
    await until('the stored language', async () => (await k.state()).language === lang);
    await page.uncheck('#missing-only');
    await until('the added game in the list', () => checkbox(page, game.name).isVisible());
    await checkbox(page, game.name).check();

    await page.click('#catalog-launch');
    await noticeSays(page, launched);
    await until('the running game', async () => (await k.state()).running === 1);
    await until('the stop button', () => page.isEnabled('#catalog-stop'));
    await page.click('#catalog-stop');
    await noticeSays(page, stopped);
    await until('no running game', async () => (await k.state()).running === 0);
  });
}
