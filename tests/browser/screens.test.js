// Screenshots of the page at two desktop sizes, 800 and 420 pixels wide, in both
// languages, with some games added and played before, one running, a list
// saved, icons, theme filters and the games played last. The pictures
// are for people to look at; the test checks what of their faults can be
// measured: nothing spills sideways, no row of buttons wraps or strands its
// separating dot, and the notice leaves the footer readable.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { shutDown, until, screenshotPath, fixtureCatalog } = require('./harness');
const { openPage, korvane } = require('./scenario');
const { dressed } = require('./look');

after(shutDown);

// Games of the recorded catalog.
const games = [
  { id: '259392830932254721', exe: 'speedrunners.exe' },
  { id: '343232907390746625', exe: 'move or die/love/win/love.exe' },
  { id: '346729383693778944', exe: 'holodrive.exe' },
];

// The recorded catalog with icons, most of them kept; the three games played
// before, the last one a quarter of an hour ago.
function scene() {
  const { catalog, files } = dressed(JSON.parse(fs.readFileSync(fixtureCatalog, 'utf8')), games.map((g) => g.id));
  const now = Math.floor(Date.now() / 1000);
  const playtime = Object.fromEntries(games.map((g, i) => [`${g.id}/${g.exe}`,
    { totalSeconds: 5400 * (i + 1), lastSeconds: 1500 + 600 * i, sessions: i + 1, lastEnded: now - 900 * (i + 1) }]));
  return { catalog, files, config: { profiles: [], aliases: {}, playtime } };
}

// Every icon drawn has loaded or met its first refusal: what a screenshot shows no longer changes.
function iconsSettled(page) {
  return page.evaluate(() => [...document.querySelectorAll('.icon[data-icon]')].every((tile) =>
    tile.classList.contains('loaded') || (iconLoads.get(tile.getAttribute('data-icon')) || {}).state !== 'loading'));
}

test('screenshots at 1420×920, 1024×768, 800×900 and 420×800, in French and English', { timeout: 240000 }, async (t) => {
  const k = await korvane(t, scene());
  assert.equal((await k.post('/api/catalog/import', { games })).ok, true);
  const paths = (await k.state()).games.map((g) => g.path);
  assert.equal((await k.post('/api/profiles/save', { name: 'Soirée', paths: paths.slice(0, 2) })).ok, true);
  assert.equal((await k.post('/api/launch', { paths: paths.slice(0, 1) })).ok, true);

  for (const [width, height, size] of [[1420, 920, 'wide'], [1024, 768, 'laptop'], [800, 900, 'narrow'], [420, 800, 'phone']]) {
    const page = await openPage(k, { width, height, allowConsole: [/^Failed to load resource: the server responded with a status of 404/] });
    for (const lang of ['fr', 'en']) {
      if ((await page.inputValue('#language')) !== lang) await page.selectOption('#language', lang);
      await until('the texts', async () => (await page.getAttribute('html', 'lang')) === lang);
      await until('the first catalog entries', async () => (await page.locator('#catalog-list input[type=checkbox]').count()) > 0);
      await until('the theme filters', () => page.isVisible('#catalog-themes button'));
      await until('the games played last, with icons', async () =>
        (await page.locator('#recent-list [data-key]').count()) === games.length &&
        (await page.locator('#recent-list .icon.loaded').count()) > 0);
      await until('the icons of the list', async () => (await page.locator('#catalog-list .icon.loaded').count()) > 0 && (await iconsSettled(page)));
      await page.evaluate(() => window.scrollTo(0, 0));
      const file = screenshotPath(`${size}-${lang}`);
      await page.screenshot({ path: file });
      await page.screenshot({ path: screenshotPath(`${size}-${lang}-full`), fullPage: true });
      assert.ok(fs.statSync(file).size > 10000, `${file} is empty`);
      const spill = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(spill, 0, `the page is ${spill} px wider than the window at ${width} px (${lang})`);
      const wrapped = await page.$$eval('.profile-actions', (rows) =>
        rows.filter((row) => new Set([...row.children].map((b) => b.getBoundingClientRect().top)).size > 1).length,
      );
      assert.equal(wrapped, 0, `a list card's buttons wrap at ${width} px (${lang})`);
      // A separating dot sits on one line with both of its neighbours, never at the start of one.
      const strayDots = await page.$$eval('.foot-line > [aria-hidden="true"]', (dots) =>
        dots.filter((dot) => dot.checkVisibility()).filter((dot) => {
          const middle = (e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; };
          return [dot.previousElementSibling, dot.nextElementSibling].some((e) => !e || Math.abs(middle(e) - middle(dot)) > 2);
        }).length,
      );
      assert.equal(strayDots, 0, `a separating dot is off its neighbours' line at ${width} px (${lang})`);
      await page.click('#advanced');
      await page.screenshot({ path: screenshotPath(`${size}-${lang}-tools`) });
      await page.click('#advanced-back');

      // A notice, even one of two lines, leaves the footer's text readable at the foot of the page.
      await page.evaluate(() => notify(tr('launchLimit'), false));
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.screenshot({ path: screenshotPath(`${size}-${lang}-notice`) });
      const covered = await page.evaluate(() => {
        const notice = document.getElementById('toast').getBoundingClientRect();
        const texts = [...document.querySelectorAll('.foot p, .foot-line > *')];
        return texts
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.left < notice.right && notice.left < r.right && r.top < notice.bottom && notice.top < r.bottom;
          })
          .map((e) => e.textContent);
      });
      assert.deepEqual(covered, [], `the notice covers the footer at ${width} px (${lang})`);
      await page.evaluate(() => window.scrollTo(0, 0));
    }
  }
});
