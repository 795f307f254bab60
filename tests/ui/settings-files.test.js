/* End to end: the settings page's file work over serve_ui's loopback bridge to the real core: moving the
   game folder with its percentages ("dir-move"), and "Ще панорами" from a loopback fake of Mojang's
   version manifest and asset store. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

/* A w x h PNG of one colour. */
function png(w, h, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = buf => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const sha1 = b => crypto.createHash('sha1').update(b).digest('hex');

/* Mojang's manifest, one version document, its asset index and the four panorama pictures. */
function fakeMojang() {
  const pics = [0, 1, 2, 3].map(i => png(8, 4, [40 * i, 200 - 30 * i, 90]));
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const base = `http://127.0.0.1:${server.address().port}`;
    const json = v => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    if (req.url === '/mc/game/version_manifest_v2.json') {
      return json({ latest: {}, versions: [{ id: '1.21.5', url: `${base}/v/other.json` }, { id: '1.21.4', url: `${base}/v/1.21.4.json` }] });
    }
    if (req.url === '/v/1.21.4.json') return json({ id: '1.21.4', assetIndex: { id: '19', url: `${base}/idx/19.json` } });
    if (req.url === '/idx/19.json') {
      const objects = {};
      pics.forEach((p, i) => { objects[`minecraft/textures/gui/title/background/panorama_${i}.png`] = { hash: sha1(p), size: p.length }; });
      objects['minecraft/sounds/x.ogg'] = { hash: 'ab'.repeat(20), size: 1 };
      return json({ objects });
    }
    const m = /^\/obj\/([0-9a-f]{2})\/([0-9a-f]{40})$/.exec(req.url);
    const pic = m && pics.find(p => sha1(p) === m[2]);
    if (pic) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      return res.end(pic);
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({ server, pics, requests, base: `http://127.0.0.1:${server.address().port}` })));
}

/* The folder picker has no window here: game_dir_pick answers window.__PICK__. */
const PICKER = () => {
  let real;
  Object.defineProperty(window, '__DALVO__', {
    configurable: true,
    get: () => real,
    set: v => {
      const invoke = v.invoke;
      v.invoke = (cmd, args) => (cmd === 'game_dir_pick' ? Promise.resolve(window.__PICK__ || null) : invoke(cmd, args));
      real = v;
    }
  });
};

describe('settings page files with the real core', { skip: skip || false }, () => {
  let suite;
  let mojang;
  let endpointsDir;
  before(async () => {
    mojang = await fakeMojang();
    endpointsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-endpoints-'));
    const file = path.join(endpointsDir, 'endpoints.json');
    fs.writeFileSync(file, JSON.stringify({ mojang_manifest: mojang.base, mojang_assets: mojang.base + '/obj' }));
    suite = await startSuite({ core: true, coreArgs: ['--endpoints', file] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (mojang) mojang.server.close();
    if (endpointsDir) fs.rmSync(endpointsDir, { recursive: true, force: true });
  });

  it('moving the game folder shows its percentages and moves every file', async () => {
    const p = await suite.open({ init: `(${PICKER})();` });
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __loop.hooks.settings().close_button === 'close'), 'settings from the core');
      const from = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      /* 230 files: the core reports after files 1, 51, 101, 151, 201 and 230. */
      for (let i = 0; i < 230; i++) {
        const dir = path.join(from, 'saves', 'w' + (i % 7));
        fs.mkdirSync(dir, { recursive: true });
        fs.writeFileSync(path.join(dir, `f${i}.dat`), 'x'.repeat(100 + i));
      }
      const target = path.join(suite.tmp, 'moved-game');
      await page.evaluate(t => { window.__PICK__ = t; }, target);
      await page.evaluate(() => __loop.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="folders"]', 'click');
      await until(() => page.$('[data-gd="move"]'), 'the move button');
      await page.evaluate(() => {
        window.__texts = [];
        const b = document.querySelector('[data-gd="move"]');
        new MutationObserver(() => window.__texts.push(b.textContent)).observe(b, { childList: true, characterData: true, subtree: true });
      });
      await page.click('[data-gd="move"]');
      await until(async () => (await page.$$eval('#toasts .tTitle', els => els.map(e => e.textContent))).includes('Файли гри перенесено'), 'the move toast');
      /* The reports reach the page in order and end at the whole. */
      const moves = () => page.evaluate(() => __loop.events.filter(e => e.event === 'dir-move').map(e => JSON.stringify([e.payload.done, e.payload.total])));
      await until(async () => (await moves()).includes('[230,230]'), 'the last report');
      const whole = ['[1,230]', '[51,230]', '[101,230]', '[151,230]', '[201,230]', '[230,230]'];
      const events = await moves();
      assert.deepEqual(events, whole.filter(e => events.includes(e)), JSON.stringify(events));
      /* The button showed only rising percentages between "Переносимо…" and "Перенести…". */
      const all = await page.evaluate(() => window.__texts);
      const texts = all.slice(all.indexOf('Переносимо…'));
      assert.equal(texts[0], 'Переносимо…', JSON.stringify(all));
      assert.equal(texts[texts.length - 1], 'Перенести…');
      const pcts = texts.slice(1, -1).map(t => {
        const m = /^Переносимо (\d+)%$/.exec(t);
        assert.ok(m, t);
        return Number(m[1]);
      });
      assert.deepEqual(pcts, [...pcts].sort((a, b) => a - b));
      pcts.forEach(n => assert.ok([0, 22, 43, 65, 87, 100].includes(n), String(n)));

      assert.equal(fs.existsSync(from), false);
      const moved = fs.readdirSync(path.join(target, 'saves')).flatMap(d => fs.readdirSync(path.join(target, 'saves', d)));
      assert.equal(moved.length, 230);
      assert.equal(fs.readFileSync(path.join(target, 'saves', 'w3', 'f10.dat'), 'utf8'), 'x'.repeat(110));
      assert.equal(await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path)), target);
      await until(async () => (await page.textContent('.gdPath')) === target, 'the new path shown');
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });

  it('"Ще панорами" fetches a version\'s panorama from Mojang and offers it as a background', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __loop.hooks.settings().close_button === 'close'), 'settings from the core');
      await page.evaluate(() => __loop.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="look"]', 'click');
      await until(() => page.$('[data-more-pano]'), 'the more button');
      await page.click('[data-more-pano]');
      await page.click('#modal [data-pv="1.21.4"]');
      await until(async () => (await page.textContent('#modal [data-pv="1.21.4"]')) === '✓ Minecraft 1.21.4', 'fetched');
      const game = await page.evaluate(() => __DALVO__.invoke('game_dir_get', {}).then(d => d.path));
      const dir = path.join(game, 'art', 'panoramas', '1.21.4');
      mojang.pics.forEach((pic, i) => assert.ok(fs.readFileSync(path.join(dir, `panorama_${i}.png`)).equals(pic), `panorama_${i}`));
      assert.deepEqual(mojang.requests.slice(0, 3), ['/mc/game/version_manifest_v2.json', '/v/1.21.4.json', '/idx/19.json']);
      /* The new set is a background tile with its picture. */
      await until(() => page.$('[data-bg^="pano"][data-pic]'), 'the new tile');
      const tile = await page.$eval('[data-bg^="pano"][data-pic]', e => [e.textContent, e.style.backgroundImage]);
      assert.match(tile[0], /1\.21\.4/);
      assert.match(tile[1], /panorama_0\.png/);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
