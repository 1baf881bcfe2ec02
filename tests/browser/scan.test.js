// A long first reading of the library: the page answers from the start, says
// how many games it has read so far, never takes the wait for Korvane gone, and
// shows the whole library once the reading ends, without being asked.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { shutDown, until } = require('./harness');
const { catalog, tessera, named, gamePath } = require('./catalog');
const { korvane, openPage, search, listedNames } = require('./scenario');

after(shutDown);

const reading = /^Lecture de la bibliothèque… \((\d+) jeux\)$/;

test('during a first scan longer than a read may wait, the page counts the games read so far', { timeout: 90000 }, async (t) => {
  const games = [...tessera.slice(0, 5), named[0]];
  // Each folder listed waits 0.8 s: the root, each id and its sub-folder, 10 s
  // in all, longer than the page waits for a reply. The wait comes from a
  // library loaded into the program, which itself has no such switch.
  const slowListing = process.env.KORVANE_SLOW_LISTING;
  assert.ok(slowListing, 'KORVANE_SLOW_LISTING names the library that slows listings');
  const k = await korvane(t, {
    catalog,
    games: games.map((game) => gamePath(game)),
    env: { LD_PRELOAD: slowListing, KORVANE_SLOW_LISTING_MS: '800' },
  });
  // The search answers at once too: the first catalog page comes, and one
  // typed meanwhile.
  const page = await openPage(k);
  await search(page, 'Tessera 00');

  const seen = [];
  const toasts = new Set();
  await until('the end of the reading', async () => {
    const [line, toast] = await page.evaluate(() => [
      $('library-reading').hidden ? '' : $('library-reading').textContent,
      $('toast').hidden ? '' : $('toast').textContent,
    ]);
    if (toast) toasts.add(toast);
    if (line && seen[seen.length - 1] !== line) seen.push(line);
    return seen.length > 0 && !line;
  }, 20000, 100);

  assert.deepEqual([...toasts].filter((text) => text.includes('ne répond plus')), []);
  const counts = seen.map((line) => {
    const m = line.match(reading);
    assert.ok(m, `the reading says "${line}"`);
    return Number(m[1]);
  });
  assert.ok(counts[0] < games.length, `the first count is already ${counts[0]}`);
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'the count goes down');
  assert.ok(counts.every((n) => n <= games.length), `${counts}`);
  assert.equal(await page.textContent('#local-count'), String(games.length));
  // The search made while the library was read is made again once it is whole:
  // the games added are no longer among those not added.
  const left = ['Tessera 006', 'Tessera 007', 'Tessera 008', 'Tessera 009'];
  await until('the games not added once the reading ended', async () =>
    JSON.stringify((await listedNames(page)).sort()) === JSON.stringify(left));
});
