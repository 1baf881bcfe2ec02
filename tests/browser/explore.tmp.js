'use strict';
const { Korvane, shutDown, until, sleep } = require('./harness');
(async () => {
  const k = await Korvane.start({});
  try {
    const page = await k.open({ width: +(process.env.W || 1420), height: +(process.env.H || 920) });
    page.on('pageerror', (e) => console.log('PAGEERROR', e.message));
    page.on('console', (m) => console.log('CONSOLE', m.type(), m.text()));
    await until('drawn', async () => (await page.textContent('#catalog-status')).includes('synchronisé'), 8000);
    const boxes = page.locator('#catalog-list .pick');
    for (let i = 0; i < 3; i++) await boxes.nth(i).check();
    await page.screenshot({ path: '/tmp/ex/a.png' });
    page.answers.push(true);
    await page.click('#catalog-import');
    await sleep(1500);
    await page.uncheck('#missing-only');
    await sleep(1000);
    await page.screenshot({ path: '/tmp/ex/b.png' });
    await page.click('#catalog-launch');
    await sleep(2500);
    await page.screenshot({ path: '/tmp/ex/c.png', fullPage: false });
    console.log(await page.textContent('#toast'));
    console.log(await page.textContent('#running'));
  } finally { await k.stop(); await shutDown(); }
})();
