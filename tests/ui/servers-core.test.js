/* End to end: the servers page over serve_ui's loopback bridge to the real core, which pings a small
   fake game server (Server List Ping) on 127.0.0.1. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason({ core: true });
if (skip) console.log(`# ${skip}`);

/* VarInt reading and writing of the game's protocol. */
function readVarInt(buf, at) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    if (at + i >= buf.length) return null;
    const b = buf[at + i];
    value |= (b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return { value, next: at + i + 1 };
  }
  throw new Error('VarInt too long');
}
function varInt(n) {
  const out = [];
  let v = n >>> 0;
  do {
    let b = v & 0x7f;
    v >>>= 7;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
}
const packet = (id, body) => {
  const inner = Buffer.concat([varInt(id), body]);
  return Buffer.concat([varInt(inner.length), inner]);
};

/* A game server that answers the status request with `status` and echoes the ping. */
function fakeGameServer(status) {
  const seen = [];
  const server = net.createServer(sock => {
    let buf = Buffer.alloc(0);
    sock.on('error', () => {});
    sock.on('data', d => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const len = readVarInt(buf, 0);
        if (!len || buf.length < len.next + len.value) return;
        const body = buf.subarray(len.next, len.next + len.value);
        buf = buf.subarray(len.next + len.value);
        const id = readVarInt(body, 0);
        if (id.value === 0 && body.length > 1) {
          seen.push('handshake');
        } else if (id.value === 0) {
          seen.push('status');
          const json = Buffer.from(JSON.stringify(status), 'utf8');
          sock.write(packet(0, Buffer.concat([varInt(json.length), json])));
        } else if (id.value === 1) {
          seen.push('ping');
          sock.write(packet(1, body.subarray(id.next)));
        }
      }
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, seen })));
}
/* A port on 127.0.0.1 that nothing listens on. */
function deadPort() {
  return new Promise(resolve => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

describe('servers page with the real core', { skip: skip || false }, () => {
  let suite;
  let game;
  before(async () => {
    suite = await startSuite({ core: true });
    game = await fakeGameServer({
      version: { name: 'Paper 1.21.4', protocol: 769 },
      players: { max: 42, online: 3 },
      description: { text: '', extra: [{ text: 'Loopback', color: 'gold' }, { text: ' Craft\nsecond line' }] }
    });
  });
  after(async () => {
    if (game) game.server.close();
    if (suite) await suite.close();
  });

  it('an added server shows its real counts; the silent maker server is "не відповідає"', async () => {
    const dead = await deadPort();
    const p = await suite.open({ init: `window.__LOOP_DEPLOY__ = { game: '127.0.0.1:${dead}', backend: '127.0.0.1' };` });
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __loop.hooks.settings().close_button === 'close'), 'settings from the core');
      await page.evaluate(() => __loop.hooks.go('servers'));
      await until(async () => (await page.textContent('#srvList .sCard[data-i="0"] .sNums').catch(() => '')) === '—не відповідає', 'the maker server down');
      const addr = `127.0.0.1:${game.port}`;
      await page.click('#srvAdd');
      await page.fill('#asA', addr);
      await until(() => page.$('.asProbe.ok'), 'the probe answer');
      assert.match(await page.textContent('.asProbe .asTx small'), /^3 \/ 42 гравці • \d+ мс$/);
      assert.equal(await page.textContent('.asProbe .asTx b'), 'Loopback Craft');
      await page.click('#asOk');
      await until(async () => (await page.textContent('#srvList .sCard[data-i="1"] .sNums b').catch(() => '')) === '3 / 42', 'the real counts');
      assert.equal(await page.textContent('#srvList .sCard[data-i="1"] .sName'), 'Loopback Craft');
      assert.equal(await page.textContent('#srvList .sCard[data-i="1"] .sMsg'), 'Loopback Craft\nsecond line');
      assert.ok(game.seen.includes('handshake') && game.seen.includes('ping'));
      const file = path.join(suite.dataDir, 'settings.json');
      await until(() => {
        try {
          const s = JSON.parse(fs.readFileSync(file, 'utf8'));
          return JSON.stringify(s.servers) === JSON.stringify([{ instId: null, ip: addr, n: 'Loopback Craft' }]) ||
            JSON.stringify(s.servers) === JSON.stringify([{ n: 'Loopback Craft', ip: addr, instId: null }]);
        } catch (e) {
          return false;
        }
      }, 'the server stored in settings.json');
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
