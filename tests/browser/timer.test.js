// Timed sessions on the page: the duration a launch asks for, remembered and
// checked; the time left counted down; a timer changed and cleared from its
// entry; a session its deadline ends, told of, in both languages.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { shutDown, until, recordPosts } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, entry, loads, noticeSays, digits } = require('./scenario');

after(shutDown);

const choice = (game) => ({ id: game.id, exe: game.executables[0].name });

// An entry's countdown, or null without one. Read in one step: a chip counted
// first may be gone by the time its text is asked for.
async function timeLeft(page, name) {
  const [text = null] = await entry(page, name).locator('[data-timer]').allTextContents();
  return text;
}

// The page's GET requests of the state, with their times, from now on.
function recordStates(page) {
  const seen = [];
  page.on('request', (r) => {
    if (r.method() === 'GET' && new URL(r.url()).pathname === '/api/state') seen.push(Date.now());
  });
  return seen;
}

const sessions = {
  fr: {
    other: 'Autre durée',
    start: 'Lancer',
    launched: '1 jeu(x) lancé(s), arrêt dans 1 min',
    left: /^reste (\d+)\u00a0(s|min)$/,
    ended: (name) => `Session minutée terminée\u00a0: ${name}`,
  },
  en: {
    other: 'Other duration',
    start: 'Start',
    launched: 'Launched 1 game, stopping in 1 min',
    left: /^(\d+)\u00a0(s|min) left$/,
    ended: (name) => `Timed session ended: ${name}`,
  },
};

// Holds the preferred port with a listener that answers nothing: each Korvane
// then serves on a port of its own instead of handing its window to the other.
async function holdPreferredPort(t) {
  const holder = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => holder.once('error', reject).listen(48722, '127.0.0.1', resolve));
  holder.unref();
  t.after(() => holder.close());
}

// One real minute in each language, side by side.
test('a game launched for 1 minute counts down, stops on its own and is told of', { timeout: 180000, concurrency: true }, async (t) => {
  await holdPreferredPort(t);
  await Promise.all(Object.entries(sessions).map(([lang, say], i) => t.test(lang, async (t) => {
    const game = named[i];
    const k = await korvane(t, { catalog });
    assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
    assert.equal((await k.post('/api/settings/language', { language: lang })).ok, true);
    const page = await openPage(k, { lang });
    await loads(page, () => page.uncheck('#missing-only'));
    await page.selectOption('#launch-duration', { label: say.other });
    await page.fill('#launch-minutes', '1');
    const launches = recordPosts(page, 'launch');
    await entry(page, game.name).locator('[data-act="start"]').click();
    await noticeSays(page, say.launched);
    assert.deepEqual(launches.map((r) => r.body), [{ paths: [gamePath(game)], minutes: 1 }]);

    // Counted from the state that drew the countdown on.
    const first = await until('the countdown', () => timeLeft(page, game.name));
    const states = recordStates(page);
    const counted = Date.now();
    const [, value, unit] = first.match(say.left);
    assert.ok(unit === 'min' ? Number(value) === 1 : Number(value) >= 55, first);
    // Going down with no request of its own.
    await until('a lower count', async () => {
      const now = await timeLeft(page, game.name);
      return now && now.match(say.left)[2] === 's' && digits(now) < 58;
    }, 8000);
    assert.deepEqual(states, []);

    await until('the game to stop on its own', async () => (await k.state()).running === 0, 75000, 250);
    const stoppedAt = Date.now();
    await noticeSays(page, say.ended(game.name));
    assert.equal(await timeLeft(page, game.name), null);
    assert.match(k.log(), new RegExp(`Session minutée terminée : ${game.name} après 1 min`));
    // The periodic state aside (one each 30 s), the one fetch at the end.
    assert.ok(states.length <= Math.floor((stoppedAt - counted) / 30000) + 2, `${states.length} state fetches`);

    // A page opened later starts from the sessions already ended.
    const later = await openPage(k, { lang });
    await until('the first state', async () => (await later.textContent('#local-count')) === '1');
    await later.evaluate(() => getState());
    assert.ok(!(await later.isVisible('#toast')) || !(await later.textContent('#toast')).includes(say.ended(game.name)));
  })));
});

test('the duration is remembered, sent with every launch, and a wrong number refused', { timeout: 90000 }, async (t) => {
  const game = named[3];
  const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [gamePath(game)] }], aliases: {} } });
  assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  const launches = recordPosts(page, 'launch');
  const start = () => entry(page, game.name).locator('[data-act="start"]').click();

  for (const text of ['0', '1441', '1.5', '']) {
    await page.selectOption('#launch-duration', 'other');
    await page.fill('#launch-minutes', text);
    await start();
    await noticeSays(page, 'Durée invalide\u00a0: saisis un nombre entier de minutes de 1 à 1440.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'launch-minutes', text);
    assert.equal(await page.getAttribute('#launch-minutes', 'aria-invalid'), 'true', text);
  }
  assert.deepEqual(launches, []);

  await page.selectOption('#launch-duration', '30');
  await page.reload();
  await until('the state', async () => (await page.textContent('#local-count')) === '1');
  assert.equal(await page.inputValue('#launch-duration'), '30');
  assert.ok(await page.isHidden('#launch-minutes'));
  await page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button', { name: 'Lancer' }).click();
  await noticeSays(page, 'Lancement de la liste demandé.');
  await until('the launch', () => launches.length === 1);
  await k.post('/api/stop-all');

  await page.selectOption('#launch-duration', 'other');
  await page.fill('#launch-minutes', '7');
  await page.reload();
  await loads(page, () => page.uncheck('#missing-only'));
  assert.equal(await page.inputValue('#launch-duration'), 'other');
  assert.equal(await page.inputValue('#launch-minutes'), '7');
  assert.equal(await page.getAttribute('#launch-minutes', 'aria-invalid'), null);
  await start();
  await noticeSays(page, '1 jeu(x) lancé(s), arrêt dans 7 min');
  await k.post('/api/stop-all');

  await page.selectOption('#launch-duration', { label: 'Sans limite' });
  await until('nothing running', async () => (await k.state()).running === 0);
  // The previous launch's run over, so that this one is not turned away as a second.
  await until('the launch run over', () => page.evaluate(() => !catalogActionBusy));
  // The entry offers Lancer again once the page knows the game stopped.
  await page.evaluate(() => getState());
  await start();
  await until('the notice', async () => (await page.textContent('#toast')) === '1 jeu(x) lancé(s)');
  assert.deepEqual(launches.map((r) => r.body), [
    { paths: [gamePath(game)], minutes: 30 },
    { paths: [gamePath(game)], minutes: 7 },
    { paths: [gamePath(game)] },
  ]);
});

test('a running game’s timer is set, moved and cleared from its row with its own duration, the focus kept', { timeout: 90000 }, async (t) => {
  const game = named[4];
  const k = await korvane(t, { catalog });
  assert.equal((await k.post('/api/catalog/import', { games: [choice(game)] })).ok, true);
  assert.equal((await k.post('/api/launch', { paths: [gamePath(game)] })).ok, true);
  const page = await openPage(k);
  await loads(page, () => page.uncheck('#missing-only'));
  const row = page.locator('#running-list > *').filter({ hasText: game.name });
  await until('the running game', async () => (await page.textContent('#active-count')) === '1');
  assert.equal(await timeLeft(page, game.name), null);
  assert.equal(await row.getByRole('button', { name: 'Retirer le minuteur' }).count(), 0);
  // Its catalog entry says it runs, and offers Arrêter in place of Lancer.
  assert.deepEqual(await entry(page, game.name).locator('.entry-actions [data-act]').evaluateAll((all) => all.map((b) => b.getAttribute('data-act'))),
    ['stop', 'rename', 'delete']);
  assert.match(await entry(page, game.name).textContent(), /En cours/);
  const focusedWords = () => page.evaluate(() => {
    const copy = document.activeElement.cloneNode(true);
    copy.querySelectorAll('.sr-only').forEach((e) => e.remove());
    return copy.textContent;
  });

  const timers = recordPosts(page, 'timer');
  const left = async () => (await k.state()).games.find((g) => g.path === gamePath(game)).stopsInSeconds;
  // The launch's duration says nothing of the row's timer.
  await page.selectOption('#launch-duration', '30');
  for (const [option, button, after, notice, shown, seconds] of [
    ['15', 'Régler le minuteur', 'Changer le minuteur', 'Minuteur de 15 min pour 1 jeu(x).', 'reste 15\u00a0min', 900],
    ['120', 'Changer le minuteur', 'Changer le minuteur', 'Minuteur de 120 min pour 1 jeu(x).', 'reste 120\u00a0min', 7200],
  ]) {
    await row.locator('.timer-choice').selectOption(option);
    await row.getByRole('button', { name: button }).focus();
    await page.keyboard.press('Enter');
    await noticeSays(page, notice);
    await until('the countdown', async () => (await timeLeft(page, game.name)) === shown);
    const now = await left();
    assert.ok(now > seconds - 10 && now <= seconds, `${now} s left`);
    assert.equal(await focusedWords(), after);
    assert.equal(await row.locator('.timer-choice').inputValue(), option);
  }

  await row.getByRole('button', { name: 'Retirer le minuteur' }).focus();
  await page.keyboard.press('Enter');
  await noticeSays(page, 'Minuteur retiré pour 1 jeu(x).');
  await until('no countdown', async () => (await timeLeft(page, game.name)) === null);
  assert.equal(await left(), undefined);
  // The clear button gone, its neighbour in the row takes the focus.
  assert.equal(await focusedWords(), 'Régler le minuteur');
  assert.deepEqual(timers.map((r) => r.body), [
    { paths: [gamePath(game)], minutes: 15 },
    { paths: [gamePath(game)], minutes: 120 },
    { paths: [gamePath(game)], minutes: 0 },
  ]);
});

test('the countdown reads minutes, then seconds under a minute, in both languages', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  const cases = [[900, 'reste 15\u00a0min', '15\u00a0min left'], [61, 'reste 2\u00a0min', '2\u00a0min left'],
    [60, 'reste 1\u00a0min', '1\u00a0min left'], [59, 'reste 59\u00a0s', '59\u00a0s left'], [0, 'reste 0\u00a0s', '0\u00a0s left']];
  const read = (language) => page.evaluate(([language, all]) => {
    changeLanguage(language);
    return all.map((s) => timeLeftText(s));
  }, [language, cases.map(([s]) => s)]);
  assert.deepEqual(await read('fr'), cases.map((c) => c[1]));
  assert.deepEqual(await read('en'), cases.map((c) => c[2]));
});
