// Every action runs once at a time: a double click while its request is under
// way sends that request once.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until, sleep } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, loads, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const card = (page, name) => page.locator('#profiles > *').filter({ hasText: name });

// Double-clicks with the route's replies held back, so that the second click
// lands while the first request runs; returns how many requests were sent.
async function doubleClick(page, { click, route, method = 'POST', done }) {
  const sent = [];
  const onRequest = (r) => {
    if (r.method() === method && new URL(r.url()).pathname === `/api/${route}`) sent.push(r.url());
  };
  page.on('request', onRequest);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const hold = async (r) => {
    await held;
    await r.continue().catch(() => {});
  };
  await page.route(`**/api/${route}`, hold);
  try {
    await click();
    // Time for a second request to leave, were it going to.
    await sleep(400);
  } finally {
    release();
  }
  await noticeSays(page, done);
  await page.unroute(`**/api/${route}`, hold);
  page.off('request', onRequest);
  return sent.length;
}

test('a double click sends one request for every action', { timeout: 120000 }, async (t) => {
  const [orbit, final, nimbus, quartz, aurora] = named;
  const k = await korvane(t, {
    catalog,
    config: { profiles: [{ name: 'Soir', paths: [gamePath(quartz)] }], aliases: {} },
  });
  assert.equal((await k.post('/api/catalog/import', { games: [quartz, aurora].map(choice) })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  await page.click('summary');
  await page.fill('#manual-name', 'Jeu maison');
  await page.fill('#manual-id', '73000000000000009');
  await page.fill('#manual-exe', 'maison/jeu.exe');

  const cases = [
    ['Ajouter le jeu', { route: 'games/add', click: () => page.dblclick('#manual-add'), done: 'Jeu ajouté à la bibliothèque.' }],
    ['an entry’s Ajouter', {
      route: 'catalog/import',
      click: () => entry(page, orbit.name).getByRole('button', { name: 'Ajouter' }).dblclick(),
      done: 'Import terminé\u00a0: 1 ajouté, 0 déjà ajouté.',
    }],
    ['an entry’s Lancer', {
      route: 'launch',
      click: () => entry(page, aurora.name).getByRole('button', { name: 'Lancer' }).dblclick(),
      done: '1 jeu(x) lancé(s)',
    }],
    ['a list card’s Lancer', {
      route: 'launch',
      click: () => card(page, 'Soir').getByRole('button', { name: 'Lancer' }).dblclick(),
      done: 'Lancement de la liste demandé.',
    }],
    ['a running row’s Régler le minuteur', {
      route: 'timer',
      click: async () => {
        const row = page.locator('#running-list > *').filter({ hasText: aurora.name });
        await row.locator('.timer-choice').selectOption('15');
        await row.getByRole('button', { name: 'Régler le minuteur' }).dblclick();
      },
      done: 'Minuteur de 15 min pour 1 jeu(x).',
    }],
    ['a running row’s Arrêter', {
      route: 'stop',
      click: () => page.locator('#running-list > *').filter({ hasText: aurora.name }).getByRole('button', { name: 'Arrêter' }).dblclick(),
      done: 'Arrêt demandé pour 1 jeu(x).',
    }],
    ['Arrêter mes lancements', {
      route: 'stop-all',
      click: async () => {
        await until('the stop-all button', () => page.isEnabled('#catalog-stop-all'));
        await page.dblclick('#catalog-stop-all');
      },
      done: 'Arrêt demandé pour tous tes lancements.',
    }],
    ['Actualiser', { route: 'state', method: 'GET', click: () => page.dblclick('#refresh'), done: 'Données actualisées.' }],
  ];
  const counts = {};
  for (const [name, action] of cases) counts[name] = await doubleClick(page, action);
  assert.deepEqual(counts, Object.fromEntries(cases.map(([name]) => [name, 1])));
  // Each action is free again once its request has ended.
  for (const id of ['#manual-add', '#refresh']) await until(`${id} free again`, () => page.isEnabled(id));
  assert.equal((await k.state()).games.filter((g) => g.path.startsWith('73000000000000009/')).length, 1);
  assert.ok([final, nimbus].every((g) => !k.dummyExists(gamePath(g))));
});
