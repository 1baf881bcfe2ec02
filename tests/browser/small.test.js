// Small windows and long names: the first results come within the first
// screen, the pager keeps to one line, a huge name takes three lines, and a
// list loaded for editing shows its games.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, noticeSays } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

for (const [width, height, shown] of [[1024, 768, 3], [420, 800, 1]]) {
  test(`at ${width}×${height} the first results are in the first screen and the pager keeps to one line`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog: 'fixture' });
    const page = await openPage(k, { width, height });
    const seen = await page.$$eval('#catalog-list .entry', (all) => all.filter((e) => e.getBoundingClientRect().bottom <= innerHeight).length);
    const header = await page.$eval('.top', (e) => e.getBoundingClientRect().height);
    const middles = await page.$$eval(['#catalog-prev', '#catalog-page-label', '#catalog-next'].join(','), (all) =>
      all.map((e) => {
        const r = e.getBoundingClientRect();
        return Math.round(r.top + r.height / 2);
      }),
    );
    const faults = [];
    if (seen < shown) faults.push(`${seen} entries in the first screen, ${shown} wanted`);
    if (header > 140) faults.push(`the header takes ${header} px`);
    if (Math.max(...middles) - Math.min(...middles) > 4) faults.push(`the pager splits: ${middles}`);
    assert.deepEqual(faults, []);
  });
}

test('a 10 kB name takes three lines, with the whole name in its tooltip and its accessible name', { timeout: 60000 }, async (t) => {
  const name = 'Interminable '.repeat(800).trim();
  const game = { id: '74000000000000001', name, aliases: [], executables: [{ is_launcher: false, name: 'long/game.exe', os: 'win32' }], hook: true, overlay: false };
  const k = await korvane(t, { catalog: [game, ...catalog] });
  const page = await openPage(k);
  const box = page.locator('#catalog-list').getByRole('checkbox', { name, exact: true });
  assert.equal(await box.count(), 1);
  const item = entry(page, name);
  const [lines, title, buttonsBelow] = await item.evaluate((e) => {
    const label = e.querySelector('.entry-name');
    const lineHeight = parseFloat(getComputedStyle(label).lineHeight);
    const top = e.getBoundingClientRect().top;
    return [Math.round(label.getBoundingClientRect().height / lineHeight), label.title,
      Math.max(...[...e.querySelectorAll('button')].map((b) => b.getBoundingClientRect().bottom)) - top];
  });
  assert.equal(lines, 3);
  assert.equal(title, name);
  assert.ok(buttonsBelow < 160, `the entry's buttons end ${buttonsBelow} px below its top`);
});

const loading = {
  fr: { edit: 'Modifier', notice: 'Liste chargée\u00a0: Quatre «\u00a0Jeux non ajoutés\u00a0» est décoché pour montrer ses jeux.' },
  en: { edit: 'Edit', notice: 'List loaded: Quatre “Games not added” is unticked to show its games.' },
};
for (const [lang, text] of Object.entries(loading)) {
  test(`loading a list for editing shows its games and says the filter went (${lang})`, { timeout: 60000 }, async (t) => {
    const four = named.slice(0, 4);
    const profiles = [{ name: 'Quatre', paths: four.map((g) => gamePath(g)) }];
    const k = await korvane(t, { catalog, config: { profiles, aliases: {}, language: lang } });
    assert.equal((await k.post('/api/catalog/import', { games: four.map(choice) })).ok, true);
    const page = await openPage(k);
    await until('the language', async () => (await page.getAttribute('html', 'lang')) === lang);
    assert.ok(await page.isChecked('#missing-only'));
    await page.locator('#profiles > *').filter({ hasText: 'Quatre' }).getByRole('button', { name: text.edit }).click();
    await noticeSays(page, text.notice);
    await until('the list’s games', async () => {
      for (const g of four) if (!(await entry(page, g.name).count())) return false;
      return true;
    });
    for (const g of four) assert.ok(await entry(page, g.name).getByRole('checkbox').isChecked(), g.name);
    assert.ok(!(await page.isChecked('#missing-only')));
  });
}

// Notes what is in view now: every control and every piece of text entirely
// below the header (when it stays in sight) and above the window's bottom.
function noteInView(page) {
  return page.evaluate(() => {
    const header = document.querySelector('.top');
    const top = getComputedStyle(header).position === 'sticky' ? header.getBoundingClientRect().bottom : 0;
    const notice = document.getElementById('toast');
    window.noted = [...document.querySelectorAll('body *')]
      .filter((e) => !header.contains(e) && !notice.contains(e) && e.checkVisibility())
      .filter((e) => e.matches('button, input, select, textarea, a[href], summary') ||
        [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.top >= top && r.bottom <= innerHeight;
      });
    return window.noted.length;
  });
}

// What of the noted is now under the notice.
function underNotice(page) {
  return page.evaluate(() => {
    const n = document.getElementById('toast').getBoundingClientRect();
    return window.noted
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.left < n.right && n.left < r.right && r.top < n.bottom && n.top < r.bottom;
      })
      .map((e) => e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40));
  });
}

const frame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

for (const [width, height] of [[1420, 920], [1024, 768], [420, 800]]) {
  test(`at ${width}×${height} the notice is over nothing that was in view, wherever the page and the list are scrolled`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [] }], aliases: {} } });
    const page = await openPage(k, { width, height });
    assert.ok((await noteInView(page)) > 10);
    await page.click('#catalog-page-select');
    await noticeSays(page, 'jeux cochés dans le catalogue.');
    const covered = { shown: await underNotice(page) };
    for (const [name, scroll] of [
      ['page', () => window.scrollTo(0, document.documentElement.scrollHeight / 3)],
      ['list', () => document.getElementById('catalog-list').scrollBy(0, 400)],
      ['end', () => window.scrollTo(0, document.documentElement.scrollHeight)],
    ]) {
      await page.evaluate(() => hideToast());
      await page.evaluate(scroll);
      await frame(page);
      assert.ok((await noteInView(page)) > 3, name);
      await page.evaluate(() => notify(tr('launchLimit'), false));
      await frame(page);
      covered[name] = await underNotice(page);
    }
    assert.deepEqual(covered, { shown: [], page: [], list: [], end: [] });

    // Scrolled on with the notice in sight, a control reached with the keyboard stops below it.
    const under = await page.evaluate(() => {
      const box = document.getElementById('win-only');
      const n = document.getElementById('toast').getBoundingClientRect();
      window.scrollBy(0, box.getBoundingClientRect().top - n.top);
      return box.getBoundingClientRect().top < document.getElementById('toast').getBoundingClientRect().bottom;
    });
    assert.ok(under, 'the control is not under the notice to begin with');
    await page.focus('#missing-only');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'win-only');
    const clear = await page.evaluate(() =>
      document.getElementById('win-only').getBoundingClientRect().top >= document.getElementById('toast').getBoundingClientRect().bottom);
    assert.ok(clear, 'the focused control is under the notice');
  });
}
