// Every main job with the keyboard alone, without a reload, in a wide and a
// narrow window: search, add, launch for 15 min, move and clear the timer,
// stop one game, make and launch a list, rename, delete one game, quit. The
// key presses each job took are printed.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, named } = require('./catalog');
const { korvane, openPage, noticeSays } = require('./scenario');

after(shutDown);

// Where the focus is: the id, or the entry or row and the kind of control.
function focusOf(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return '';
    const item = e.closest('[data-key]');
    const kind = e.getAttribute('data-act') || (e.classList.contains('pick') ? 'pick' : e.className);
    const group = e.closest('[data-fallback]');
    return item ? `${group.id}|${item.getAttribute('aria-label')}:${kind}` : e.id;
  });
}

for (const [width, height] of [[1420, 920], [420, 800]]) {
  test(`every main job by keyboard at ${width} px`, { timeout: 120000 }, async (t) => {
    const quartz = named[3];
    const k = await korvane(t, { catalog });
    const page = await openPage(k, { width, height });
    const counts = {};
    let job = '';
    const press = async (key, times = 1) => {
      for (let i = 0; i < times; i++) {
        await page.keyboard.press(key);
        counts[job] = (counts[job] || 0) + 1;
      }
    };
    // Tab (or Shift+Tab) until the focus is where `wanted` says, at most 60 times.
    const tabTo = async (wanted, key = 'Tab') => {
      for (let i = 0; i < 60; i++) {
        if (wanted(await focusOf(page))) return;
        await press(key);
      }
      assert.fail(`${job}: never reached with ${key}, last at ${await focusOf(page)}`);
    };
    const at = (place) => (focus) => focus === place;
    // A run's reply and the state after it are in before the next key.
    const idle = () => until('the page idle', () => page.evaluate(() =>
      !catalogBusy && !catalogActionBusy && !catalogImportBusy && !maintenanceBusy));
    await page.focus('#language');

    job = 'search';
    await tabTo(at('catalog-query'));
    for (const letter of 'quartz') await press(letter);
    await until('the one result', async () => (await page.locator('#catalog-list .pick').count()) === 1 &&
      (await page.textContent('#catalog-list')).includes(quartz.name));

    await idle();
    job = 'add';
    await press('ArrowDown');
    assert.equal(await focusOf(page), `catalog-list|${quartz.name}:pick`);
    await press('Enter');
    await noticeSays(page, 'Import terminé');
    // The filter of games not added yet, off, shows it again.
    await tabTo(at('missing-only'));
    await press('Space');
    await until('the added game', async () => (await page.locator('#catalog-list [data-act="rename"]').count()) === 1);

    await idle();
    job = 'launch for 15 min';
    await tabTo((f) => f.startsWith(`catalog-list|${quartz.name}:`), 'Shift+Tab');
    await press('Space');
    await until('ticked', async () => (await page.textContent('#catalog-selected-label')) === '1 jeu sélectionné');
    await tabTo(at('launch-duration'));
    await press('ArrowDown');
    assert.equal(await page.inputValue('#launch-duration'), '15');
    await tabTo(at('catalog-launch'));
    await press('Enter');
    await until('the game running for 15 min', async () => (await k.state()).games.some((g) => g.running && g.stopsInSeconds > 890));
    await until('its row', async () => (await page.locator('#running-list [data-key]').count()) === 1);

    await idle();
    job = 'move and clear the timer';
    await tabTo(at(`running-list|${quartz.name}:stop`), 'Shift+Tab');
    await press('ArrowRight');
    await press('ArrowDown');
    await press('ArrowRight');
    await press('Enter');
    await until('30 min left', async () => (await k.state()).games.some((g) => g.running && g.stopsInSeconds > 1790));
    await until('the clear button', async () => (await page.locator('#running-list [data-act="untimer"]').count()) === 1);
    await idle();
    await press('ArrowRight');
    assert.equal(await focusOf(page), `running-list|${quartz.name}:untimer`);
    await press('Enter');
    await until('no timer', async () => (await k.state()).games.every((g) => g.stopsInSeconds === undefined));

    await idle();
    job = 'stop one game';
    await press('Home');
    assert.equal(await focusOf(page), `running-list|${quartz.name}:stop`);
    await press('Enter');
    await until('stopped', async () => (await k.state()).running === 0);

    await idle();
    job = 'make and launch a list';
    await tabTo(at('profile-name'));
    for (const letter of 'Soir') await press(letter);
    await press('Enter');
    await noticeSays(page, 'Liste enregistrée.');
    await tabTo((f) => f.startsWith('profiles|Soir:'));
    await press('Home');
    assert.equal(await focusOf(page), 'profiles|Soir:start');
    await press('Enter');
    await until('the list running', async () => (await k.state()).running === 1);

    await idle();
    job = 'rename';
    await tabTo((f) => f.startsWith(`catalog-list|${quartz.name}:`), 'Shift+Tab');
    await tabTo(at(`catalog-list|${quartz.name}:rename`), 'ArrowRight');
    await press('Enter');
    await press('End');
    for (const letter of ' 2') await press(letter);
    await press('Enter');
    await until('the new name', async () => (await k.state()).games[0].name === `${quartz.name} 2`);

    await idle();
    // A running game is kept by a deletion: stopped first, from its entry.
    job = 'delete one game';
    await tabTo(at(`catalog-list|${quartz.name}:stop`), 'ArrowLeft');
    await press('Enter');
    await until('stopped again', async () => (await k.state()).running === 0);
    await idle();
    await tabTo(at(`catalog-list|${quartz.name}:delete`), 'ArrowRight');
    page.answers.push(true);
    await press('Enter');
    await until('deleted', async () => (await k.state()).games.length === 0);

    await idle();
    job = 'quit';
    await tabTo(at('quit'), 'Shift+Tab');
    page.answers.push(true);
    await press('Enter');
    await k.waitForExit(10000);

    t.diagnostic(`key presses at ${width} px: ${JSON.stringify(counts)}`);
    assert.ok(Object.values(counts).every((n) => n <= 40), JSON.stringify(counts));
  });
}
