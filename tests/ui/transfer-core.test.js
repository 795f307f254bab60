/* End to end: the transfer dialogs over serve_ui's loopback bridge to the real core. A Prism Launcher
   instance in a temporary home is imported with its world, exported as .mrpack (the save dialog answers
   from serve_ui's queue) and that file installed back through "Імпорт .mrpack"; Modrinth is the fake tool. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { skipReason, startSuite, until, SERVE_UI } = require('./harness');

const FAKE_MODRINTH = process.env.DALVO_FAKE_MODRINTH || path.join(path.dirname(SERVE_UI), 'fake_modrinth');
let skip = skipReason({ core: true });
if (!skip && !fs.existsSync(FAKE_MODRINTH)) skip = `serve_ui not built with fake_modrinth (${FAKE_MODRINTH}): skipped`;
if (skip) console.log(`# ${skip}`);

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
const write = (file, text) => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

describe('transfer dialogs with the real core', { skip: skip || false }, () => {
  let suite;
  let fake;
  let tmp;
  let outFile;
  const NAME = 'Старий <b>світ</b>';
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-tr-'));
    const home = path.join(tmp, 'home');
    const prism = path.join(home, '.local', 'share', 'PrismLauncher', 'instances', 'old');
    write(path.join(prism, 'instance.cfg'), `InstanceType=OneSix\nname=${NAME}\n`);
    write(path.join(prism, 'mmc-pack.json'), JSON.stringify({ components: [
      { uid: 'net.minecraft', version: '1.20.1' }, { uid: 'net.fabricmc.fabric-loader', version: '0.15.11' }], formatVersion: 1 }));
    write(path.join(prism, '.minecraft', 'mods', 'a.jar'), 'mod a');
    write(path.join(prism, '.minecraft', 'config', 'a.toml'), 'x = 1');
    write(path.join(prism, '.minecraft', 'saves', 'World', 'level.dat'), 'level');
    /* The scan reads the home and the XDG folders of the process that runs the core. */
    Object.assign(process.env, { HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_CONFIG_HOME: path.join(home, '.config') });
    const tableFile = path.join(tmp, 'table.json');
    fs.writeFileSync(tableFile, JSON.stringify({ projects: [], versions: [], files: {}, search: { hits: [], total_hits: 0 } }));
    fake = await startFake(tableFile);
    const endpoints = path.join(tmp, 'endpoints.json');
    fs.writeFileSync(endpoints, JSON.stringify({ modrinth_api: fake.hello.api }));
    outFile = path.join(tmp, 'out', 'Exported pack.mrpack');
    fs.mkdirSync(path.dirname(outFile));
    suite = await startSuite({ core: true, serveArgs: ['--endpoints', endpoints, '--ca', fake.hello.ca, '--answer', outFile, '--answer', outFile] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (fake) await fake.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('import from Prism with the world, export as .mrpack, install that file', async () => {
    const p = await suite.open();
    const { page } = p;
    const toasts = () => page.$$eval('#toasts .toast:not(.out)', els => els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '']));
    const list = () => page.evaluate(() => __DALVO__.invoke('instances_list', {}).then(l => { __loop.hooks.api.setInstances(l); return l; }));
    try {
      const game = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      await page.evaluate(() => __loop.hooks.api.importLaunchers());
      await until(() => page.$('#modal .impRow'), 'found list', 180000);
      assert.equal(await page.textContent('.impRow b'), NAME);
      assert.equal(await page.textContent('.impRow small'), 'Fabric 1.20.1 · 1 мод · світів: 1');
      assert.equal(await page.textContent('.impRow .impL'), 'Prism Launcher');
      await page.click('#impGo');
      await until(async () => (await toasts()).some(t => t[0] === 'Збірку перенесено'), 'imported', 180000);
      const imported = (await list()).find(i => i.name === NAME);
      assert.ok(imported, 'the instance exists');
      assert.deepEqual([imported.version, imported.loader], ['1.20.1', 'fabric']);
      const dir = path.join(game, 'instances', imported.id);
      assert.equal(fs.readFileSync(path.join(dir, 'mods', 'a.jar'), 'utf8'), 'mod a');
      assert.equal(fs.readFileSync(path.join(dir, 'saves', 'World', 'level.dat'), 'utf8'), 'level');
      assert.equal(await page.textContent('#ttl'), `Збірки · ${NAME}`);

      /* Export: the save dialog answers with outFile. */
      await page.evaluate(id => __loop.hooks.api.exportInst(id), imported.id);
      await page.click('#xSave');
      await until(async () => (await toasts()).some(t => t[0] === 'Збірку експортовано'), 'exported', 180000);
      assert.deepEqual((await toasts()).find(t => t[0] === 'Збірку експортовано'), ['Збірку експортовано', 'Exported pack.mrpack']);
      assert.ok(fs.statSync(outFile).size > 0);

      /* "Імпорт .mrpack": the open dialog answers with the same file. */
      const before = (await list()).length;
      await page.evaluate(() => __loop.hooks.api.importMrpack());
      await until(async () => (await toasts()).some(t => t[0] === 'Збірку створено'), 'modpack installed', 180000);
      const all = await list();
      assert.equal(all.length, before + 1);
      const made = all.find(i => i.id !== imported.id);
      assert.equal((await toasts()).find(t => t[0] === 'Збірку створено')[1], `${made.name} • Fabric 1.20.1`);
      const mdir = path.join(game, 'instances', made.id);
      assert.equal(fs.readFileSync(path.join(mdir, 'mods', 'a.jar'), 'utf8'), 'mod a');
      assert.equal(fs.readFileSync(path.join(mdir, 'config', 'a.toml'), 'utf8'), 'x = 1');
      assert.equal(fs.existsSync(path.join(mdir, 'saves')), false);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
