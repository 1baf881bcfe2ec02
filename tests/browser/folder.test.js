// A Korvane started from a folder it cannot write to says so on the page: a
// banner on every load, in the page's language, that no later success takes away.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { Korvane, shutDown, until, fixtureCatalog, repo } = require('./harness');
const { korvane, openPage, noticeSays } = require('./scenario');

after(shutDown);

const unshare = '/usr/bin/unshare';
const korvaneBinary = process.env.KORVANE_BINARY || path.join(repo, 'build', 'native', 'src', 'app', 'korvane');
const frenchText =
  'Korvane ne peut rien enregistrer dans son dossier. Déplace le dossier de Korvane dans un dossier à toi, par exemple Documents.';
const englishText =
  'Korvane cannot save anything in its folder. Move Korvane’s folder into a folder of your own, for example Documents.';

function healthy(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/health', timeout: 1000 }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
    req.on('timeout', () => req.destroy());
  });
}

// korvane (no window) from `folder` mounted read-only over itself, in a mount
// namespace of its own: unwritable for the superuser too.
async function startReadOnly(t) {
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-browser-')));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-outside-'));
  fs.copyFileSync(korvaneBinary, path.join(folder, 'korvane'));
  fs.chmodSync(path.join(folder, 'korvane'), 0o755);
  fs.copyFileSync(fixtureCatalog, path.join(folder, 'catalogue-discord-cache.json'));
  const script =
    'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$0/korvane" --no-window';
  const child = spawn(unshare, ['-m', '--propagation', 'private', '/bin/sh', '-c', script, folder], {
    env: { PATH: '/usr/bin:/bin', HOME: outside, TMPDIR: outside },
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const k = Korvane.attach(folder, 48722);
  t.after(async () => {
    await k.stop().finally(async () => {
      child.kill('SIGKILL');
      await exited;
      fs.rmSync(folder, { recursive: true, force: true });
      fs.rmSync(outside, { recursive: true, force: true });
    });
  });
  await until('the read-only start to serve', () => healthy(48722), 10000);
  return k;
}

const canMount = process.getuid && process.getuid() === 0 && fs.existsSync(unshare);

test('a writable folder shows no banner', async (t) => {
  const k = await korvane(t);
  const page = await openPage(k);
  assert.equal(await page.isVisible('#folder-banner'), false);
});

test('an unwritable folder is said on every load, in the page language, past any success', { skip: !canMount && 'needs the superuser and unshare' }, async (t) => {
  const k = await startReadOnly(t);
  const page = await openPage(k);
  const banner = page.locator('#folder-banner');
  assert.ok(await banner.isVisible());
  assert.equal((await banner.innerText()).trim(), frenchText);
  assert.equal(await banner.getAttribute('role'), 'alert');

  // A success afterwards leaves it in place.
  await page.click('#refresh');
  await noticeSays(page, 'Données actualisées.');
  assert.ok(await banner.isVisible());

  // Another load says it again; a page in English says it in English.
  await page.reload();
  await until('the banner after a reload', () => banner.isVisible());
  const inEnglish = await openPage(k, { lang: 'en' });
  assert.equal((await inEnglish.locator('#folder-banner').innerText()).trim(), englishText);
});
