/* End to end: the catalog and the content tab over serve_ui's loopback bridge to the real core, with the
   fake Modrinth tool (TLS, the test CA) standing in for Modrinth: search, install with a dependency,
   switch off, update, remove, each checked on disk. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { skipReason, startSuite, until, toastsSeen, SERVE_UI } = require('./harness');

const FAKE_MODRINTH = process.env.DALVO_FAKE_MODRINTH || path.join(path.dirname(SERVE_UI), 'fake_modrinth');
let skip = skipReason({ core: true });
if (!skip && !fs.existsSync(FAKE_MODRINTH)) skip = `serve_ui not built with fake_modrinth (${FAKE_MODRINTH}): skipped`;
if (skip) console.log(`# ${skip}`);

const hash = (algo, text) => crypto.createHash(algo).update(text).digest('hex');
const file = (name, text) => ({ hashes: { sha1: hash('sha1', text), sha512: hash('sha512', text) }, url: '{base}/files/' + name, filename: name, primary: true, size: Buffer.byteLength(text) });
const version = (id, project, number, name, text, deps = []) => ({
  id, project_id: project, name: number, version_number: number, game_versions: ['1.20.1'], loaders: ['fabric'], version_type: 'release',
  date_published: '2024-01-01T00:00:00Z', dependencies: deps.map(d => ({ project_id: d, version_id: null, file_name: null, dependency_type: 'required' })),
  files: [file(name, text)]
});
const project = (id, slug, title) => ({ id, slug, title, description: title + ' for tests', project_type: 'mod', icon_url: null, downloads: 1234, followers: 5,
  loaders: ['fabric'], game_versions: ['1.20.1'], body: '# ' + title, gallery: [] });
const TEXT = { root: 'root mod bytes', dep: 'dependency bytes v2', o1: 'other bytes v1', o2: 'other bytes v2 longer' };
const TABLE = {
  projects: [project('ROOT0001', 'root-mod', 'Root Mod'), project('DEP00002', 'dep-lib', 'Dep Lib'), project('OTHER003', 'other-mod', 'Other Mod')],
  versions: [
    version('VROOT1', 'ROOT0001', '1.0', 'root-1.0.jar', TEXT.root, ['DEP00002']),
    version('VDEP2', 'DEP00002', '2.0', 'dep-2.0.jar', TEXT.dep),
    version('VOTH2', 'OTHER003', '2.0', 'other-2.0.jar', TEXT.o2),
    version('VOTH1', 'OTHER003', '1.0', 'other-1.0.jar', TEXT.o1)
  ],
  files: { 'root-1.0.jar': TEXT.root, 'dep-2.0.jar': TEXT.dep, 'other-2.0.jar': TEXT.o2, 'other-1.0.jar': TEXT.o1 },
  search: { hits: [{ project_id: 'ROOT0001', slug: 'root-mod', title: 'Root Mod', author: 'tester', description: 'Needs Dep Lib', downloads: 1234, icon_url: null, categories: ['library'] }], total_hits: 1 }
};

function startFake(tableFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(FAKE_MODRINTH, [tableFile], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', d => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ hello: JSON.parse(out.slice(0, nl)), stop: () => new Promise(r => { child.once('exit', r); child.stdin.end(); }) });
    });
    child.stderr.on('data', d => { err += d; });
    child.once('exit', code => reject(new Error(`fake_modrinth exited with ${code}: ${err}`)));
  });
}

describe('catalog and content tab with the real core', { skip: skip || false }, () => {
  let suite;
  let fake;
  let tmp;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-cat-'));
    const tableFile = path.join(tmp, 'table.json');
    fs.writeFileSync(tableFile, JSON.stringify(TABLE));
    fake = await startFake(tableFile);
    const endpoints = path.join(tmp, 'endpoints.json');
    fs.writeFileSync(endpoints, JSON.stringify({ modrinth_api: fake.hello.api }));
    suite = await startSuite({ core: true, serveArgs: ['--endpoints', endpoints, '--ca', fake.hello.ca] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (fake) await fake.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('search, install with a dependency, switch off, update, remove', async () => {
    const p = await suite.open({ hash: 'catalog' });
    const { page } = p;
    const toasts = () => toastsSeen(page);
    try {
      const inst = await page.evaluate(() => __DALVO__.invoke('instance_create', { name: 'Тест', version: '1.20.1', loader: 'fabric', loaderVersion: '0.15.0', icon: 1 }));
      const game = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      const mods = path.join(game, 'instances', inst.id, 'mods');
      await page.evaluate(() => __DALVO__.invoke('instances_list', {}).then(l => {
        __loop.hooks.api.setInstances(l);
        __loop.hooks.api.catInstOpts();
      }));
      await page.selectOption('#catInst', inst.id);
      await until(() => page.$('#catGrid .ccard .cAct'), 'search results');
      assert.equal(await page.textContent('#catGrid .ccard .ccTitle'), 'Root Mod');
      assert.equal(await page.textContent('#catGrid .ccard .cAct'), 'Встановити');

      await page.click('#catGrid .ccard .cAct');
      await until(async () => (await toasts()).some(t => t[0] === 'Встановлено в «Тест»'), 'installed', 180000);
      const sub = (await toasts()).find(t => t[0] === 'Встановлено в «Тест»')[1];
      assert.deepEqual(sub.split(', ').sort(), ['Dep Lib', 'Root Mod']);
      assert.equal(await page.textContent('#catGrid .ccard .cAct'), '✓ Встановлено');
      assert.equal(fs.readFileSync(path.join(mods, 'root-1.0.jar'), 'utf8'), TEXT.root);
      assert.equal(fs.readFileSync(path.join(mods, 'dep-2.0.jar'), 'utf8'), TEXT.dep);

      /* The content tab of that instance. An older build of another mod lies beside them. */
      fs.writeFileSync(path.join(mods, 'other-1.0.jar'), TEXT.o1);
      await page.evaluate(id => {
        __loop.hooks.go('instances');
        const el = document.createElement('div');
        el.id = 'tabUnderTest';
        document.querySelector('#page-instances').appendChild(el);
        __loop.hooks.api.showTab(id, 'Моди', el);
      }, inst.id);
      const rows = () => page.$$eval('#tabUnderTest .ctRow', r => r.map(x => x.querySelector('small').textContent.split(' • ')[1] + (x.classList.contains('off') ? ' off' : '')));
      await until(async () => (await rows()).length === 3, 'three rows', 180000);
      assert.deepEqual((await rows()).sort(), ['dep-2.0.jar', 'other-1.0.jar', 'root-1.0.jar']);
      await until(() => page.$('#tabUnderTest [data-up]'), 'update found by the automatic check', 180000);
      assert.equal(await page.textContent('#tabUnderTest [data-up]'), '↑ 2.0');

      /* Switch the root mod off. */
      const rowOf = name => page.locator('#tabUnderTest .ctRow', { hasText: name });
      await rowOf('root-1.0.jar').locator('[data-sw]').click();
      await until(() => fs.existsSync(path.join(mods, 'root-1.0.jar.disabled')), 'switched off on disk');
      assert.equal(fs.existsSync(path.join(mods, 'root-1.0.jar')), false);

      /* Update the older mod. */
      await page.click('#tabUnderTest [data-up]');
      await until(async () => (await toasts()).some(t => t[0] === 'Оновлено' && t[1] === 'Other Mod → 2.0'), 'updated', 180000);
      await until(() => fs.existsSync(path.join(mods, 'other-2.0.jar')), 'new file');
      assert.equal(fs.readFileSync(path.join(mods, 'other-2.0.jar'), 'utf8'), TEXT.o2);
      assert.equal(fs.existsSync(path.join(mods, 'other-1.0.jar')), false);
      await until(async () => (await rows()).sort().join() === ['dep-2.0.jar', 'other-2.0.jar', 'root-1.0.jar off'].join(), 'redrawn rows', 180000);

      /* Remove the dependency. */
      await rowOf('dep-2.0.jar').locator('[data-rm]').click();
      await page.click('#ctRmYes');
      await until(async () => (await toasts()).some(t => t[0] === 'Видалено' && t[1] === 'Dep Lib'), 'removed');
      assert.equal(fs.existsSync(path.join(mods, 'dep-2.0.jar')), false);
      await until(async () => (await rows()).length === 2, 'two rows left', 180000);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
