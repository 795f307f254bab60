/* End to end: the settings page over serve_ui's loopback bridge to the real core. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

describe('settings page with the real core', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite({ core: true });
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('a row reaches settings.json; storage figures and cleaning the cache', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __loop.hooks.settings().close_button === 'close'), 'settings from the core');
      await page.evaluate(() => __loop.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="console"]', 'click');
      /* The saved indicator flashes for under a second: kept as seen, so a loaded machine cannot miss it. */
      await page.evaluate(() => {
        const el = document.querySelector('#page-settings .setSaved');
        new MutationObserver(() => { if (el.classList.contains('flash')) window.__savedFlash = true; })
          .observe(el, { attributes: true, attributeFilter: ['class'] });
      });
      await page.fill('input[data-set="console_font"]', '99');
      await page.press('input[data-set="console_font"]', 'Tab');
      const file = path.join(suite.dataDir, 'settings.json');
      await until(() => {
        try {
          return JSON.parse(fs.readFileSync(file, 'utf8')).console_font === 20;
        } catch (e) {
          return false;
        }
      }, 'settings.json with console_font 20');
      await until(() => page.evaluate(() => window.__savedFlash === true), 'saved indicator');

      /* A cache file in the game folder: counted, then cleaned. */
      const game = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      fs.mkdirSync(path.join(game, 'installers'), { recursive: true });
      fs.writeFileSync(path.join(game, 'installers', 'x.jar'), Buffer.alloc(2 * 1024 * 1024));
      await page.dispatchEvent('.setNav [data-sp="storage"]', 'click');
      await until(() => page.$('[data-clean="cache"]'), 'storage drawn');
      assert.equal(await page.textContent('[data-clean="cache"]'), 'Очистити кеш (2 МБ)');
      assert.equal(await page.textContent('.stPer'), 'Збірок ще немає');
      await page.click('[data-clean="cache"]');
      await until(async () => (await page.textContent('[data-clean="cache"]').catch(() => '')) === 'Очистити кеш (0 КБ)', 'cache cleaned');
      assert.equal(fs.existsSync(path.join(game, 'installers')), false);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
