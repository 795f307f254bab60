/* End to end: accounts in the page over serve_ui's loopback bridge to the real core, with the
   Microsoft, Xbox Live, game and Mojang services played by a Node fake on 127.0.0.1 and sign-ins kept
   in the in-memory credential store. */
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

const SECRETS = ['ms-access-7f3a', 'ms-refresh-91c2', 'mc-token-55d0', 'device-code-0c1e', 'xbl-user-token', 'xsts-token-1'];

/* The account services the core talks to, on one loopback server. The device code stays pending until
   confirm() is called. */
function startServices() {
  const seen = [];
  let confirmed = false;
  let codes = 0;
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', d => { body += d; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      seen.push(req.method + ' ' + url.pathname);
      const p = url.pathname;
      if (p === '/consumers/oauth2/v2.0/devicecode') {
        codes += 1;
        return json(res, 200, { device_code: SECRETS[3] + codes, user_code: `DALV-000${codes}`, verification_uri: 'https://www.microsoft.com/link', expires_in: 900, interval: 5 });
      }
      if (p === '/consumers/oauth2/v2.0/token') {
        if (!confirmed) return json(res, 400, { error: 'authorization_pending' });
        return json(res, 200, { access_token: SECRETS[0], refresh_token: SECRETS[1], token_type: 'Bearer', expires_in: 3600 });
      }
      if (p === '/user/authenticate') return json(res, 200, { Token: SECRETS[4], DisplayClaims: { xui: [{ uhs: 'hash' }] } });
      if (p === '/xsts/authorize') return json(res, 200, { Token: SECRETS[5], DisplayClaims: { xui: [{ uhs: 'hash' }] } });
      if (p === '/authentication/login_with_xbox') return json(res, 200, { username: 'u', access_token: SECRETS[2], token_type: 'Bearer', expires_in: 86400 });
      if (p === '/minecraft/profile') return json(res, 200, { id: '0123456789abcdef0123456789abcdef', name: 'Steve_MS', skins: [], capes: [] });
      /* Mojang's profile look-up: no such player, so the head stays Steve. */
      return json(res, 404, { error: 'not found' });
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    confirm: () => { confirmed = true; },
    close: () => new Promise(r => server.close(() => r()))
  })));
}

/* open_url would hand the address to the desktop: the page's calls of it are answered here instead, and
   every command's outcome is recorded. */
const wrapHost = page => page.evaluate(() => {
  const h = window.__DALVO__;
  const real = h.invoke;
  window.__outcomes = [];
  window.__opened = [];
  h.invoke = (command, args) => {
    if (command === 'open_url') {
      window.__opened.push(args.url);
      return Promise.resolve(null);
    }
    return real(command, args).then(v => { window.__outcomes.push([command, true, v]); return v; },
      e => { window.__outcomes.push([command, false, e]); throw e; });
  };
});
const outcomes = (page, cmd) => page.evaluate(c => window.__outcomes.filter(o => o[0] === c), cmd);
/* Every toast the page has shown (the harness records them), so one that closed itself between two looks is
   still read: [title, line, is an error]. */
const toasts = page => page.evaluate(() => (window.__toastCards || []).map(e =>
  [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '', e.className.includes('k-error')]));
const readStore = dir => {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'accounts.json'), 'utf8'));
  } catch (e) {
    return null;
  }
};

describe('accounts with the real core', { skip: skip || false }, () => {
  let suite;
  let services;
  let tmp;
  before(async () => {
    services = await startServices();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-acct-'));
    const endpoints = path.join(tmp, 'endpoints.json');
    const names = ['microsoft_login', 'xbox_user_auth', 'xbox_xsts', 'minecraft_services', 'mojang_api', 'mojang_session', 'elyby_auth', 'elyby_skins'];
    fs.writeFileSync(endpoints, JSON.stringify(Object.fromEntries(names.map(n => [n, services.url]))));
    suite = await startSuite({ core: true, coreArgs: ['--endpoints', endpoints, '--memory-credentials'] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (services) await services.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('an offline account: the core\'s check, then saved, active and listed', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => !!__loop.hooks && document.querySelector('#acct .acName').textContent === 'Увійти'), 'guest look');
      await page.click('#acct');
      await page.click('.accSheet [data-opt="off"]');
      await page.fill('input[name="nick"]', 'ab');
      await page.click('.accForm [type="submit"]');
      await until(async () => (await page.textContent('.accErr')) === 'Нік: 3–16 символів, лише латиниця, цифри і _', 'the core\'s check');
      await page.fill('input[name="nick"]', ' Gamer_UA ');
      await page.click('.accForm [type="submit"]');
      await until(async () => (await page.textContent('#acct .acName')) === 'Gamer_UA', 'active');
      const saved = readStore(suite.dataDir);
      assert.equal(saved.accounts.length, 1);
      assert.equal(saved.accounts[0].name, 'Gamer_UA');
      assert.equal(saved.accounts[0].kind, 'offline');
      assert.equal(saved.active, saved.accounts[0].id);
      await page.evaluate(() => __loop.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
      assert.deepEqual(await page.$$eval('.accRow b', els => els.map(e => e.textContent)), ['Gamer_UA']);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });

  it('Microsoft: a dismissed sign-in ends cancelled and quiet; a confirmed one adds the account, no token in the page', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await until(() => page.evaluate(() => !!__loop.hooks && !!document.querySelector('#acct .acName')), 'page');
      await wrapHost(page);
      await page.evaluate(() => __loop.hooks.hooks.call('accountSheet'));
      await page.click('.accSheet [data-opt="ms"]');
      await until(async () => (await page.textContent('.msCode code').catch(() => '')) === 'DALV-0001', 'the first code');
      assert.deepEqual(await page.evaluate(() => window.__opened), ['https://www.microsoft.com/link']);
      /* Escape closes the sheet: the sign-in is cancelled and ends without a word. */
      await page.keyboard.press('Escape');
      await until(async () => (await outcomes(page, 'ms_finish')).length === 1, 'the first sign-in ended');
      /* The cancel and the wait are two requests with no fixed order: the core either stops the wait or was
         asked to wait after the cancel. Either way the page ends quiet. */
      const [cmd, ok, text] = (await outcomes(page, 'ms_finish'))[0];
      assert.deepEqual([cmd, ok], ['ms_finish', false]);
      assert.ok(['Вхід скасовано', 'Вхід Microsoft не розпочато'].includes(text), text);
      assert.equal((await outcomes(page, 'ms_cancel')).length, 1);
      assert.ok((await toasts(page)).every(t => !t[2]));
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), false);

      /* The second one is confirmed in the "browser". */
      const before = (await readStore(suite.dataDir)) || { accounts: [] };
      await page.evaluate(() => __loop.hooks.hooks.call('accountSheet'));
      await page.click('.accSheet [data-opt="ms"]');
      await until(async () => (await page.textContent('.msCode code').catch(() => '')) === 'DALV-0002', 'the second code');
      services.confirm();
      await until(async () => (await page.textContent('#acct .acName')) === 'Steve_MS', 'signed in');
      assert.equal(await page.textContent('#acct .acKind'), '● Ліцензія Microsoft');
      assert.ok((await toasts(page)).some(t => t[0] === 'Ліцензію додано' && t[1] === 'Steve_MS • Microsoft'));
      const saved = readStore(suite.dataDir);
      assert.equal(saved.accounts.length, before.accounts.length + 1);
      assert.deepEqual({ kind: saved.accounts[0].kind, name: saved.accounts[0].name }, { kind: 'microsoft', name: 'Steve_MS' });
      assert.equal(saved.active, saved.accounts[0].id);
      /* The head asks Mojang once for the name. */
      await until(() => services.seen.includes('GET /users/profiles/minecraft/Steve_MS'), 'the skin look-up');
      await page.click('#acct');
      await page.click('#ttl');
      await page.evaluate(() => __loop.hooks.hooks.call('heads'));
      assert.equal(services.seen.filter(s => s === 'GET /users/profiles/minecraft/Steve_MS').length, 1);
      /* No token in the page, its storage or the store file. */
      const file = fs.readFileSync(path.join(suite.dataDir, 'accounts.json'), 'utf8');
      const page_ = await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify(Object.entries(localStorage)) +
        JSON.stringify(window.__outcomes.filter(o => o[0] !== 'ms_start')));
      assert.deepEqual(SECRETS.filter(s => file.includes(s) || page_.includes(s)), []);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
