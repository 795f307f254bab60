/* End to end: the instances page and the wizard over serve_ui's loopback bridge to the real core. The
   version manifest comes from a loopback stand-in of Mojang's service (the loader services answer 404,
   so only "Ванілла" is offered); a deleted instance's folder goes to the desktop trash of the test's own
   XDG_DATA_HOME. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

const MANIFEST = {
  latest: { release: '1.20.1', snapshot: '23w31a' },
  versions: [
    { id: '23w31a', type: 'snapshot', url: 'http://127.0.0.1/none', releaseTime: '2023-08-01T10:00:00+00:00' },
    { id: '1.20.1', type: 'release', url: 'http://127.0.0.1/none', releaseTime: '2023-06-12T13:25:51+00:00' },
    { id: '1.16.5', type: 'release', url: 'http://127.0.0.1/none', releaseTime: '2021-01-14T16:05:32+00:00' }
  ]
};

describe('instances page with the real core', { skip: skip || false }, () => {
  let suite;
  let meta;
  let xdg;
  const requests = [];
  before(async () => {
    meta = http.createServer((req, res) => {
      requests.push(req.url);
      if (req.url === '/mc/game/version_manifest_v2.json') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(MANIFEST));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise(r => meta.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${meta.address().port}`;
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-inst-'));
    const endpoints = path.join(dir, 'endpoints.json');
    fs.writeFileSync(endpoints, JSON.stringify({
      mojang_manifest: base, fabric_meta: base, quilt_meta: base, neoforge_maven: base, forge_files: base
    }));
    suite = await startSuite({
      core: true,
      coreArgs: ['--endpoints', endpoints],
      coreEnv: tmp => {
        xdg = path.join(tmp, 'xdg');
        fs.mkdirSync(xdg, { recursive: true });
        fs.mkdirSync(path.join(tmp, 'home'), { recursive: true });
        return { HOME: path.join(tmp, 'home'), XDG_DATA_HOME: xdg };
      }
    });
    suite.cleanup = () => fs.rmSync(dir, { recursive: true, force: true });
  });
  after(async () => {
    if (suite) {
      await suite.close();
      suite.cleanup();
    }
    if (meta) await new Promise(r => meta.close(r));
  });

  it('create through the wizard, rename, delete to the trash', async () => {
    const p = await suite.open({ hash: 'instances' });
    const { page } = p;
    const toasted = title => until(() => page.evaluate(t => Array.from(document.querySelectorAll('#toasts .tTitle')).some(e => e.textContent === t), title), title);
    try {
      await until(() => page.$('#iGrid [data-new]'), 'grid');
      const game = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      const store = () => {
        try {
          return JSON.parse(fs.readFileSync(path.join(game, 'instances.json'), 'utf8')).instances;
        } catch (e) {
          return null;
        }
      };

      await page.click('[data-ia="new"]');
      await until(() => page.$('#modal .wzPin[data-v="1.20.1"]'), 'version step');
      await page.click('#modal .wzPin[data-v="1.20.1"]');
      await page.click('#modal [data-w="next"]');
      await until(() => page.$('#modal [data-l="vanilla"]'), 'loader step');
      assert.deepEqual(await page.$$eval('#modal [data-l]:not([disabled])', els => els.map(e => e.dataset.l)), ['vanilla']);
      await page.click('#modal [data-w="next"]');
      assert.equal(await page.inputValue('#modal input[data-w="name"]'), 'Ванілла 1.20.1');
      await page.fill('#modal input[data-w="name"]', 'Test world');
      await page.click('#modal [data-w="next"]');
      await toasted('Збірку створено');
      await until(() => page.$('#iGrid .icard[data-card]'), 'card');
      const id = await page.$eval('#iGrid .icard[data-card]', e => e.dataset.card);
      assert.equal(await page.textContent('#iGrid .icard[data-card] .icName'), 'Test world');
      const made = (store() || []).find(i => i.id === id);
      assert.ok(made, 'in instances.json');
      assert.equal(made.version, '1.20.1');
      assert.equal(made.loader, 'vanilla');
      const folder = path.join(game, 'instances', id);
      assert.equal(fs.existsSync(folder), true);
      fs.writeFileSync(path.join(folder, 'keep.txt'), 'world');

      await page.click(`#iGrid .icard[data-card="${id}"]`, { button: 'right' });
      await page.click('#ctx [data-m="rename"]');
      await page.fill('#modal input[name="n"]', '  Renamed  ');
      await page.press('#modal input[name="n"]', 'Enter');
      await toasted('Збірку перейменовано');
      await until(async () => (await page.textContent(`#iGrid .icard[data-card="${id}"] .icName`)) === 'Renamed', 'renamed card');
      assert.equal((store() || []).find(i => i.id === id).name, 'Renamed');

      await page.click(`#iGrid .icard[data-card="${id}"]`, { button: 'right' });
      await page.click('#ctx [data-m="delete"]');
      await page.click('#modal [data-del]');
      await toasted('Збірку видалено');
      await until(async () => (await page.$$('#iGrid .icard[data-card]')).length === 0, 'card gone');
      assert.equal(fs.existsSync(folder), false);
      assert.deepEqual(store(), []);
      const trashed = path.join(xdg, 'Trash', 'files', id);
      assert.equal(fs.readFileSync(path.join(trashed, 'keep.txt'), 'utf8'), 'world');
      assert.ok(requests.includes('/mc/game/version_manifest_v2.json'));
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
