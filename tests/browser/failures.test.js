// When something fails the page says what happened, in the user's language and
// in the failure style, and every action is free again afterwards: Korvane gone
// or silent, refusals, a download that failed, nothing to do.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, loads, search, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const texts = {
  fr: {
    gone: 'Korvane ne répond plus. Vérifie qu’il est toujours ouvert, puis réessaie.',
    stopped: 'Import arrêté après 100 / 250 jeux : 100 ajoutés, 0 déjà présents.',
    picked: '250 jeux cochés dans le catalogue.',
    count: 'Tout',
    failed: 'Opération impossible. Consulte le journal du lanceur pour les détails.',
    refused: 'Import incomplet : 0 ajoutés, 0 déjà présents, 1 refusés. Consulte le journal du lanceur pour les détails.',
    offline: 'Catalogue indisponible. Vérifie la connexion ou le cache local.',
    manual: 'Tu peux quand même ajouter un jeu à la main : « Ajouter un jeu manuellement », sous la liste.',
    kept: (date) => `Téléchargement impossible : le catalogue du ${date} est conservé.`,
    nothing: 'Aucun jeu dans la bibliothèque : rien à mettre à jour.',
    add: 'Ajouter',
    start: 'Lancer',
    locale: 'fr-FR',
  },
  en: {
    gone: 'Korvane is not responding. Check that it is still running, then try again.',
    stopped: 'Import stopped after 100 / 250 games: 100 added, 0 already present.',
    picked: '250 catalog games selected.',
    count: 'All',
    failed: 'Operation failed. Check the launcher log for details.',
    refused: 'Import incomplete: 0 added, 0 already present, 1 refused. Check the launcher log for details.',
    offline: 'Catalog unavailable. Check your connection or local cache.',
    manual: 'You can still add a game by hand: “Add a game manually”, below the list.',
    kept: (date) => `Download failed: the catalog from ${date} is kept.`,
    nothing: 'No games in the library: nothing to update.',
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

    // Actualiser whose catalog page is refused.
    await page.route('**/api/catalog/search', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'Unauthorized\n' }));
    await page.click('#refresh');
    await failureSays(page, t.offline);
    assert.notEqual(await statusColour(page), mint);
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
}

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
