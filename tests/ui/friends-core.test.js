/* End to end: the friends page over serve_ui's loopback bridge to the real core, with the Microsoft
   chain, Mojang's session join and the maker's friends service (its event stream too) as plain loopback
   HTTP stand-ins in this process. The player signs in with a Microsoft account, signs in to friends,
   sends a message that comes back over the stream and receives one; the session token stays native. */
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

const PLAYER_ID = '0123456789abcdef0123456789abcdef';
const TOKEN = 'social-secret-7f3a';
const GAME_TOKEN = 'mc-secret-token';
const ENDPOINTS = ['dalvo_site', 'dalvo_auth', 'mojang_session', 'mojang_api', 'microsoft_login', 'xbox_user_auth', 'xbox_xsts',
  'minecraft_services', 'elyby_auth', 'elyby_skins', 'ely_agent', 'dns_over_https', 'fabric_meta', 'forge_files', 'forge_maven',
  'modrinth_api', 'mojang_assets', 'mojang_libraries', 'mojang_manifest', 'neoforge_maven', 'quilt_meta'];

/* Every outside service of the test on one loopback server. */
function startServices() {
  const st = { seen: [], streams: [], messages: [] };
  const push = (event, data) => {
    for (const res of st.streams) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', d => { body += d; });
    req.on('end', () => {
      const p = new URL(req.url, 'http://x').pathname;
      st.seen.push({ method: req.method, path: p, body, auth: req.headers.authorization || '', type: req.headers['content-type'] || '' });
      const json = (v, status = 200) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(v));
      };
      const social = p.startsWith('/api/social/') && !['/api/social/challenge', '/api/social/session'].includes(p);
      if (social && req.headers.authorization !== 'Bearer ' + TOKEN) return json({}, 401);
      switch (p) {
        case '/consumers/oauth2/v2.0/devicecode':
          return json({ device_code: 'dev-code', user_code: 'ABCD-EFGH', verification_uri: 'https://www.microsoft.com/link', interval: 1, expires_in: 900 });
        case '/consumers/oauth2/v2.0/token':
          return json({ token_type: 'Bearer', access_token: 'ms-access', refresh_token: 'refresh-1', expires_in: 3600 });
        case '/user/authenticate':
          return json({ IssueInstant: '2020-12-07T19:52:08Z', Token: 'user-token', DisplayClaims: { xui: [{ uhs: 'hash' }] } });
        case '/xsts/authorize':
          return json({ Token: 'xsts-token', DisplayClaims: { xui: [{ uhs: 'hash' }] } });
        case '/authentication/login_with_xbox':
          return json({ username: 'uuid', access_token: GAME_TOKEN, token_type: 'Bearer', expires_in: 86400 });
        case '/minecraft/profile':
          return json({ id: PLAYER_ID, name: 'Steve', skins: [], capes: [] });
        case '/session/minecraft/join':
          res.writeHead(204);
          return res.end();
        case '/api/social/challenge':
          return json({ serverId: 'srv-social' });
        case '/api/social/session':
          return json({ token: TOKEN, user: { name: 'Steve' } });
        case '/api/social/me':
          return json({ uuid: 'me-uuid', name: 'Steve', unread: {}, incoming: [], outgoing: [],
            friends: [{ uuid: 'u-alex', name: 'Alex', online: true, presence: null, lastSeen: null }] });
        case '/api/social/messages/u-alex':
          return json({ messages: st.messages });
        case '/api/social/send': {
          const b = JSON.parse(body || '{}');
          const m = { from: 'me-uuid', to: b.to, at: new Date().toISOString(), text: b.text };
          st.messages.push(m);
          json({ ok: true });
          return push('message', m);
        }
        case '/api/social/typing':
          return json({});
        case '/api/social/stream':
          res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
          res.write(': open\n\n');
          st.streams.push(res);
          res.on('close', () => { st.streams = st.streams.filter(r => r !== res); });
          return undefined;
        default:
          return json({ error: 'not here' }, 404);
      }
    });
  });
  return new Promise(resolve => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        st,
        push,
        seen: p => st.seen.filter(r => r.path === p),
        close: () => new Promise(r => {
          for (const s of st.streams) s.end();
          server.closeAllConnections();
          server.close(() => r());
        })
      });
    });
  });
}

describe('friends page with the real core', { skip: skip || false }, () => {
  let suite;
  let svc;
  let tmp;
  const invoke = (command, args) => fetch(suite.base + '/__bridge/invoke', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ command, args: args || {} })
  }).then(r => r.json());

  before(async () => {
    svc = await startServices();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-friends-'));
    const file = path.join(tmp, 'endpoints.json');
    fs.writeFileSync(file, JSON.stringify(Object.fromEntries(ENDPOINTS.map(n => [n, svc.url]))));
    suite = await startSuite({ core: true, serveArgs: ['--endpoints', file, '--memory-credentials'] });
  });
  after(async () => {
    if (suite) await suite.close();
    if (svc) await svc.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('signs in with Microsoft and to friends, sends and receives over the stream; the token stays native', async () => {
    /* The Microsoft account, signed in through the device code before the page starts. */
    const started = await invoke('ms_start');
    assert.equal(started.ok, true, JSON.stringify(started));
    const finished = await invoke('ms_finish');
    assert.equal(finished.ok, true, JSON.stringify(finished));

    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(async () => {
        const store = await __DALVO__.invoke('accounts_list', {});
        const h = __loop.hooks.hooks;
        if (!h.has('activeAcc')) h.register('activeAcc', () => (store.accounts || []).find(a => a.id === store.active) || null);
      });
      await until(() => page.evaluate(() => {
        const a = __loop.hooks.hooks.ask('activeAcc', null);
        return !!a && a.kind === 'microsoft';
      }), 'the Microsoft account active');
      await page.evaluate(() => __loop.hooks.go('friends'));
      await page.waitForSelector('[data-fr="login"]');
      assert.equal(await page.textContent('[data-fr="login"]'), 'Увійти як Steve');
      await page.click('[data-fr="login"]');
      /* A refused sign-in shows its reason under the button: the wait ends there too and names it. */
      const shown = await page.waitForSelector('#page-friends .frRow[data-uuid="u-alex"], #page-friends .frErr:not([hidden])');
      assert.equal(await shown.evaluate(e => (e.classList.contains('frErr') ? e.textContent : '')), '');

      /* The proof: Mojang's join with the game token and the friends service's server id. */
      const join = svc.seen('/session/minecraft/join').pop();
      assert.deepEqual(JSON.parse(join.body), { accessToken: GAME_TOKEN, selectedProfile: PLAYER_ID, serverId: 'srv-social' });
      assert.deepEqual(JSON.parse(svc.seen('/api/social/session').pop().body), { name: 'Steve', serverId: 'srv-social' });
      await until(async () => (await page.textContent('#page-friends .frConn')) === 'на зв’язку', 'stream online');
      assert.equal(svc.seen('/api/social/stream').pop().auth, 'Bearer ' + TOKEN);

      /* Sending: the message comes back over the stream into the open chat. */
      await page.click('.frRow[data-uuid="u-alex"]');
      await page.waitForSelector('.frmsgs .frEmpty');
      await page.fill('.frText', 'привіт, <b>Alex</b>');
      await page.press('.frText', 'Enter');
      await until(async () => (await page.$$eval('.frmsgs .frMsg.me .frTxt', els => els.map(e => e.textContent))).includes('привіт, <b>Alex</b>'), 'own message back');
      const sent = svc.seen('/api/social/send').pop();
      assert.deepEqual(JSON.parse(sent.body), { text: 'привіт, <b>Alex</b>', to: 'u-alex' });
      assert.equal(sent.auth, 'Bearer ' + TOKEN);
      assert.match(sent.type, /application\/json/);

      /* Receiving: a friend's message in the open chat, and a toast for one while another page shows. */
      svc.push('message', { from: 'u-alex', to: 'me-uuid', at: new Date().toISOString(), text: 'привіт! https://example.test/x' });
      await until(async () => (await page.$$eval('.frmsgs .frMsg:not(.me) .frTxt', els => els.map(e => e.textContent))).includes('привіт! https://example.test/x'), 'friend message');
      await page.evaluate(() => __loop.hooks.go('home'));
      svc.push('message', { from: 'u-alex', to: 'me-uuid', at: new Date().toISOString(), text: 'ти де?' });
      await until(async () => (await page.$$eval('#toasts .toast .tTitle', els => els.map(e => e.textContent))).includes('Alex пише'), 'toast');

      /* The page never saw the session token. */
      const seenByPage = await page.evaluate(() => JSON.stringify(__loop.events) + document.documentElement.outerHTML + JSON.stringify(localStorage));
      assert.equal(seenByPage.includes(TOKEN), false);
      const relogin = await invoke('social_login');
      assert.equal(relogin.ok, true);
      assert.equal(JSON.stringify(relogin).includes(TOKEN), false);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
});
