'use strict';
const { Korvane, shutDown, until, sleep } = require('./harness');
(async () => {
  const k = await Korvane.start({});
  try {
    const page = await k.open({ width: 1420, height: 920 });
    await until('drawn', async () => (await page.textContent('#catalog-status')).includes('synchronisé'), 8000);
    console.log(await page.evaluate(() => {
      const out = [document.documentElement.scrollHeight, getComputedStyle(document.body).paddingBottom];
      for (const e of document.querySelectorAll('body > *, .layout > *, .main > *')) out.push(e.tagName + '.' + e.className + ' ' + e.getBoundingClientRect().height);
      return out;
    }));
  } finally { await k.stop(); await shutDown(); }
})();
