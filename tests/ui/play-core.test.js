/* End to end: the play flow over serve_ui's loopback bridge to the real core, with the launch tests'
   loopback world (tests/tools/launch_world) standing in for Mojang and a small Java program for the
   game. Create an instance, play, read its console, stop it; a crash opens the window with the core's
   own analysis. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { skipReason, startSuite, until, SOURCE_DIR } = require('./harness');

const WORLD = process.env.DALVO_LAUNCH_WORLD || path.join(SOURCE_DIR, 'build', 'tests', 'launch_world');
const haveJava = () => spawnSync('javac', ['-version']).status === 0;
let skip = skipReason({ core: true });
if (!skip && !fs.existsSync(WORLD)) skip = `launch_world not built (${WORLD}): end-to-end play tests skipped`;
if (!skip && !haveJava()) skip = 'no JDK (javac): end-to-end play tests skipped';
if (skip) console.log(`# ${skip}`);

/* Starts the world; resolves once it has written the endpoints file. */
function startWorld(file) {
  return new Promise((resolve, reject) => {
    const child = spawn(WORLD, [file], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('launch_world printed nothing within 300 s')), 300000);
    child.stdout.on('data', d => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ close: () => new Promise(res => { child.once('exit', res); child.stdin.end(); }) });
      }
    });
    child.once('exit', code => {
      clearTimeout(timer);
      reject(new Error(`launch_world exited with ${code}`));
    });
  });
}

describe('play flow with the real core', { skip: skip || false }, () => {
  let world;
  let suite;
  let tmp;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-world-'));
    const endpoints = path.join(tmp, 'endpoints.json');
    world = await startWorld(endpoints);
    suite = await startSuite({ core: true, coreArgs: ['--endpoints', endpoints] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (world) await world.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('create, play, console lines, stop; a crash opens the window with the real analysis', async () => {
    const p = await suite.open();
    const { page } = p;
    const invoke = (cmd, args) => page.evaluate(([c, a]) => __DALVO__.invoke(c, a), [cmd, args || {}]);
    const state = () => page.$eval('#hPlay', b => b.dataset.st);
    try {
      await until(() => page.evaluate(() => !!__loop.hooks.settings().close_button), 'settings from the core');
      /* Usage statistics would go to the maker's site: off, so nothing leaves 127.0.0.1. */
      await invoke('settings_set', { changes: { stats: false } });
      const inst = await invoke('instance_create', { name: 'Світ <b>', version: '1.0', loader: 'vanilla', loaderVersion: null, icon: null });
      const game = (await invoke('game_dir_get')).path;
      const script = path.join(game, 'instances', inst.id, 'fake-game.txt');
      fs.writeFileSync(script, 'out [Render thread/INFO]: Backend library: LWJGL version 3.3.3\nout hello from the game <img src=x>\nwait\n');
      await page.evaluate(() => __loop.hooks.api.syncInst());
      await until(async () => (await page.textContent('#hName')) === 'Світ <b>', 'the instance on home');

      /* The picker on the game's main menu: the game joins no server. */
      await page.evaluate(() => __loop.hooks.hooks.call('setPick', ''));
      /* No account yet: Play opens the account sheet; an offline nick is added there. */
      await page.click('#hPlay');
      await page.click('[data-opt="off"]');
      await page.fill('form.accForm input[name="nick"]', 'Steve');
      await page.click('form.accForm button[type="submit"]');
      await until(() => page.$$eval('#toasts .tTitle', els => els.some(e => e.textContent === 'Акаунт додано')), 'account toast');
      assert.equal((await invoke('accounts_list')).accounts.length, 1);

      await page.click('#hPlay');
      await until(async () => (await state()) === 'starting', 'starting');
      await until(async () => (await state()) === 'stop', 'the game window line ends the tracking', 300000);
      assert.equal(await page.textContent('#hEye'), 'Гра запущена');
      assert.deepEqual(await invoke('games_running'), [inst.id]);

      await page.click('#hCons');
      await until(() => page.$$eval('#consBody .cx', els => els.some(e => e.textContent === 'hello from the game <img src=x>')), 'console lines');
      assert.equal(await page.$('#consBody img'), null);
      await page.click('#consX');

      await page.click('#hPlay');
      await page.click('#stopGo');
      await until(async () => (await state()) === 'normal', 'stopped', 120000);
      await until(() => page.$$eval('#toasts .tTitle', els => els.some(e => e.textContent === 'Гру зупинено')), 'stop toast');
      assert.deepEqual(await invoke('games_running'), []);

      /* A crash: a report the analysis recognises and a non-zero exit. */
      fs.writeFileSync(script, 'crash ---- Minecraft Crash Report ---- java.lang.OutOfMemoryError: Java heap space\nout out of memory\nexit 1\n');
      await page.click('#hPlay');
      await until(() => page.$('#modal .crash'), 'crash window', 300000);
      const want = await invoke('crash_analyze', { id: inst.id, since: 0 });
      assert.equal(want.kind, 'memory');
      assert.equal(await page.textContent('#modal .crTitle'), want.title);
      assert.equal(await page.textContent('#modal .crIco'), '🧠');
      assert.equal(await page.textContent('#modal .crSub'), '«Світ <b>» закрилась з помилкою');
      assert.ok((await page.$$eval('#modal .crBtns button', els => els.map(e => e.textContent))).includes('Звіт про краш'));
      assert.equal(await page.evaluate(() => document.getElementById('cons').classList.contains('on')), true);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
