// The catalog as a game library: icons over letter tiles, theme filters, the
// order of the results, the games played last, and the switch that turns icon
// downloads off. The suite runs offline: no icon download gets anywhere, and
// Korvane answers 404 for every icon it does not keep.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, recordPosts } = require('./harness');
const { korvane, openPage, entry, loads, noticeSays, listedNames, digits, startAgain } = require('./scenario');
const { look, named, catalog, iconFiles, withIcon, gamePath, playedConfig, played } = require('./look');

after(shutDown);

const notKept = /^Failed to load resource: the server responded with a status of 404/;
const iconPath = (game) => `/icons/${game.id}.png`;
// Every page of these scenarios meets icons Korvane does not keep.
const open = (k, options = {}) => openPage(k, { allowConsole: [notKept], ...options });
// The count of the results line, before its date.
const total = async (page) => digits((await page.textContent('#catalog-total')).split('·')[0]);
const nb = '\u00a0';

// Korvane with the games played before added, their playtime records kept.
async function withPlayed(t, more = {}) {
  const k = await korvane(t, { catalog, config: playedConfig(), ...more });
  const games = played.map((g) => ({ id: g.id, exe: g.executables[0].name }));
  assert.equal((await k.post('/api/catalog/import', { games })).ok, true);
  return k;
}

// The names of the recent games, in order.
function recentNames(page) {
  return page.$$eval('#recent-list .recent-name', (all) => all.map((e) => e.textContent));
}

test('kept icons show over their tiles; the others keep the first letter, and a missing one is asked for three times in all', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog, files: iconFiles });
  const page = await open(k);
  const asked = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/icons/')) asked.push(url.pathname + url.search);
  });
  await page.reload();
  await until('the first catalog page', async () => (await listedNames(page)).length === 60);

  for (const game of withIcon) {
    const icon = entry(page, game.name).locator('.icon.loaded img');
    await until(`the icon of ${game.name}`, async () => (await icon.count()) === 1 && (await icon.evaluate((img) => img.naturalWidth)) === 16);
    assert.equal(await icon.getAttribute('alt'), '');
    assert.equal(await icon.getAttribute('src'), `${iconPath(game)}?v=${game.icon_hash}`);
  }
  // Every tile says the letter or digit its name sorts by; it is decoration.
  const letters = { gnorp: 'G', epic: 'N', aurora: 'A', brume: 'B', cinder: 'C', wonders: '7', harbor: 'H', quill: 'Q' };
  for (const [key, letter] of Object.entries(letters)) {
    const tile = entry(page, look[key].name).locator('.icon');
    assert.equal(await tile.locator('.icon-letter').textContent(), letter, look[key].name);
    assert.equal(await tile.getAttribute('aria-hidden'), 'true');
  }

  // An icon Korvane does not keep: the first try and two more, then the tile stays.
  const epic = `${iconPath(look.epic)}?v=${look.epic.icon_hash}`;
  await until('the last try of the missing icon', () => page.evaluate((src) => iconLoads.get(src)?.state === 'failed', epic), 20000, 200);
  assert.deepEqual(asked.filter((a) => a.startsWith(iconPath(look.epic))), [epic, epic, epic]);
  assert.equal(await entry(page, look.epic.name).locator('.icon img').count(), 0);
  assert.ok(await entry(page, look.epic.name).locator('.icon-letter').isVisible());
  // An entry without a hash is never asked for.
  assert.deepEqual(asked.filter((a) => a.startsWith(iconPath(look.aurora)) || a.startsWith(iconPath(look.harbor))), []);
});

test('theme filters narrow the results to the entries with any chosen theme, from the first page', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await open(k);
  const themes = page.locator('#catalog-themes button');
  const shown = () => themes.evaluateAll((all) => all.map((b) => [b.firstChild.textContent.trim(), b.querySelector('.theme-count').textContent]));
  // By how many entries carry them, then by name; the first twelve.
  assert.deepEqual(await shown(), [['Action', '7'], ['Fantasy', '4'], ['Horror', '3'], ['Puzzle', '2'], ['Science fiction', '2'],
    ['Comedy', '1'], ['Music', '1'], ['Mystery', '1'], ['Party', '1'], ['Racing', '1'], ['Sandbox', '1'], ['Sports', '1']]);
  assert.equal(await page.textContent('#catalog-themes-more'), 'Voir 2 autres thèmes');
  assert.equal(await page.getAttribute('#catalog-themes', 'aria-label'), 'Thèmes');

  await loads(page, () => page.click('#catalog-next'), (b) => b.offset === 60);
  const theme = (name) => page.locator('#catalog-themes').getByRole('button', { name: new RegExp(`^${name} \\d+$`) });
  const horror = await loads(page, () => theme('Horror').click(), (b) => b.themes.length === 1);
  assert.deepEqual([horror.themes, horror.offset], [['Horror'], 0]);
  assert.equal(await theme('Horror').getAttribute('aria-pressed'), 'true');
  assert.deepEqual((await listedNames(page)).sort(), [look.aurora.name, look.brume.name, look.quill.name].sort());
  assert.equal(await total(page), 3);

  // From the keyboard: the row is one Tab stop, walked with the arrows; Space presses.
  await theme('Horror').focus();
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-key]').getAttribute('data-key')), 'action');
  const both = await loads(page, () => page.keyboard.press('Space'), (b) => b.themes.length === 2);
  assert.deepEqual([...both.themes].sort(), ['Action', 'Horror']);
  assert.deepEqual((await listedNames(page)).sort(), named.map((g) => g.name).sort());
  assert.equal(await total(page), named.length);
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-key]').getAttribute('data-key')), 'action', 'the focus stays on the theme');
  assert.equal(await page.$$eval('#catalog-themes button', (all) => all.filter((b) => b.tabIndex === 0).length), 1);

  // The rest behind "more"; a chosen one stays in sight once they are folded again.
  await page.click('#catalog-themes-more');
  assert.equal(await page.getAttribute('#catalog-themes-more', 'aria-expanded'), 'true');
  assert.equal(await page.textContent('#catalog-themes-more'), 'Moins de thèmes');
  assert.equal(await themes.count(), 14);
  await loads(page, () => theme('Survival').click(), (b) => b.themes.length === 3);
  await page.click('#catalog-themes-more');
  assert.equal(await themes.count(), 13);
  assert.equal(await theme('Survival').getAttribute('aria-pressed'), 'true');

  // None chosen: the whole catalog again.
  for (const name of ['Survival', 'Action', 'Horror']) await loads(page, () => theme(name).click());
  assert.equal(await total(page), catalog.length);
});

test('each order sorts the results, the name order by the first letter or digit, and paging keeps it', { timeout: 60000 }, async (t) => {
  const k = await withPlayed(t);
  const page = await open(k);
  await loads(page, () => page.uncheck('#missing-only'));
  const [gnorp, brume] = [look.gnorp.name, look.brume.name];
  const byName = ['7 Wonders Drift', 'Aurora Lantern', 'Brume Hollow', '[VR] Cinder Deck', '(the) Gnorp Apologue',
    'Harbor Nine', '*NEW* EPIC SCUFFED BHOP', 'Quill & Quay'];
  const rest = byName.filter((name) => name !== gnorp && name !== brume);
  const sameSearch = { query: '', offset: 0, limit: 60, windowsOnly: true, onlyMissing: false };
  const relevance = (await k.post('/api/catalog/search', sameSearch)).state.games.map((g) => g.name);
  const cases = [
    ['name', 'Nom', byName],
    // Tracked time, most first; then the name order.
    ['playtime', 'Temps de jeu', [brume, gnorp, ...rest]],
    // The session that ended last first; then the name order.
    ['recent', 'Joué récemment', [gnorp, brume, ...rest]],
    // Today's order, as a search without an order gets it.
    ['relevance', 'Pertinence', relevance.slice(0, 8)],
  ];
  for (const [sort, label, first] of cases) {
    const body = await loads(page, () => page.selectOption('#catalog-sort', { label }), (b) => b.sort === sort);
    assert.equal(body.offset, 0);
    assert.deepEqual((await listedNames(page)).slice(0, 8), first, sort);
  }

  await loads(page, () => page.selectOption('#catalog-sort', 'name'), (b) => b.sort === 'name');
  const next = await loads(page, () => page.click('#catalog-next'), (b) => b.offset === 60);
  assert.equal(next.sort, 'name');
  assert.equal((await listedNames(page))[0], 'Zz Filler 53');
  await loads(page, () => page.click('#catalog-prev'), (b) => b.offset === 0 && b.sort === 'name');

  // An order Korvane does not know is refused in its words, as a failed search.
  const said = (await k.post('/api/catalog/search', { ...sameSearch, sort: 'bogus' })).message;
  assert.match(said, /bogus/);
  await page.evaluate(() => {
    document.querySelector('#catalog-sort option[value="recent"]').value = 'bogus';
  });
  await page.selectOption('#catalog-sort', 'bogus');
  await until('the refusal', async () => (await page.textContent('#catalog-status')) ===
    `La recherche a échoué${nb}: ${said} Les résultats affichés sont ceux de la recherche précédente.`);
  assert.equal((await listedNames(page))[0], byName[0], 'the results of the search before stay');

  await page.selectOption('#language', 'en');
  assert.deepEqual(await page.$$eval('#catalog-sort option', (all) => all.map((o) => o.textContent)),
    ['Relevance', 'Name', 'Playtime', 'Recently played']);
  assert.equal(await page.textContent('label[for="catalog-sort"]'), 'Sort by');
});

test('the games played last start with the chosen duration, move up when a session ends, and are listed after a new start', { timeout: 90000 }, async (t) => {
  const k = await withPlayed(t, { files: iconFiles });
  const page = await open(k);
  await until('the recent games', async () => (await recentNames(page)).join() === played.map((g) => g.name).join());
  assert.equal(await page.textContent('#recent-title'), 'Joués récemment');
  assert.deepEqual(await page.$$eval('#recent-list .recent-last', (all) => all.map((e) => e.textContent)),
    [`Dernière session${nb}: 25${nb}min`, `Dernière session${nb}: 10${nb}min`]);
  // Their icons, though the catalog page leaves added games out.
  await until('their icons', async () => (await page.locator('#recent-list .icon.loaded img').count()) === 2);

  // A poll that changes nothing draws nothing: the focus stays on its very button.
  const row = (game) => page.locator('#recent-list [data-key]').filter({ hasText: game.name });
  await row(look.gnorp).getByRole('button').focus();
  await page.evaluate(() => { document.activeElement.kept = true; });
  await page.evaluate(() => getState());
  assert.equal(await page.evaluate(() => document.activeElement.kept === true), true);

  const launches = recordPosts(page, 'launch');
  await page.selectOption('#launch-duration', '15');
  await row(look.brume).getByRole('button', { name: `Lancer ${look.brume.name}` }).click();
  await until('the game to run', async () => (await k.state()).running === 1);
  assert.deepEqual(launches.map((r) => r.body), [{ paths: [gamePath(look.brume)], minutes: 15 }]);
  const timed = (await k.state()).games.find((g) => g.path === gamePath(look.brume));
  assert.ok(timed.stopsInSeconds > 800 && timed.stopsInSeconds <= 900, `stops in ${timed.stopsInSeconds} s`);

  // Running, its card stops it; the ended session puts it first.
  await row(look.brume).getByRole('button', { name: `Arrêter ${look.brume.name}` }).click();
  await until('the game to stop', async () => (await k.state()).running === 0);
  await until('the order of the sessions', async () => (await recentNames(page)).join() === [look.brume.name, look.gnorp.name].join(), 8000);
  assert.match(await row(look.brume).locator('.recent-last').textContent(), new RegExp(`^Dernière session${nb}: \\d+${nb}s$`));
  const seeded = playedConfig().playtime[gamePath(look.brume)].lastEnded;
  await until('the session end in the file', () => (k.config().playtime[gamePath(look.brume)].lastEnded || 0) > seeded);

  await page.context().close();
  await k.kill();
  const again = await startAgain(t, k);
  const after = await open(k, { url: again.address });
  await until('the recent games after the new start', async () => (await recentNames(after)).join() === [look.brume.name, look.gnorp.name].join());
});

test('the icons switch turns downloads off and on, and its choice outlasts a new start', { timeout: 90000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await open(k);
  await page.click('#advanced');
  const toggle = page.getByRole('switch', { name: 'Télécharger les icônes' });
  assert.equal(await toggle.isChecked(), true);
  const posts = recordPosts(page, 'settings/icons');
  await toggle.uncheck();
  await noticeSays(page, 'Téléchargement des icônes désactivé.');
  assert.deepEqual(posts.map((p) => p.body), [{ enabled: false }]);
  await until('the choice in the file', () => k.config().iconDownloads === false);

  await page.context().close();
  await k.kill();
  const again = await startAgain(t, k);
  assert.equal((await again.state()).iconDownloads, false);
  const later = await open(k, { url: again.address, lang: 'en' });
  await later.click('#advanced');
  const english = later.getByRole('switch', { name: 'Download icons' });
  assert.equal(await english.isChecked(), false);
  await english.check();
  await noticeSays(later, 'Icon downloads on.');
  await until('the choice in the file', () => k.config().iconDownloads === true);
});
