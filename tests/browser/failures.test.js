// When something fails the page says what happened, in the user's language and
// in the failure style, and every action is free again afterwards: Korvane gone
// or silent, refusals, a download that failed, nothing to do.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, loads, search, noticeSays, startAgain } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const texts = {
  fr: {
    gone: 'Korvane ne répond plus. Vérifie qu’il est toujours ouvert, puis réessaie.',
    stopped: 'Import arrêté après 100 / 250 jeux\u00a0: 100 ajoutés, 0 déjà ajouté.',
    picked: '250 jeux cochés dans le catalogue.',
    count: 'Tout',
    failed: 'Opération impossible. Consulte le journal de Korvane pour les détails.',
    refused: 'Import incomplet\u00a0: 0 ajouté, 0 déjà ajouté, 1 refusé. Consulte le journal de Korvane pour les détails.',
    offline: 'Catalogue indisponible. Vérifie la connexion ou le cache local.',
    manual: 'Tu peux quand même ajouter un jeu à la main\u00a0: «\u00a0Ajouter un jeu manuellement\u00a0», sous la liste.',
    kept: (date) => `Téléchargement impossible\u00a0: le catalogue du ${date} est conservé.`,
    nothing: 'Aucun jeu dans la bibliothèque\u00a0: rien à mettre à jour.',
    busy: 'Serveur occupé, réessayez.',
    searchFailed: (why) => `La recherche a échoué${why ? `\u00a0: ${why}` : '.'}`,
    previous: 'Les résultats affichés sont ceux de la recherche précédente.',
    autoUpdate: 'Catalogue tenu à jour automatiquement.',
    restarted: 'Korvane a redémarré\u00a0: recharge la page.',
    reload: 'Recharger la page',
    add: 'Ajouter',
    start: 'Lancer',
    locale: 'fr-FR',
  },
  en: {
    gone: 'Korvane is not responding. Check that it is still running, then try again.',
    stopped: 'Import stopped after 100 / 250 games: 100 added, 0 already added.',
    picked: '250 catalog games selected.',
    count: 'All',
    failed: 'Operation failed. Check the Korvane log for details.',
    refused: 'Import incomplete: 0 added, 0 already added, 1 refused. Check the Korvane log for details.',
    offline: 'Catalog unavailable. Check your connection or local cache.',
    manual: 'You can still add a game by hand: “Add a game manually”, below the list.',
    kept: (date) => `Download failed: the catalog from ${date} is kept.`,
    nothing: 'No games in the library: nothing to update.',
    busy: 'Server busy, try again.',
    searchFailed: (why) => `The search failed${why ? `: ${why}` : '.'}`,
    previous: 'The results shown are from the previous search.',
    autoUpdate: 'The catalog keeps itself up to date.',
    restarted: 'Korvane restarted: reload the page.',
    reload: 'Reload the page',
    add: 'Add',
    start: 'Start',
    locale: 'en-US',
  },
};
const languages = Object.keys(texts);
const inLanguage = (lang) => ({ profiles: [], aliases: {}, language: lang });

// The notice shows `text` drawn as a failure: never in the success colours.
async function failureSays(page, text) {
  await noticeSays(page, text);
  assert.equal(await page.textContent('#toast'), text);
  const look = await page.$eval('#toast', (e) => [e.className, getComputedStyle(e).backgroundColor]);
  assert.deepEqual(look, ['toast bad', 'rgb(58, 23, 27)'], `"${text}" is not drawn as a failure`);
}

// Hides the notice and forgets its text, so that the next one is told apart.
function clearNotice(page) {
  return page.evaluate(() => {
    hideToast();
    document.getElementById('toast').textContent = '';
  });
}

const mint = 'rgb(121, 215, 194)';
const statusColour = (page) => page.$eval('#catalog-status', (e) => getComputedStyle(e).color);

for (const lang of languages) {
  const t = texts[lang];

  test(`Korvane gone during an import: the run says how far it got, Actualiser says it is gone (${lang})`, { timeout: 90000 }, async (c) => {
    const k = await korvane(c, { catalog, config: inLanguage(lang) });
    const page = await openPage(k);
    // Chromium logs each call that meets the closed port.
    page.allowConsole(/^Failed to load resource: net::ERR_CONNECTION_REFUSED/);
    await search(page, 'tessera');
    await page.selectOption('#catalog-count', { label: t.count });
    await page.click('#catalog-pick');
    await noticeSays(page, t.picked);
    // The second slice leaves once Korvane has gone.
    let slices = 0;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/api/catalog/import', async (route) => {
      if (++slices === 2) await held;
      await route.continue().catch(() => {});
    });
    page.answers.push(true);
    await page.click('#catalog-import');
    await until('the second slice', () => slices === 2);
    await k.kill();
    release();
    await failureSays(page, `${t.stopped} ${t.gone}`);
    assert.ok(!(await page.isVisible('#catalog-progress-wrap')));
    await until('the import free again', () => page.isEnabled('#catalog-import'));

    await clearNotice(page);
    await page.click('#refresh');
    await failureSays(page, t.gone);
    await until('Actualiser free again', () => page.isEnabled('#refresh'));
  });

  test(`a 403 says the operation failed: an entry's Lancer, Enregistrer, Ajouter and Actualiser (${lang})`, { timeout: 90000 }, async (c) => {
    const k = await korvane(c, { catalog, config: inLanguage(lang) });
    const page = await openPage(k);
    const [orbit] = named;
    page.allowConsole(/^Failed to load resource: the server responded with a status of 403/);
    await search(page, orbit.name);
    await page.route('**/api/catalog/import', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'Unauthorized\n' }));

    // Creating the dummy before a launch or a save is refused.
    page.answers.push(true);
    await entry(page, orbit.name).locator('[data-act="start"]').click();
    await failureSays(page, t.failed);
    await entry(page, orbit.name).getByRole('checkbox').check();
    await page.fill('#profile-name', 'Soir');
    await clearNotice(page);
    page.answers.push(true);
    await page.click('#save-list');
    await until('the question', () => page.dialogs.length === 2);
    await failureSays(page, t.failed);
    assert.deepEqual((await k.state()).profiles, []);

    // An import refused is not an import finished.
    await entry(page, orbit.name).locator('[data-act="add"]').click();
    await failureSays(page, t.refused);
    assert.ok(!k.dummyExists(gamePath(orbit)));

    // Actualiser whose catalog page is refused: the search failed, not the
    // catalog, and HTTP's own word for the refusal is not shown.
    await page.route('**/api/catalog/search', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'Unauthorized\n' }));
    await page.click('#refresh');
    await failureSays(page, `${t.searchFailed()} ${t.previous}`);
    assert.notEqual(await statusColour(page), mint);
    assert.ok(!(await page.isVisible('#restart-banner')), 'the same Korvane is no restart');
  });

  test(`a first start offline says so in the failure colour and points to adding by hand (${lang})`, { timeout: 60000 }, async (c) => {
    const k = await korvane(c, { catalog: null, config: inLanguage(lang) });
    const page = await k.open();
    await until('the catalog status', async () => (await page.textContent('#catalog-status')) === t.offline);
    assert.notEqual(await statusColour(page), mint, 'a failure in the success colour');
    assert.equal(await page.innerText('#catalog-list'), `${t.offline}\n${t.manual}`);
  });

  test(`"Vérifier les mises à jour" without network says which catalog is kept (${lang})`, { timeout: 60000 }, async (c) => {
    const catalogTime = new Date('2026-11-02T09:30:00Z');
    const k = await korvane(c, { catalog, catalogTime, config: inLanguage(lang) });
    const page = await openPage(k);
    const date = await page.evaluate(([time, locale]) => new Date(time).toLocaleString(locale), [catalogTime.getTime(), t.locale]);
    await page.click('#catalog-refresh');
    await failureSays(page, t.kept(date));
    assert.equal(await page.textContent('#catalog-status'), t.kept(date));
    assert.notEqual(await statusColour(page), mint);
  });

  test(`"Mettre à jour les fenêtres" with an empty library says there is nothing to do (${lang})`, { timeout: 60000 }, async (c) => {
    const k = await korvane(c, { catalog, config: inLanguage(lang) });
    const page = await openPage(k);
    await page.click('#advanced');
    await page.click('#rebrand');
    await noticeSays(page, t.nothing);
    assert.deepEqual(page.dialogs, [], 'no question for nothing');
    assert.equal(await page.getAttribute('#toast', 'class'), 'toast info');
  });

  test(`a busy Korvane is told in its own words, on a launch and on a search whose old results stay (${lang})`, { timeout: 60000 }, async (c) => {
    const k = await korvane(c, { catalog, config: inLanguage(lang) });
    const page = await openPage(k);
    page.allowConsole(/^Failed to load resource: the server responded with a status of 503/);
    const [orbit] = named;
    await search(page, orbit.name);
    // The reply the server gives when it cannot take a request on.
    const busy = (route) => route.fulfill({
      status: 503, headers: { 'Retry-After': '1' }, contentType: 'text/plain; charset=utf-8', body: `${t.busy}\n`,
    });

    await page.route('**/api/launch', busy);
    page.answers.push(true);
    await entry(page, orbit.name).locator('[data-act="start"]').click();
    await failureSays(page, t.busy);

    await page.route('**/api/catalog/search', busy);
    await page.fill('#catalog-query', 'tessera');
    const failed = `${t.searchFailed(t.busy)} ${t.previous}`;
    await until('the failed search', async () => (await page.textContent('#catalog-status')) === failed);
    assert.notEqual(await statusColour(page), mint);
    assert.equal(await entry(page, orbit.name).count(), 1, 'the previous results stay');
    assert.ok(!(await page.isVisible('[data-i="autoUpdate"]')), 'no up-to-date claim beside the failure');

    await clearNotice(page);
    await page.click('#refresh');
    await failureSays(page, failed);

    // Korvane free again: the search goes through and the claim is back.
    await page.unroute('**/api/catalog/search', busy);
    await loads(page, () => page.click('#refresh'), (body) => body.query === 'tessera');
    assert.equal(await entry(page, orbit.name).count(), 0);
    assert.equal(await page.textContent('[data-i="autoUpdate"]'), t.autoUpdate);
    assert.ok(await page.isVisible('[data-i="autoUpdate"]'));
  });
}

test('a page left open across a new start of Korvane asks for a reload, and the reload keeps the search', { timeout: 90000 }, async (c) => {
  const k = await korvane(c, { catalog });
  const page = await openPage(k);
  page.allowConsole(/^Failed to load resource: the server responded with a status of 403/);
  // The page's watch for an end may meet the closed port before the new start.
  page.allowConsole(/^Failed to load resource: net::ERR_CONNECTION_REFUSED/);
  const t = texts.fr;
  const [, wanted] = named;
  await search(page, wanted.name);
  const token = await k.token();
  await k.kill();
  const again = await startAgain(c, k);
  assert.notEqual(await again.token(), token);

  await page.click('#refresh');
  await failureSays(page, t.restarted);
  assert.equal(await page.textContent('#catalog-status'), t.restarted);
  // The banner outlasts the notice.
  await clearNotice(page);
  assert.ok(await page.isVisible('#restart-banner'));
  assert.equal((await page.innerText('#restart-banner')).replace(/\s+/g, ' ').trim(), `${t.restarted} ${t.reload}`.replace(/\s+/g, ' '));

  const reloaded = page.waitForEvent('load');
  await page.click('#restart-reload');
  await reloaded;
  await until('the search typed before', async () => (await page.inputValue('#catalog-query')) === wanted.name);
  await until('its results', async () => (await entry(page, wanted.name).count()) === 1);
  assert.ok(!(await page.isVisible('#restart-banner')));
  // The page is the new Korvane's: its calls go through.
  await entry(page, wanted.name).locator('[data-act="add"]').click();
  await noticeSays(page, 'Import terminé\u00a0: 1 ajouté, 0 déjà ajouté.');
  assert.ok(again.dummyExists(gamePath(wanted)));
});

test('Korvane holding its port but silent: every call gives up in its time and says so', { timeout: 90000 }, async (c) => {
  const k = await korvane(c, { catalog });
  const page = await k.open({ url: 'about:blank' });
  await page.clock.install();
  await page.goto(k.address);
  await until('the first catalog page', async () => (await page.textContent('#catalog-status')) === 'Catalogue synchronisé automatiquement');
  await until('the first state', async () => (await page.textContent('#local-count')).trim() === '0');
  const t = texts.fr;
  k.silence();

  await page.click('#refresh');
  assert.ok(await page.isDisabled('#refresh'));
  await page.clock.runFor(9000);
  await failureSays(page, t.gone);
  await until('Actualiser free again', () => page.isEnabled('#refresh'));

  // A forced search may wait for a download, about a minute, then gives up too.
  await clearNotice(page);
  await page.click('#catalog-refresh');
  await page.clock.runFor(30000);
  assert.equal(await page.textContent('#catalog-status'), 'Chargement du catalogue…');
  await page.clock.runFor(50000);
  await failureSays(page, t.gone);
  assert.equal(await page.textContent('#catalog-status'), t.gone);

  // A launch from the catalog.
  await clearNotice(page);
  await entry(page, named[0].name).locator('[data-act="start"]').click();
  await page.clock.runFor(9000);
  await failureSays(page, t.gone);
  await until('the catalog free again', () => page.isEnabled('#catalog-pick'));
});
