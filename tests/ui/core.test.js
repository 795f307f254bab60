/* End to end: the page over serve_ui's loopback bridge to the real core with a private data folder. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

const railWidth = page => page.$eval('#rail', el => Math.round(el.getBoundingClientRect().width));

describe('page with the real core', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite({ core: true });
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('starts from the stored settings and saves a rail change through settings_set', async () => {
    let p = await suite.open();
    try {
      const { page } = p;
      await until(() => page.evaluate(() => __loop.hooks.settings().close_button === 'close'), 'settings from the core');
      assert.equal(await page.evaluate(() => typeof __loop.hooks.system().cpu_threads), 'number');
      await page.waitForSelector('#boot.out', { state: 'attached' });
      assert.equal(await page.textContent('#ttl'), 'Головна');

      await page.click('#railW');
      const file = path.join(suite.dataDir, 'settings.json');
      const stored = await until(() => {
        try {
          const s = JSON.parse(fs.readFileSync(file, 'utf8'));
          return s.rail_wide === true ? s : null;
        } catch (e) {
          return null;
        }
      }, 'settings.json with rail_wide');
      assert.equal(stored.rail_wide, true);

      const err = await page.evaluate(() => __DALVO__.invoke('no_such_command', {}).then(() => 'resolved', e => e));
      assert.equal(err, 'Command no_such_command not found');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }

    /* A new start reads the saved value back. */
    p = await suite.open();
    try {
      await until(async () => (await railWidth(p.page)) === 224, 'wide rail after restart');
    } finally {
      await p.close();
    }
  });
});
