// The running games are always on the page, whatever the catalog's filter
// leaves out: their countdown, their timer changed and cleared, the area gone
// once nothing runs, walked with the keyboard as one Tab stop.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named, tessera, gamePath } = require('./catalog');
const { korvane, openPage, noticeSays, listedNames, digits } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// A running game's row in the area.
function row(page, name) {
  return page.locator('#running-list > *').filter({ hasText: name });
}

// Read in one step: a chip counted first may be gone by the time its text is
// asked for.
async function timeLeft(page, name) {
  const [text = null] = await row(page, name).locator('.chip.timer').allTextContents();
  return text;
}

// The focused control's visible words, without the name said to assistive technology.
function focusedText(page) {
  return page.evaluate(() => {
    const copy = document.activeElement.cloneNode(true);
    copy.querySelectorAll('.sr-only').forEach((e) => e.remove());
    return copy.textContent;
  });
}

const cases = [
  {
    lang: 'fr', width: 420, height: 800, title: 'En cours', launched: 'Lancement de la liste demandé.',
    left: /^reste (\d+)\u00a0s$/, set: 'Changer le minuteur', unset: 'Régler le minuteur', setDone: 'Minuteur de 30 min pour 1 jeu(x).', long: 'reste 30\u00a0min',
    since: /^en cours depuis \d+/, stop: 'Arrêter', stopped1: 'Arrêt demandé pour 1 jeu(x).', clear: 'Retirer le minuteur', cleared: 'Minuteur retiré pour 1 jeu(x).', stopped: 'Arrêt demandé pour tous tes lancements.',
  },
  {
    lang: 'en', width: 1420, height: 920, title: 'Running', launched: 'List launch requested.',
    left: /^(\d+)\u00a0s left$/, set: 'Change timer', unset: 'Set timer', setDone: 'Timer set to 30 min for 1 game.', long: '30\u00a0min left',
    since: /^running for \d+/, stop: 'Stop', stopped1: 'Stop requested for 1 game.', clear: 'Clear timer', cleared: 'Timer cleared for 1 game.', stopped: 'Stop requested for all your launches.',
  },
];

for (const say of cases) {
  test(`a timed game shows with the filter on, its timer changed and cleared there, gone once stopped (${say.lang}, ${say.width} px)`, { timeout: 60000 }, async (t) => {
    const game = named[3];
    const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [gamePath(game)] }], aliases: {} } });
    assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
    assert.equal((await k.post('/api/settings/language', { language: say.lang })).ok, true);
    const page = await openPage(k, { lang: say.lang, width: say.width, height: say.height });
    assert.ok(await page.isChecked('#missing-only'));
    assert.ok(await page.isHidden('#running'));

    await page.selectOption('#launch-duration', 'other');
    await page.fill('#launch-minutes', '1');
    await page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button').first().click();
    await noticeSays(page, say.launched);
    await until('the area', () => page.isVisible('#running'));
    assert.equal(await page.textContent('#running-title'), say.title);
    assert.ok(!(await listedNames(page)).includes(game.name), 'the filter leaves the added game out of the catalog');
    const top = await page.evaluate(() => document.getElementById('running').getBoundingClientRect().top);
    assert.ok(top < say.height, `the area starts at ${top} px`);
    // Counted down each second from the state that drew it.
    await until('a count below 58 s', async () => {
      const left = await timeLeft(page, game.name);
      const seconds = left && left.match(say.left);
      return seconds && digits(seconds[1]) < 58;
    }, 8000);

    const left = async () => (await k.state()).games.find((g) => g.path === gamePath(game)).stopsInSeconds;
    // The row's own duration, whatever the launch's says.
    await page.selectOption('#launch-duration', '15');
    assert.equal(await row(page, game.name).locator('.timer-choice').inputValue(), '30');
    await row(page, game.name).getByRole('button', { name: say.set }).focus();
    await page.keyboard.press('Enter');
    await noticeSays(page, say.setDone);
    await until('the longer countdown', async () => (await timeLeft(page, game.name)) === say.long);
    assert.ok((await left()) > 1790);
    assert.equal(await focusedText(page), say.set);

    await row(page, game.name).getByRole('button', { name: say.clear }).focus();
    await page.keyboard.press('Enter');
    await noticeSays(page, say.cleared);
    await until('no countdown', async () => (await timeLeft(page, game.name)) === null);
    assert.equal(await left(), undefined);
    assert.equal(await focusedText(page), say.unset);
    assert.match(await row(page, game.name).locator('.running-status').textContent(), say.since);

    await page.click('#catalog-stop-all');
    await noticeSays(page, say.stopped);
    await until('the area gone', () => page.isHidden('#running'));
    assert.equal(await page.locator('#running-list > *').count(), 0);

    // Started again, it is stopped from its own row.
    assert.equal((await k.post('/api/launch', { paths: [gamePath(game)] })).ok, true);
    await page.evaluate(() => getState());
    await row(page, game.name).getByRole('button', { name: say.stop }).click();
    await noticeSays(page, say.stopped1);
    await until('the area gone again', () => page.isHidden('#running'));
    assert.equal((await k.state()).running, 0);
  });
}

test('the area is one Tab stop walked with arrows, its focus kept across redraws', { timeout: 60000 }, async (t) => {
  const games = tessera.slice(10, 13);
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: games.map(choice) })).ok, true);
  assert.equal((await k.post('/api/launch', { paths: games.map((g) => gamePath(g)), minutes: 20 })).ok, true);
  const page = await openPage(k);
  await until('three rows', async () => (await page.locator('#running-list > *').count()) === 3);
  await page.selectOption('#launch-duration', '15');
  // The focused row and the kind of control in it.
  const where = () => page.evaluate(() => {
    const e = document.activeElement;
    const item = e.closest('#running-list [data-key]');
    return item ? `${item.getAttribute('aria-label')}: ${e.getAttribute('data-act') || e.className}` : e.id;
  });
  const names = await page.$$eval('#running-list > *', (all) => all.map((e) => e.getAttribute('aria-label')));

  // From the area's Arrêter mes lancements, one Tab into the rows and one out of them.
  await page.focus('#catalog-stop-all');
  await page.keyboard.press('Tab');
  assert.equal(await where(), `${names[0]}: stop`);
  await page.keyboard.press('ArrowDown');
  assert.equal(await where(), `${names[1]}: stop`);
  await page.keyboard.press('ArrowRight');
  assert.equal(await where(), `${names[1]}: timer-choice`);
  await page.keyboard.press('ArrowRight');
  assert.equal(await where(), `${names[1]}: timer`);
  await page.keyboard.press('End');
  assert.equal(await where(), `${names[2]}: untimer`);
  await page.keyboard.press('ArrowUp');
  assert.equal(await where(), `${names[1]}: untimer`);

  await page.evaluate(() => getState());
  assert.equal(await where(), `${names[1]}: untimer`);
  await page.keyboard.press('Tab');
  assert.equal(await where(), 'tab-catalog');
  // Back into the rows: that row's Arrêter, so that Enter stops it.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await where(), `${names[1]}: stop`);
  await page.keyboard.press('ArrowRight');

  // Its game stopped, the row's place goes to the one after it.
  assert.equal((await k.post('/api/stop', { paths: [gamePath(games.find((g) => g.name === names[1]))] })).ok, true);
  await until('two rows', () => page.evaluate(() => getState()).then(() => page.locator('#running-list > *').count()).then((n) => n === 2));
  assert.equal(await where(), `${names[2]}: timer-choice`);

  // From outside the rows, two key presses stop a game: Tab, then Enter.
  await page.focus('#catalog-stop-all');
  await page.keyboard.press('Tab');
  assert.equal(await where(), `${names[2]}: stop`);
  await page.keyboard.press('Enter');
  await until('one row', () => page.locator('#running-list > *').count().then((n) => n === 1));
  assert.deepEqual((await k.state()).games.filter((g) => g.running).map((g) => g.name), [names[0]]);
});
