// axe-core over every view of the page, in both languages: the catalog with a
// game running (also a timed one), icons, theme filters and the games played
// last, the tools, the catalog unavailable, and the note left after quitting.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const axe = require('axe-core');
const { shutDown, until } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, loads } = require('./scenario');
const { dressed } = require('./look');

after(shutDown);

// The catalog with icons (those of the named games kept) and themes, fourteen of them.
const themeNames = ['Action', 'Fantasy', 'Horror', 'Puzzle', 'Racing', 'Comedy', 'Sports', 'Strategy', 'Survival',
  'Mystery', 'Music', 'Party', 'Sandbox', 'Science fiction'];
const look = dressed(catalog.map((game, i) => ({ ...game, themes: themeNames.slice(i % 14, i % 14 + 1 + (i % 3)) })),
  named.map((game) => game.id));

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// The rules that fail, each with the elements that fail it.
async function violations(page) {
  // Put in through the debugging protocol, which the page's policy does not govern.
  await page.evaluate(axe.source);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

for (const lang of ['fr', 'en']) {
  test(`no axe-core violation on any view (${lang})`, { timeout: 90000 }, async (t) => {
    const [a, b] = named;
    const playtime = { [gamePath(b)]: { totalSeconds: 4000, lastSeconds: 1200, sessions: 1, lastEnded: Math.floor(Date.now() / 1000) - 600 } };
    const config = { profiles: [{ name: 'Soir', paths: [gamePath(a), gamePath(b)] }], aliases: {}, language: lang, playtime };
    const k = await korvane(t, { catalog: look.catalog, files: look.files, config });
    assert.equal((await k.post('/api/catalog/import', { games: [choice(a), choice(b)] })).ok, true);
    assert.equal((await k.post('/api/launch', { paths: [gamePath(a)] })).ok, true);
    const page = await openPage(k, { allowConsole: [/^Failed to load resource: the server responded with a status of 404/] });
    await until('the language', async () => (await page.getAttribute('html', 'lang')) === lang);
    await page.locator('#catalog-list .pick').first().check();
    await page.click('summary');
    // The running game in its area, above the catalog that leaves it out.
    await until('the running games', () => page.isVisible('#running'));
    // The game played before, with its icon; icons in the list; every theme, one chosen.
    await until('the games played last', async () => (await page.locator('#recent-list .icon.loaded').count()) === 1);
    await until('the icons of the list', async () => (await page.locator('#catalog-list .icon.loaded').count()) > 0);
    await page.click('#catalog-themes-more');
    await loads(page, () => page.locator('#catalog-themes button').nth(1).click());
    const found = {};
    found.catalog = await violations(page);
    await loads(page, () => page.locator('#catalog-themes button[aria-pressed="true"]').click());
    // The running game's entry, counting down its timed session.
    assert.equal((await k.post('/api/timer', { paths: [gamePath(a)], minutes: 30 })).ok, true);
    await page.selectOption('#launch-duration', 'other');
    await loads(page, () => page.uncheck('#missing-only'));
    await page.evaluate(() => getState());
    await until('the countdown', () => page.locator('#catalog-list [data-timer]').count());
    await until('the countdown among the running games', () => page.locator('#running-list .chip.timer').count());
    found.timed = await violations(page);
    // An entry being renamed, its refusal said at the field.
    await page.locator('#catalog-list [data-act="rename"]').first().click();
    await page.locator('.rename-field').fill('x'.repeat(81));
    await page.keyboard.press('Enter');
    await until('the refusal', async () => (await page.locator('.field-error').textContent()) !== '');
    // The selection listed in the bar, at a narrow width too.
    assert.ok(await page.isVisible('#selection-list [data-key]'));
    found.renaming = await violations(page);
    await page.setViewportSize({ width: 420, height: 800 });
    found.narrow = await violations(page);
    await page.setViewportSize({ width: 1420, height: 920 });
    await page.click('#advanced');
    found.tools = await violations(page);
    page.answers.push(true);
    await page.click('#quit');
    await until('the closing note', async () => (await page.locator('.quit-note').count()) === 1);
    found.closed = await violations(page);
    assert.deepEqual(found, { catalog: [], timed: [], renaming: [], narrow: [], tools: [], closed: [] });
  });
}

test('no axe-core violation with the catalog unavailable', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog: null });
  const page = await k.open();
  await until('the failure', async () => (await page.textContent('#catalog-status')).startsWith('Catalogue indisponible'));
  assert.deepEqual(await violations(page), []);
});
