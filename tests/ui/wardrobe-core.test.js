/* End to end: the wardrobe over serve_ui's loopback bridge to the real core. An offline account, a PNG
   dropped on the window, saved into the closet and worn for the nickname. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

/* The wardrobe is opened with the account the core reports as active (the account menu's place). */
function init() {
  window.__acc = null;
  let real;
  Object.defineProperty(window, 'DalvoWardrobe', {
    configurable: true,
    get: () => real,
    set(v) {
      const open = v.open;
      real = Object.assign({}, v, { open: ctx => open(Object.assign({}, ctx, { activeAcc: () => window.__acc })) });
    }
  });
}

describe('wardrobe with the real core', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite({ core: true });
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('offline account: a dropped PNG is saved and worn', async () => {
    const p = await suite.open({ init });
    const { page, errors } = p;
    try {
      const store = await page.evaluate(() => __DALVO__.invoke('account_add_offline', { name: 'Brenn' }));
      const acc = store.accounts.find(a => a.name === 'Brenn');
      assert.ok(acc);
      await page.evaluate(a => { window.__acc = a; }, acc);
      /* A 64×64 magenta skin outside the game folder, as a file manager would drop it. */
      const data = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.fillStyle = '#ff00ff';
        g.fillRect(0, 0, 64, 64);
        return c.toDataURL('image/png');
      });
      const file = path.join(suite.tmp, 'Пурпур.png');
      fs.writeFileSync(file, Buffer.from(data.split(',')[1], 'base64'));

      await page.evaluate(() => __loop.hooks.go('wardrobe'));
      await until(() => page.$('#page-wardrobe .wdAdd'), 'the closet');
      await page.evaluate(f => __loop.emit('dv-drag-drop', { paths: ['/nowhere/readme.txt', f], position: { x: 5, y: 5 } }), file);
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'the editor with the dropped file');
      await until(async () => (await page.textContent('.wdZ1')) === 'Пурпур.png', 'the draft');
      assert.equal(await page.inputValue('.wdEdName'), 'Пурпур');
      await page.click('.wdEdWear');
      await until(() => page.$('.wdCard .wdWorn'), 'a worn card');

      const list = await page.evaluate(() => __DALVO__.invoke('skins_list'));
      assert.equal(list.mine.length, 1);
      const skin = list.mine[0];
      assert.equal(skin.name, 'Пурпур');
      assert.equal(list.active.Brenn, skin.id);
      assert.ok(fs.existsSync(skin.path), skin.path);
      assert.deepEqual(fs.readFileSync(skin.path), fs.readFileSync(file));
      assert.equal(await page.$eval('.wdCard .wdWorn', e => e.closest('.wdCard').dataset.id), skin.id);
      assert.equal(await page.textContent('.wdMain'), 'На тобі');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });
});
