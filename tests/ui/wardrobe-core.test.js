/* End to end: the wardrobe over serve_ui's loopback bridge to the real core. An offline account, a PNG
   dropped on the window, saved into the closet and worn for the nickname; a skin with a cape worn on one
   of two Microsoft accounts while the player switches or signs out, with the Microsoft chain and the game
   services played by a Node fake on 127.0.0.1. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { SOURCE_DIR, skipReason, startSuite, toastsSeen, until } = require('./harness');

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

/* The Microsoft chain and the game services for two players: the n-th device code signs in player n, and
   each step's token names its player, so the game token says whose it is ("mc-1" is Alice's). Every skin and
   cape write is recorded with its Authorization header; skin uploads wait while hold is set, until
   release(). */
const PLAYERS = [null, { id: 'a1'.repeat(16), name: 'Alice' }, { id: 'b2'.repeat(16), name: 'Bobby' }];
function startServices() {
  const st = { codes: 0, writes: [], held: [], hold: false };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', d => { body += d; });
    req.on('end', () => {
      const p = new URL(req.url, 'http://x').pathname;
      const auth = req.headers.authorization || '';
      const json = (v, status = 200) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(v));
      };
      const of = (text, prefix) => (String(text || '').match(new RegExp(prefix + '(\\d+)')) || [])[1];
      const parse = () => {
        try {
          return JSON.parse(body);
        } catch (e) {
          return {};
        }
      };
      if (p === '/consumers/oauth2/v2.0/devicecode') {
        st.codes += 1;
        return json({ device_code: 'dc-' + st.codes, user_code: 'WARD-000' + st.codes, verification_uri: 'https://www.microsoft.com/link', interval: 1, expires_in: 900 });
      }
      if (p === '/consumers/oauth2/v2.0/token') {
        const n = of(new URLSearchParams(body).get('device_code'), 'dc-') || of(new URLSearchParams(body).get('refresh_token'), 'rt-');
        return n ? json({ token_type: 'Bearer', access_token: 'ms-' + n, refresh_token: 'rt-' + n, expires_in: 3600 }) : json({ error: 'invalid_grant' }, 400);
      }
      if (p === '/user/authenticate') {
        const n = of((parse().Properties || {}).RpsTicket, 'd=ms-');
        return json({ Token: 'xbl-' + n, DisplayClaims: { xui: [{ uhs: 'hash' }] } });
      }
      if (p === '/xsts/authorize') {
        const n = of(((parse().Properties || {}).UserTokens || [])[0], 'xbl-');
        return json({ Token: 'xsts-' + n, DisplayClaims: { xui: [{ uhs: 'hash' }] } });
      }
      if (p === '/authentication/login_with_xbox') {
        return json({ username: 'u', access_token: 'mc-' + of(parse().identityToken, 'xsts-'), token_type: 'Bearer', expires_in: 86400 });
      }
      const player = PLAYERS[Number(of(auth, 'Bearer mc-'))];
      if (p.startsWith('/minecraft/profile') && !player) return json({ error: 'unauthorized' }, 401);
      if (p === '/minecraft/profile') return json({ id: player.id, name: player.name, skins: [], capes: [] });
      if (p === '/minecraft/profile/skins' || p === '/minecraft/profile/capes/active') {
        st.writes.push({ method: req.method, path: p, auth });
        if (p.endsWith('/skins') && st.hold) return st.held.push(() => json({}));
        return json({});
      }
      /* Mojang's name look-up for the heads: no such player. */
      return json({ error: 'not found' }, 404);
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    st,
    release: () => { st.hold = false; st.held.splice(0).forEach(f => f()); },
    close: () => new Promise(r => {
      server.closeAllConnections();
      server.close(() => r());
    })
  })));
}

describe('wardrobe with the real core', { skip: skip || false }, () => {
  let suite;
  let services;
  let tmp;
  before(async () => {
    services = await startServices();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-wd-'));
    const endpoints = path.join(tmp, 'endpoints.json');
    const names = ['microsoft_login', 'xbox_user_auth', 'xbox_xsts', 'minecraft_services', 'mojang_api', 'mojang_session'];
    fs.writeFileSync(endpoints, JSON.stringify(Object.fromEntries(names.map(n => [n, services.url]))));
    suite = await startSuite({ core: true, coreArgs: ['--endpoints', endpoints, '--memory-credentials'] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (services) await services.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });
  const invoke = async (command, args) => {
    const r = await (await fetch(suite.base + '/__bridge/invoke', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ command, args: args || {} })
    })).json();
    assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
    return r.value;
  };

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

  it('Microsoft: a skin with a cape stays on the account it was worn on, across a switch and a sign-out', async () => {
    /* Alice and Bobby sign in through the device code; a saved skin of Alice's closet carries a cape. */
    for (let i = 0; i < 2; i++) {
      await invoke('ms_start');
      await invoke('ms_finish');
    }
    const store = await invoke('accounts_list');
    const alice = store.accounts.find(a => a.name === 'Alice');
    assert.ok(alice && store.accounts.some(a => a.name === 'Bobby'), JSON.stringify(store));
    /* The packaged Steve is a 64×64 skin picture. */
    const png = path.join(SOURCE_DIR, 'ui', 'assets', 'steve.png');
    const draft = await invoke('skin_import_path', { path: png });
    const skin = await invoke('skin_save', { draft: draft.path, name: 'Плащеносець', model: 'classic', source: 'file', replace: null, cape: 'cape-alice' });

    for (const how of ['switch', 'sign-out']) {
      await invoke('account_set_active', { id: alice.id });
      services.st.writes.length = 0;
      services.st.hold = true;
      const p = await suite.open();
      const { page } = p;
      try {
        await until(async () => (await page.textContent('#acct .acName').catch(() => '')) === 'Alice', `${how}: Alice active`);
        await page.evaluate(() => __loop.hooks.go('wardrobe'));
        await page.click(`#page-wardrobe .wdCard[data-id="${skin.id}"]`);
        await until(async () => (await page.textContent('.wdMain').catch(() => '')) === 'Вдягнути', `${how}: the wear button`);
        await page.click('.wdMain');
        await until(() => services.st.held.length === 1, `${how}: the upload on its way`);
        /* The player leaves Alice while her skin uploads. */
        await page.click('#acct');
        if (how === 'switch') {
          await page.locator('#menu .mAcc', { hasText: 'Bobby' }).click();
        } else {
          await page.click('#menu .mi.danger');
          await page.click('#modal [data-acc-out]');
        }
        /* Signed out, the newest sign-in (Bobby) is the active account. */
        await until(async () => (await page.textContent('#acct .acName')) === 'Bobby', `${how}: Bobby active`);
        services.release();
        await until(async () => (await toastsSeen(page)).some(t => /^(Скін вдягнуто|Не вдалося вдягнути$)/.test(t[0])), `${how}: the wear answered`);
        /* The skin went to Alice with her token; nothing was written with Bobby's, and no cape went at all. */
        const writes = services.st.writes.map(w => `${w.method} ${w.path} ${w.auth}`);
        assert.deepEqual(writes, ['POST /minecraft/profile/skins Bearer mc-1'], how);
        const seen = await toastsSeen(page);
        assert.ok(seen.some(t => t[0] === 'Скін вдягнуто, плащ не змінено' && t[1] === 'Активний акаунт змінився — зміну не надіслано'), `${how}: ${JSON.stringify(seen)}`);
        assert.ok(!seen.some(t => t[0] === 'Скін вдягнуто'), `${how}: ${JSON.stringify(seen)}`);
        /* Alice's head keeps the skin she now wears; Bobby's is not drawn in it. */
        const heads = await page.evaluate(() => __loop.hooks.api.accounts.skinCache());
        assert.match(String(heads.Alice), /^data:image\/png/, how);
        assert.ok(!heads.Bobby, `${how}: ${String(heads.Bobby).slice(0, 40)}`);
        assert.deepEqual(p.errors, []);
        assert.deepEqual(p.outside, []);
      } finally {
        services.release();
        await p.close();
      }
    }
  });
});
