// The page never breaks: a group that held the focus may empty, a fault of the
// page's script ends its action with a notice in the page's language, and a
// seeded random walk of the page's controls keeps the page's counters, its
// selection and its busy states true after every step.
//
// The walk runs three fixed seeds of 150 steps; a longer one is asked for by name:
//   KORVANE_WALK_SEEDS=1,2,3 KORVANE_WALK_STEPS=1000 node --test walk.test.js
// A failing seed prints itself, the failing check and every step so far, which
// the same seed replays.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const axe = require('axe-core');
const { shutDown, until, sleep } = require('./harness');
const { catalog, named, gamePath } = require('./catalog');
const { korvane, openPage, checkbox, entry, search, noticeSays, digits } = require('./scenario');

after(shutDown);

const byName = (name) => catalog.find((g) => g.name === name);
const choice = (game) => ({ id: game.id, exe: game.executables[0].name });
const quartz = byName('Quartz Harbor');
const aurora = byName('Aurora Lantern');

const pageError = {
  fr: 'Erreur inattendue de la page\u00a0; recharge-la si cela se répète.',
  en: 'Unexpected page error; reload if it happens again.',
};

// The page's busy states, read in one step.
function busyStates(page) {
  return page.evaluate(() => {
    const busy = [];
    for (const [name, value] of Object.entries({
      catalogBusy, catalogImportBusy, catalogActionBusy, maintenanceBusy, cancelImport, cancelMaintenance, catalogReloadPending,
      iconSwitchBusy,
    })) {
      if (value) busy.push(name);
    }
    if (actionsRunning.size) busy.push(`actionsRunning: ${Array.from(actionsRunning).join(', ')}`);
    for (const id of ['catalog-progress-wrap', 'rebrand-progress', 'delete-progress', 'rebrand-cancel', 'delete-cancel']) {
      if (!document.getElementById(id).hidden) busy.push(`#${id} shown`);
    }
    for (const id of ['refresh', 'save-list']) {
      if (document.getElementById(id).disabled) busy.push(`#${id} disabled`);
    }
    return busy;
  });
}

function noFaults(k) {
  const faults = k.faults();
  if (faults.length) assert.fail(`the page had faults:\n${faults.join('\n')}`);
}

// Each group holds the focus, then empties; the next actions still work.
const emptied = [
  {
    group: 'the search results',
    config: null,
    async act(page) {
      await search(page, 'Orbit');
      await checkbox(page, 'Orbit Rush').check();
      await search(page, 'zzz');
    },
    async after(page) {
      await search(page, 'Orbit');
      await checkbox(page, 'Final Orbit').check();
      assert.equal(digits(await page.textContent('#catalog-selected-label')), 2);
    },
  },
  {
    group: 'the search results, after Ajouter',
    config: null,
    async act(page) {
      await search(page, 'Quartz');
      await entry(page, 'Quartz Harbor').locator('[data-act="add"]').click();
      await noticeSays(page, 'Import terminé\u00a0: 1 ajouté');
      await search(page, 'Quartz');
    },
    async after(page) {
      await page.click('#refresh');
      await noticeSays(page, 'Données actualisées.');
    },
  },
  {
    group: 'the running games',
    config: { profiles: [{ name: 'Soir', paths: [gamePath(quartz)] }], aliases: {} },
    async act(page) {
      await page.selectOption('#launch-duration', '30');
      await page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button', { name: 'Lancer' }).click();
      await until('the running row', () => page.isVisible('#running-list > *'));
      await page.locator('#running-list > *').getByRole('button', { name: 'Retirer le minuteur' }).click();
      await noticeSays(page, 'Minuteur retiré');
      await page.click('#catalog-stop-all');
      await until('the running area to go', () => page.isHidden('#running'));
    },
    async after(page) {
      await search(page, 'Aurora');
      await checkbox(page, 'Aurora Lantern').check();
      await page.fill('#profile-name', 'Matin');
      page.answers.push(true);
      await page.click('#save-list');
      await noticeSays(page, 'Liste enregistrée');
      await page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button', { name: 'Lancer' }).click();
      await until('the running row again', () => page.isVisible('#running-list > *'));
    },
  },
  {
    group: 'the saved lists',
    config: { profiles: [{ name: 'Soir', paths: [gamePath(quartz)] }], aliases: {} },
    async act(page) {
      page.answers.push(true);
      await page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button', { name: 'Supprimer' }).click();
      await noticeSays(page, 'Liste supprimée');
    },
    async after(page) {
      await page.click('#refresh');
      await noticeSays(page, 'Données actualisées.');
    },
  },
];

for (const c of emptied) {
  test(`${c.group} held the focus and emptied: the page goes on`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog, config: c.config });
    if (c.config) assert.equal((await k.post('/api/catalog/import', { games: [choice(quartz)] })).ok, true);
    const page = await openPage(k);
    await c.act(page);
    await sleep(300);
    noFaults(k);
    await c.after(page);
    noFaults(k);
    assert.deepEqual(await busyStates(page), []);
  });
}

// The focus code on any group and any place: empty, gone, not yet drawn, a
// place from another drawing, a starter removed while its run went on.
test('the focus code takes any group, any place and any starter', { timeout: 60000 }, async (t) => {
  const k = await korvane(t, { catalog });
  const page = await openPage(k);
  await search(page, 'Orbit');
  const outcomes = await page.evaluate(() => {
    const list = document.getElementById('catalog-list');
    const empty = document.createElement('div');
    const gone = list.cloneNode(true);
    const somewhere = { key: 'none', kind: 'add', index: 7, at: 3 };
    const cases = {
      'an empty group': () => controlAt(empty, somewhere),
      'no group': () => controlAt(null, somewhere),
      'no place': () => controlAt(list, null),
      'a place past the end': () => controlAt(list, somewhere).getAttribute('data-act'),
      'a place without an index': () => controlAt(list, { key: 'none', kind: 'pick' }).className,
      'a redraw of an empty group that held the focus': () => {
        empty.rovingPlace = somewhere;
        redrawGroup(empty, () => {});
        return 'drawn';
      },
      'a starter removed with its group': () => {
        const start = { control: gone.querySelector('button'), box: gone, place: somewhere };
        document.activeElement.blur();
        returnFocus(start);
        return document.activeElement === document.body;
      },
      'a starter removed, no place': () => {
        const button = document.createElement('button');
        returnFocus({ control: button, box: null, place: null });
        return document.activeElement === document.body;
      },
      'a starter that is no control': () => {
        returnFocus({ control: null, box: list, place: somewhere });
        return document.activeElement.closest('#catalog-list') !== null;
      },
    };
    const out = {};
    for (const [name, run] of Object.entries(cases)) {
      try {
        out[name] = run();
      } catch (error) {
        out[name] = `throws ${error.message}`;
      }
    }
    return out;
  });
  assert.deepEqual(outcomes, {
    'an empty group': null,
    'no group': null,
    'no place': null,
    'a place past the end': 'add',
    'a place without an index': 'pick',
    'a redraw of an empty group that held the focus': 'drawn',
    'a starter removed with its group': true,
    'a starter removed, no place': true,
    'a starter that is no control': true,
  });
  noFaults(k);
});

// A fault planted in the page's script: each ends its action with the notice
// in the page's language, leaves nothing busy, and once it is gone the same
// action works.
const planted = [
  {
    what: 'a handler that throws at once',
    lang: 'fr',
    plant: () => {
      window.plantedKept = showView;
      showView = () => {
        throw new TypeError('planted');
      };
    },
    remove: () => {
      showView = window.plantedKept;
    },
    act: (page) => page.click('#advanced'),
    works: (page) => until('the tools view', () => page.isVisible('#advanced-view')),
  },
  {
    what: 'an import that fails before its own cleanup',
    lang: 'en',
    plant: () => {
      window.plantedKept = showCatalogProgress;
      showCatalogProgress = () => {
        throw new TypeError('planted');
      };
    },
    remove: () => {
      showCatalogProgress = window.plantedKept;
    },
    act: (page) => entry(page, 'Aurora Lantern').locator('[data-act="add"]').click(),
    works: (page) => noticeSays(page, 'Import finished: 1 added'),
  },
  {
    what: 'a launch whose error the action itself catches',
    lang: 'fr',
    plant: () => {
      window.plantedKept = launchPayload;
      launchPayload = () => {
        throw new TypeError('planted');
      };
    },
    remove: () => {
      launchPayload = window.plantedKept;
    },
    act: (page) => page.locator('#profiles > *').filter({ hasText: 'Soir' }).getByRole('button', { name: 'Lancer' }).click(),
    works: (page) => noticeSays(page, 'Lancement de la liste demandé.'),
  },
  {
    what: 'a timer that throws',
    lang: 'en',
    plant: () => {
      setTimeout(() => {
        throw new TypeError('planted');
      }, 0);
    },
    remove: () => {},
    act: async () => {},
    works: async (page) => {
      await page.click('#refresh');
      await noticeSays(page, 'Data refreshed.');
    },
  },
  {
    what: 'a promise nobody waits for that fails',
    lang: 'fr',
    plant: () => {
      Promise.reject(new TypeError('planted'));
    },
    remove: () => {},
    act: async () => {},
    works: async (page) => {
      await page.click('#refresh');
      await noticeSays(page, 'Données actualisées.');
    },
  },
];

for (const c of planted) {
  test(`${c.what}: the notice says so in the page's language and the next action works (${c.lang})`, { timeout: 60000 }, async (t) => {
    const k = await korvane(t, { catalog, config: { profiles: [{ name: 'Soir', paths: [gamePath(quartz)] }], aliases: {} } });
    assert.equal((await k.post('/api/catalog/import', { games: [choice(quartz)] })).ok, true);
    const page = await openPage(k, { lang: c.lang });
    // The planted fault is written to the console, as any fault would be.
    page.allowConsole(/^Korvane page fault: TypeError: planted/);
    await search(page, 'Aurora');
    await page.evaluate(c.plant);
    await c.act(page);
    await noticeSays(page, pageError[c.lang]);
    assert.doesNotMatch(await page.textContent('#toast'), /planted/);
    assert.deepEqual(await busyStates(page), []);
    await page.evaluate(c.remove);
    await c.act(page);
    await c.works(page);
    assert.deepEqual(await busyStates(page), []);
    noFaults(k);
  });
}

// --- The walk -------------------------------------------------------------

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The arguments of a step come from the seed alone, never from the page, so a
// seed replays the same steps; an index is taken modulo what is on display.
const queries = ['', 'Tessera', 'Tessera 01', 'Orbit', 'Nimbus', 'Quartz Harbor', 'Linux', 'zzz'];
const durations = ['0', '15', '30', '60', '120', 'other'];
const minutes = ['1', '2', '45', '0', '1441'];
const listNames = ['Soir', 'Matin'];

function nth(locator, i) {
  return locator.count().then((n) => (n ? locator.nth(i % n) : null));
}

async function clickIfEnabled(locator) {
  if (!locator || !(await locator.isVisible()) || (await locator.isDisabled())) return false;
  try {
    await locator.click({ timeout: 2000 });
  } catch (error) {
    // A redraw under way may take the control away (a stop ends its row):
    // then there was nothing to click.
    if ((await locator.count()) === 0 || !(await locator.isVisible()) || (await locator.isDisabled())) return false;
    throw error;
  }
  return true;
}

// Each action: its name, how often it is drawn, whether it needs the catalog
// view, its arguments drawn from `pick`, and what it does.
const actions = [
  { name: 'query', weight: 4, catalog: true, args: (pick) => ({ text: pick(queries) }),
    run: ({ page }, { text }) => page.fill('#catalog-query', text), settle: 450 },
  { name: 'tick', weight: 5, catalog: true, args: (pick) => ({ i: pick(6) }),
    run: async ({ page }, { i }) => {
      const box = await nth(page.locator('#catalog-list input.pick:not([disabled])'), i);
      if (box) await box.setChecked(!(await box.isChecked()));
    } },
  { name: 'select the page', weight: 1, catalog: true, args: () => ({}),
    run: ({ page }) => clickIfEnabled(page.locator('#catalog-page-select')) },
  { name: 'clear the selection', weight: 1, catalog: true, args: () => ({}),
    run: ({ page }) => clickIfEnabled(page.locator('#catalog-clear')) },
  { name: 'turn page', weight: 1, catalog: true, args: (pick) => ({ to: pick(['next', 'prev']) }),
    run: ({ page }, { to }) => clickIfEnabled(page.locator(`#catalog-${to}`)) },
  { name: 'order', weight: 1, catalog: true, args: (pick) => ({ sort: pick(['relevance', 'name', 'playtime', 'recent']) }),
    run: ({ page }, { sort }) => page.selectOption('#catalog-sort', sort) },
  { name: 'theme', weight: 2, catalog: true, args: (pick) => ({ i: pick(8), more: pick([false, false, true]) }),
    run: async ({ page }, { i, more }) => {
      if (more) await clickIfEnabled(page.locator('#catalog-themes-more'));
      return clickIfEnabled(await nth(page.locator('#catalog-themes button'), i));
    } },
  // Started again with the duration of the bar, or stopped, from the games played last.
  { name: 'played last', weight: 2, catalog: true, refreshes: true, args: (pick) => ({ duration: pick(durations), i: pick(4) }),
    run: async ({ page }, { duration, i }) => {
      await page.selectOption('#launch-duration', duration);
      return clickIfEnabled(await nth(page.locator('#recent-list button[data-act]'), i));
    } },
  { name: 'icons switch', weight: 1, catalog: false, tools: true, refreshes: true, args: () => ({}),
    run: ({ page }) => page.click('#icon-downloads') },
  { name: 'Ajouter', weight: 2, catalog: true, refreshes: true, args: (pick) => ({ i: pick(6) }),
    run: async ({ page }, { i }) => clickIfEnabled(await nth(page.locator('#catalog-list button[data-act="add"]'), i)) },
  { name: 'add selected', weight: 1, catalog: true, refreshes: true, args: (pick) => ({ answer: pick([true, false]) }),
    run: ({ page }, { answer }) => {
      page.answers.push(answer);
      return clickIfEnabled(page.locator('#catalog-import'));
    } },
  { name: 'Lancer', weight: 3, catalog: true, refreshes: true,
    args: (pick) => ({ duration: pick(durations), minutes: pick(minutes), from: pick(['entry', 'selection']), i: pick(6), answer: pick([true, true, false]) }),
    run: async ({ page }, { duration, minutes: typed, from, i, answer }) => {
      await page.selectOption('#launch-duration', duration);
      if (duration === 'other') await page.fill('#launch-minutes', typed);
      page.answers.push(answer, answer);
      if (from === 'selection') return clickIfEnabled(page.locator('#catalog-launch'));
      return clickIfEnabled(await nth(page.locator('#catalog-list button[data-act="start"]'), i));
    } },
  // Set, moved to another duration, or cleared, from a running row and its own duration.
  { name: 'timer', weight: 2, catalog: true, refreshes: true,
    args: (pick) => ({ act: pick(['timer', 'untimer']), duration: pick(['15', '30', '60', '120']), i: pick(4) }),
    run: async ({ page }, { act, duration, i }) => {
      const row = await nth(page.locator('#running-list [data-key]'), i);
      if (!row) return undefined;
      const choice = row.locator('.timer-choice');
      if (act === 'timer' && (await choice.count())) await choice.selectOption(duration).catch(() => {});
      return clickIfEnabled(row.locator(`button[data-act="${act}"]`));
    } },
  { name: 'stop a game', weight: 2, catalog: true, refreshes: true, args: (pick) => ({ where: pick(['running-list', 'catalog-list']), i: pick(4) }),
    run: async ({ page }, { where, i }) => clickIfEnabled(await nth(page.locator(`#${where} button[data-act="stop"]`), i)) },
  { name: 'rename', weight: 1, catalog: true, refreshes: true,
    args: (pick) => ({ i: pick(3), name: pick(['Soirée', '  ', 'x'.repeat(81), 'Jeu <b>&']), end: pick(['Enter', 'Escape', 'save']) }),
    run: async ({ page }, { i, name, end }) => {
      if (!(await clickIfEnabled(await nth(page.locator('#catalog-list button[data-act="rename"]'), i)))) return undefined;
      const field = page.locator('#catalog-list .rename-field');
      if (!(await field.count())) return undefined;
      await field.fill(name);
      if (end === 'save') return clickIfEnabled(page.locator('#catalog-list button[data-act="rename-save"]'));
      return field.press(end);
    } },
  { name: 'delete a game', weight: 1, catalog: true, refreshes: true, args: (pick) => ({ i: pick(3), answer: pick([true, false]) }),
    run: async ({ page }, { i, answer }) => {
      page.answers.push(answer);
      return clickIfEnabled(await nth(page.locator('#catalog-list button[data-act="delete"]'), i));
    } },
  { name: 'selection panel', weight: 2, catalog: true, args: (pick) => ({ act: pick(['remove', 'toggle', 'more', 'clear']), i: pick(5) }),
    run: async ({ page }, { act, i }) => {
      if (act === 'remove') return clickIfEnabled(await nth(page.locator('#selection-list button[data-act="unselect"]'), i));
      return clickIfEnabled(page.locator(`#selection-${act}`));
    } },
  { name: 'clean-up', weight: 1, catalog: false, tools: true, refreshes: true,
    args: (pick) => ({ which: pick(['selected', 'unselected']), answer: pick(['SUPPRIMER', 'DELETE', 'supprimer', false]) }),
    run: ({ page }, { which, answer }) => {
      page.answers.push(answer);
      return clickIfEnabled(page.locator(`#delete-${which}`));
    } },
  { name: 'stop all', weight: 1, catalog: true, refreshes: true, args: () => ({}),
    run: ({ page }) => clickIfEnabled(page.locator('#catalog-stop-all')) },
  { name: 'stop selection', weight: 1, catalog: true, refreshes: true, args: () => ({}),
    run: ({ page }) => clickIfEnabled(page.locator('#catalog-stop')) },
  { name: 'save list', weight: 2, catalog: true, refreshes: true, args: (pick) => ({ name: pick(listNames), answer: pick([true, false]) }),
    run: async ({ page }, { name, answer }) => {
      await page.fill('#profile-name', name);
      page.answers.push(answer);
      return clickIfEnabled(page.locator('#save-list'));
    } },
  { name: 'list', weight: 3, catalog: true, refreshes: true, args: (pick) => ({ act: pick(['start', 'edit', 'delete']), i: pick(3), answer: pick([true, false]) }),
    run: async ({ page }, { act, i, answer }) => {
      page.answers.push(answer);
      return clickIfEnabled(await nth(page.locator(`#profiles button[data-act="${act}"]`), i));
    } },
  { name: 'tools', weight: 1, catalog: true, args: () => ({}), run: ({ page }) => page.click('#advanced') },
  { name: 'leave tools', weight: 4, catalog: false, tools: true, args: () => ({}), run: ({ page }) => page.click('#advanced-back') },
  { name: 'language', weight: 1, args: (pick) => ({ lang: pick(['fr', 'en']) }),
    run: ({ page }, { lang }) => page.selectOption('#language', lang) },
  { name: 'resize', weight: 1, args: (pick) => ({ width: pick([420, 1420]) }),
    run: ({ page }, { width }) => page.setViewportSize({ width, height: 900 }) },
  { name: 'Actualiser', weight: 2, refreshes: true, args: () => ({}), run: ({ page }) => clickIfEnabled(page.locator('#refresh')) },
  // Two actions, the second sent while the first may still run (a double
  // click, an impatient user).
  { name: 'in a hurry', weight: 2, catalog: true,
    args: (pick) => {
      const hurried = actions.filter((a) => a.catalog === true && a.name !== 'tools');
      return [0, 1].map(() => {
        const a = pick(hurried);
        return { action: a.name, args: a.args(pick) };
      });
    },
    run: async (context, both) => {
      for (const { action, args } of both) await actions.find((a) => a.name === action).run(context, args);
    },
    refreshes: true, settle: 450 },
  { name: 'dummy ends', weight: 1, args: (pick) => ({ i: pick(4) }),
    run: ({ k }, { i }) => {
      const pids = k.runningDummies();
      if (!pids.length) return;
      process.kill(pids[i % pids.length], 'SIGKILL');
    } },
];

// Requests to the API the page has sent and not yet seen answered.
function watchRequests(page) {
  const open = new Set();
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) open.add(r);
  });
  for (const event of ['requestfinished', 'requestfailed']) page.on(event, (r) => open.delete(r));
  return open;
}

async function waitIdle(page, open) {
  await until(
    'the page to be idle',
    async () => open.size === 0 && (await busyStates(page)).length === 0 && open.size === 0,
    25000,
    50,
  );
}

// The selection label against the page's selection.
// The label counts what the selection panel lists: the rows drawn and those
// behind its "more" button, each a selected game, none twice.
async function selectionInvariant(page) {
  const seen = await page.evaluate(() => ({
    label: document.getElementById('catalog-selected-label').textContent,
    rows: Array.from(document.querySelectorAll('#selection-list [data-key]')).map((row) => row.getAttribute('data-key')),
    remaining: Number(document.getElementById('selection-more').getAttribute('data-remaining') || 0),
    selected: Array.from(catalogSelected.keys()),
  }));
  const listed = seen.rows.length + seen.remaining;
  assert.equal(digits(seen.label), listed, `the selection label "${seen.label}" against ${listed} listed`);
  assert.equal(new Set(seen.rows).size, seen.rows.length, 'a game listed twice');
  assert.ok(seen.rows.every((id) => seen.selected.includes(id)), `listed but not selected: ${seen.rows}`);
  assert.equal(listed, seen.selected.length, 'the panel against the selection');
}

async function countersInvariant(page) {
  const seen = await page.evaluate(() => ({
    local: document.getElementById('local-count').textContent,
    active: document.getElementById('active-count').textContent,
    games: state.games.length,
    running: state.running,
  }));
  assert.equal(digits(seen.local), seen.games, `#local-count "${seen.local}" against ${seen.games} games`);
  assert.equal(digits(seen.active), Number(seen.running), `#active-count "${seen.active}" against ${seen.running} running`);
  return seen;
}

// After a step that refreshed, the page holds the server's state; a game may
// have ended since (its timer, or its dummy ended from outside), none started.
async function serverInvariant(k, page, seen) {
  const server = await k.state();
  assert.equal(server.games.length, seen.games, 'the page and the server count different games');
  assert.ok(server.running <= seen.running, `the server runs ${server.running} games, the page shows ${seen.running}`);
  const shown = new Set(await page.evaluate(() => state.games.filter((game) => game.running).map((game) => game.path)));
  for (const game of server.games.filter((g) => g.running)) assert.ok(shown.has(game.path), `${game.path} runs but the page does not show it`);
}

async function check(k, page, step) {
  noFaults(k);
  assert.deepEqual(await busyStates(page), [], 'busy states left');
  const seen = await countersInvariant(page);
  if (step.refreshes) await serverInvariant(k, page, seen);
  await selectionInvariant(page);
  return seen;
}

// axe-core on every state the walk reaches: once for each action, language and width.
const axeSeen = new Set();

async function axeInvariant(page, step) {
  const where = await page.evaluate(() => [document.documentElement.lang, window.innerWidth]);
  const key = [step.action, ...where].join('|');
  if (axeSeen.has(key)) return;
  axeSeen.add(key);
  await page.evaluate(axe.source);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  assert.deepEqual(found, [], `axe-core after ${key}`);
}

// The walk's catalog carries themes, more of them than the row shows at first.
const themeNames = ['Action', 'Fantasy', 'Horror', 'Puzzle', 'Racing', 'Comedy', 'Sports', 'Strategy', 'Survival',
  'Mystery', 'Music', 'Party', 'Sandbox', 'Science fiction'];
const themed = catalog.map((game, i) => (i % 4 === 3 ? game : { ...game, themes: themeNames.slice(i % 14, i % 14 + 1 + (i % 3)) }));

async function walk(t, seed, count) {
  const k = await korvane(t, { catalog: themed, config: { profiles: [{ name: 'Soir', paths: [gamePath(quartz), gamePath(aurora)] }], aliases: {} } });
  assert.equal((await k.post('/api/catalog/import', { games: [quartz, aurora].map(choice) })).ok, true);
  const page = await openPage(k);
  const open = watchRequests(page);
  const random = mulberry32(seed);
  const pick = (from) => (typeof from === 'number' ? Math.floor(random() * from) : from[Math.floor(random() * from.length)]);
  const steps = [];
  let mostRunning = 0;
  for (let n = 0; n < count; n++) {
    const tools = await page.isVisible('#advanced-view');
    const usable = actions.filter((a) => (tools ? a.catalog !== true : a.tools !== true));
    const total = usable.reduce((sum, a) => sum + a.weight, 0);
    let draw = random() * total;
    const action = usable.find((a) => (draw -= a.weight) < 0) || usable[usable.length - 1];
    const args = action.args(pick);
    const step = { n, action: action.name, args, refreshes: !!action.refreshes };
    steps.push(step);
    try {
      await action.run({ page, k }, args);
      if (action.settle) await sleep(action.settle);
      await waitIdle(page, open);
      page.answers.length = 0;
      mostRunning = Math.max(mostRunning, Number((await check(k, page, step)).running));
      await axeInvariant(page, step);
    } catch (error) {
      const told = `walk seed ${seed} failed at step ${n} (${action.name} ${JSON.stringify(args)}): ${error.message}\n` +
        `steps:\n${steps.map((s) => `  ${s.n} ${s.action} ${JSON.stringify(s.args)}`).join('\n')}`;
      console.error(told);
      throw new Error(told, { cause: error });
    }
  }
  const end = await k.state();
  t.diagnostic(`seed ${seed}: ${count} steps, ${page.dialogs.length} questions, up to ${mostRunning} games running, ` +
    `${end.games.length} games and ${end.profiles.length} lists at the end`);
}

const seeds = process.env.KORVANE_WALK_SEEDS ? process.env.KORVANE_WALK_SEEDS.split(',').map(Number) : [1, 2, 3];
const stepCount = Number(process.env.KORVANE_WALK_STEPS) || 150;
for (const seed of seeds) {
  test(`a random walk of ${stepCount} steps keeps the page whole (seed ${seed})`, { timeout: 60000 + stepCount * 3000 }, (t) => walk(t, seed, stepCount));
}
