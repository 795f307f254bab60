/* The friends page against a stand-in of the friends service answered inside the page (social_call by
   method and path): the gate, the sign-in card, the list and its groups, the unread badge, the chat, live
   events, typing, invitations, and outside texts that must stay text and untranslated. Until the account
   menu, the servers page and the play flow are there, stand-ins answer their hooks. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, cyrillicLeft, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const MS = { id: 'ms:me', kind: 'microsoft', name: 'Me_Player', uuid: 'me-uuid' };
const iso = ms => new Date(ms).toISOString();

/* The friends service in the page: window.__soc holds its data, every request is answered from it. */
function installSocial(soc) {
  window.__soc = soc;
  const fake = window.__fake;
  fake.handle('social_call', a => {
    const s = window.__soc;
    const key = `${a.method} ${a.path}`;
    if (s.fail && s.fail[key]) return { error: s.fail[key] };
    if (s.hold && s.hold[key]) return { hold: true };
    if (key === 'GET /me') {
      if (!s.signedIn) return { error: 'Потрібен вхід' };
      return { value: { uuid: s.me.uuid, name: s.me.name, unread: s.unread || {}, friends: s.friends || [], incoming: s.incoming || [], outgoing: s.outgoing || [] } };
    }
    if (a.method === 'GET' && a.path.startsWith('/messages/')) {
      return { value: { messages: (s.messages || {})[decodeURIComponent(a.path.slice(10))] || [] } };
    }
    if (key === 'POST /request') return { value: s.requestAnswer || { friends: false } };
    return { value: null };
  });
  fake.handle('social_login', () => {
    if (window.__soc.loginError) return { error: window.__soc.loginError };
    window.__soc.signedIn = true;
    return { value: { user: { name: window.__soc.me.name } } };
  });
  fake.handle('social_connect', () => ({ value: null }));
  fake.handle('fetch_skin', () => ({ value: null }));
}

/* Stand-ins for the hooks of other pages, only where nobody answers them yet. */
function standIns() {
  const h = window.__fake.hooks.hooks;
  window.__seen = [];
  const put = (name, fn) => {
    if (!h.has(name)) h.register(name, fn);
  };
  put('activeAcc', () => window.__accStore.accounts.find(a => a.id === window.__accStore.active) || null);
  put('accountSheet', () => window.__seen.push(['accountSheet']));
  put('selectedServer', () => {
    const v = localStorage.getItem('dv-srv');
    return v == null ? '' : v;
  });
  put('srvList', () => (window.__fake.settings.servers || []).map(s => ({ n: s.n, ip: s.ip })));
  put('setPick', (...args) => window.__seen.push(['setPick', ...args]));
  put('pressPlay', () => window.__seen.push(['pressPlay']));
}

async function openFriends(suite, { acc = MS, soc = null, clock = false, settings, storage, go = true, hash } = {}) {
  const s = { active: acc ? acc.id : null, accounts: acc ? [acc] : [] };
  const p = await suite.open({
    clock,
    hash,
    storage,
    config: { settings, results: { accounts_list: { value: s } } },
    init: `window.__accStore = ${JSON.stringify(s)};`
  });
  const { page } = p;
  await page.evaluate(standIns);
  await page.evaluate(installSocial, soc || { me: { uuid: 'me-uuid', name: 'Me_Player' } });
  await until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
  if (acc) await until(() => page.evaluate(() => !!__fake.hooks.hooks.ask('activeAcc', null)), 'active account');
  await page.evaluate(recordToasts);
  if (go) await page.evaluate(() => __fake.hooks.go('friends'));
  return p;
}
/* Every toast as it is added, [title, line]: read from this record, a toast counts even once it has closed
   itself (they close after a few seconds of real time). */
function recordToasts() {
  window.__toastLog = [];
  new MutationObserver(recs => recs.forEach(r => r.addedNodes.forEach(n => {
    if (n.classList && n.classList.contains('toast')) {
      window.__toastLog.push([n.querySelector('.tTitle').textContent, (n.querySelector('.tSub') || {}).textContent || '']);
    }
  }))).observe(document.querySelector('#toasts'), { childList: true });
}
const toastLog = page => page.evaluate(() => window.__toastLog);
/* Waits for the first recorded toast with that title and gives it. */
const toastTitled = (page, title) =>
  until(() => page.evaluate(t => window.__toastLog.find(e => e[0] === t) || null, title), `toast "${title}"`);
const socCalls = page => page.evaluate(() => __fake.callsOf('social_call'));
/* Every toast the page has shown, so one that closed itself between two looks is still read. */
const toastTexts = toastsSeen;
const emit = (page, event, data) => page.evaluate(([e, d]) => __fake.emit('social', { event: e, data: d }), [event, data]);

const FRIENDS = () => [
  { uuid: 'u-alex', name: 'Alex', online: true, presence: { text: 'Грає на Dalvo Group' }, lastSeen: null },
  { uuid: 'u-bob', name: 'Bob', online: true, presence: null, lastSeen: null },
  { uuid: 'u-cat', name: 'Cat', online: false, presence: null, lastSeen: iso(Date.now() - 3 * 3600 * 1000) }
];
const signedSoc = extra => Object.assign({ me: { uuid: 'me-uuid', name: 'Me_Player' }, signedIn: true, friends: FRIENDS(),
  incoming: [{ uuid: 'u-in', name: 'Dan' }], outgoing: [{ uuid: 'u-out', name: 'Eve' }], unread: {}, messages: {} }, extra || {});

describe('friends page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the gate: without an account a sign-in button, for offline and Ely.by accounts none; nothing is asked of the service', async () => {
    for (const acc of [null, { id: 'o', kind: 'offline', name: 'Alex_1', uuid: 'x' }, { id: 'e', kind: 'elyby', name: 'Ely', uuid: 'y' }]) {
      const p = await openFriends(suite, { acc });
      const { page } = p;
      try {
        await page.waitForSelector('#page-friends .frCard');
        assert.equal(await page.textContent('#page-friends h2'), 'Друзі');
        assert.equal(await page.textContent('#page-friends .frCard p'),
          'Друзі й чат працюють для ліцензійних акаунтів Microsoft — так ніхто не зможе видати себе за іншого гравця.');
        assert.equal(!!(await page.$('[data-fr="sheet"]')), !acc, acc ? acc.kind : 'none');
        if (!acc) {
          await page.click('[data-fr="sheet"]');
          await until(() => page.evaluate(() => window.__seen.some(s => s[0] === 'accountSheet') || document.querySelector('#veil').classList.contains('on')), 'sheet');
        }
        assert.deepEqual(await socCalls(page), []);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  });

  it('opened on its address before the account list is in, the page follows the active account', async () => {
    const p = await openFriends(suite, { hash: 'friends', go: false });
    const { page } = p;
    try {
      await page.waitForSelector('[data-fr="login"]');
      assert.equal(await page.textContent('[data-fr="login"]'), 'Увійти як Me_Player');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the sign-in card: "Увійти як {name}", a failure in its line, success builds the layout and starts the stream once', async () => {
    const p = await openFriends(suite, { soc: Object.assign(signedSoc(), { signedIn: false, loginError: 'Mojang не підтвердив вхід — перезайди в акаунт Microsoft' }) });
    const { page } = p;
    try {
      await page.waitForSelector('[data-fr="login"]');
      assert.equal(await page.textContent('#page-friends h2'), 'Друзі у Dalvo Launcher');
      assert.equal(await page.textContent('[data-fr="login"]'), 'Увійти як Me_Player');
      assert.equal(await page.$eval('[data-fr="login"] [data-noi18n]', e => e.textContent), 'Me_Player');
      await page.evaluate(() => __fake.handle('social_login', () => ({ pending: true })));
      await page.click('[data-fr="login"]');
      assert.equal(await page.textContent('[data-fr="login"]'), 'Перевіряємо…');
      assert.equal(await page.$eval('[data-fr="login"]', b => b.disabled), true);
      await page.evaluate(installSocial, await page.evaluate(() => window.__soc));
      await page.evaluate(() => __fake.hooks.go('home'));
      await page.evaluate(() => __fake.hooks.go('friends'));
      await page.click('[data-fr="login"]');
      await until(async () => (await page.textContent('#page-friends .frErr')) !== '', 'error line');
      assert.equal(await page.textContent('#page-friends .frErr'), 'Mojang не підтвердив вхід — перезайди в акаунт Microsoft');
      assert.equal(await page.textContent('[data-fr="login"]'), 'Увійти як Me_Player');
      assert.equal(await page.$eval('[data-fr="login"]', b => b.disabled), false);
      assert.equal((await page.evaluate(() => __fake.callsOf('social_connect'))).length, 0);

      await page.evaluate(() => { delete window.__soc.loginError; });
      await page.click('[data-fr="login"]');
      await page.waitForSelector('#page-friends .frList .frRow');
      assert.equal(await page.textContent('#page-friends .frTop b'), 'Друзі');
      assert.equal(await page.getAttribute('.frNick', 'placeholder'), 'Нік друга');
      assert.equal(await page.getAttribute('.frNick', 'maxlength'), '16');
      assert.equal((await page.evaluate(() => __fake.callsOf('social_connect'))).length, 1);
      /* Another visit reloads without a second stream. */
      const meCalls = (await socCalls(page)).filter(c => c.path === '/me').length;
      await page.evaluate(() => { __fake.hooks.go('home'); __fake.hooks.go('friends'); });
      await until(async () => (await socCalls(page)).filter(c => c.path === '/me').length > meCalls, 'reload');
      assert.equal((await page.evaluate(() => __fake.callsOf('social_connect'))).length, 1);

      /* "Вийти з друзів" forgets the session and shows the sign-in card again. */
      await page.evaluate(() => { window.__soc.signedIn = false; });
      await page.click('[data-fr="out"]');
      await page.waitForSelector('[data-fr="login"]');
      assert.equal((await page.evaluate(() => __fake.callsOf('social_logout'))).length, 1);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the list: four groups, lines, unread counts, answering requests, adding by nickname; "9+" on a normal rail entry', async () => {
    const p = await openFriends(suite, { soc: signedSoc({ unread: { 'u-alex': 7, 'u-cat': 5 } }), go: false });
    const { page } = p;
    try {
      await page.evaluate(() => document.querySelector('#rail').insertAdjacentHTML('beforeend', '<button class="rb" data-go="friends">Друзі</button>'));
      await page.evaluate(() => __fake.hooks.go('friends'));
      await page.waitForSelector('#page-friends .frRow');
      const groups = await page.$$eval('#page-friends .frList h4', els => els.map(e => e.textContent));
      assert.deepEqual(groups, ['Запити', 'Онлайн — 2', 'Не в мережі', 'Чекають']);
      const rows = await page.$$eval('#page-friends .frRow', els => els.map(e => [e.dataset.kind, e.querySelector('.frWho b').textContent,
        e.querySelector('.frWho small').textContent, (e.querySelector('.frUn') || {}).textContent || '', !!e.querySelector('.frDot')]));
      assert.deepEqual(rows, [
        ['in', 'Dan', 'хоче додати тебе', '', false],
        ['friend', 'Alex', 'Грає на Dalvo Group', '7', true],
        ['friend', 'Bob', 'у лаунчері', '', true],
        ['friend', 'Cat', 'був(ла) 3 год тому', '5', false],
        ['out', 'Eve', 'запит надіслано', '', false]]);
      assert.equal(await page.textContent('#rail [data-go="friends"] .frBadge'), '9+');
      assert.equal(await page.$$eval('#page-friends .frHeadPic', els => els.every(c => c.width === 8 && c.height === 8)), true);

      /* Accepting and declining a request. */
      await page.click('.frRow[data-uuid="u-in"] [data-fr="yes"]');
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Тепер ви друзі'), 'friends toast');
      await page.click('.frRow[data-uuid="u-in"] [data-fr="no"]');
      await until(async () => (await socCalls(page)).filter(c => c.path === '/respond').length === 2, 'two answers');
      assert.deepEqual((await socCalls(page)).filter(c => c.path === '/respond').map(c => c.body),
        [{ uuid: 'u-in', accept: true }, { uuid: 'u-in', accept: false }]);

      /* Adding: Enter in the field; friends true or not; a failure in the error line. */
      for (const [answer, title] of [[{ friends: true }, 'Тепер ви друзі'], [{ friends: 'yes' }, 'Запит надіслано']]) {
        await page.evaluate(a => { window.__soc.requestAnswer = a; }, answer);
        await page.fill('.frNick', '  Zed  ');
        await page.press('.frNick', 'Enter');
        await until(async () => (await toastTexts(page)).some(t => t[0] === title && t[1] === 'Zed'), title);
        assert.equal(await page.inputValue('.frNick'), '');
      }
      assert.deepEqual((await socCalls(page)).filter(c => c.path === '/request').map(c => c.body), [{ name: 'Zed' }, { name: 'Zed' }]);
      await page.evaluate(() => { window.__soc.fail = { 'POST /request': 'Гравця не знайдено' }; });
      await page.fill('.frNick', 'Nobody');
      await page.click('[data-fr="add"]');
      await until(async () => (await page.textContent('#page-friends .frSide .frErr')) === 'Гравця не знайдено', 'error line');
      assert.equal(await page.inputValue('.frNick'), 'Nobody');
      await page.fill('.frNick', '   ');
      const before = (await socCalls(page)).length;
      await page.press('.frNick', 'Enter');
      assert.equal((await socCalls(page)).length, before);

      /* Nobody at all. */
      await page.evaluate(() => Object.assign(window.__soc, { friends: [], incoming: [], outgoing: [], unread: {}, fail: {} }));
      await emit(page, 'friends', null);
      await until(async () => !!(await page.$('#page-friends .frNone')), 'empty list');
      assert.equal(await page.textContent('#page-friends .frNone'), 'Поки нікого. Введи нік друга вгорі — він має хоч раз увійти у Dalvo Launcher з ліцензією.');
      assert.equal(await page.$eval('#rail [data-go="friends"] .frBadge', b => b.hidden), true);
      assert.equal(await page.textContent('#page-friends .frChat b'), 'Тут буде ваше листування');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('live events: labels, a friend\'s message raises the count and toasts, opening the chat clears it, presence, requests, signed-out', async () => {
    const p = await openFriends(suite, { soc: signedSoc() });
    const { page } = p;
    try {
      await page.waitForSelector('#page-friends .frRow');
      for (const [status, label] of [['online', 'на зв’язку'], ['connecting', 'підключаємось…'], ['offline', 'немає зв’язку'], ['weird', '']]) {
        await emit(page, 'status', status);
        assert.equal(await page.textContent('#page-friends .frConn'), label, status);
      }
      const long = 'й'.repeat(100);
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: iso(Date.now()), text: long });
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: iso(Date.now()), image: 'img-1' });
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: iso(Date.now()), invite: { server: 'play.example.test', name: 'P' } });
      await emit(page, 'message', { from: 'u-nobody', to: 'me-uuid', at: iso(Date.now()), text: 'hi' });
      await emit(page, 'message', { from: 'me-uuid', to: 'u-bob', at: iso(Date.now()), text: 'own' });
      /* The text is cut by characters: an emoji is never split. */
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: iso(Date.now()), text: 'й' + '😀'.repeat(100) });
      const toasts = (await toastLog(page)).filter(t => / пише$/.test(t[0]));
      assert.deepEqual(toasts, [['Bob пише', 'й'.repeat(80)], ['Bob пише', '🖼 картинка'], ['Bob пише', 'кличе на сервер'], ['Друг пише', 'hi'],
        ['Bob пише', 'й' + '😀'.repeat(79)]]);
      assert.equal(await page.textContent('.frRow[data-uuid="u-bob"] .frUn'), '4');

      await page.evaluate(() => {
        window.__soc.messages['u-bob'] = [{ from: 'u-bob', to: 'me-uuid', at: new Date().toISOString(), text: 'history' }];
      });
      await page.click('.frRow[data-uuid="u-bob"]');
      await until(() => page.$('#page-friends .frmsgs .frMsg'), 'history');
      assert.equal(await page.$('.frRow[data-uuid="u-bob"] .frUn'), null);
      assert.deepEqual((await socCalls(page)).filter(c => c.path.startsWith('/messages/')).map(c => c.path), ['/messages/u-bob']);
      /* A message in the open chat: drawn, the history asked again, no toast. */
      const toastCount = (await toastLog(page)).length;
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: iso(Date.now()), text: 'live one' });
      await until(async () => (await page.$$eval('.frmsgs .frTxt', els => els.map(e => e.textContent))).includes('live one'), 'live message');
      /* The history is asked again after the line is drawn, not before. */
      await until(async () => (await socCalls(page)).filter(c => c.path === '/messages/u-bob').length === 2, 'history asked again');
      assert.equal((await toastLog(page)).length, toastCount);

      /* Presence: the open chat's status line; coming online on another page toasts. */
      await emit(page, 'presence', { uuid: 'u-bob', online: true, presence: { text: 'Грає в 1.21' } });
      assert.equal(await page.textContent('.frChatTop .frWho small'), 'Грає в 1.21');
      await emit(page, 'presence', { uuid: 'u-bob', online: false });
      assert.equal(await page.textContent('.frChatTop .frWho small'), 'був(ла) щойно');
      await page.evaluate(() => __fake.hooks.go('home'));
      await emit(page, 'presence', { uuid: 'u-cat', online: true, presence: { text: 'У меню' } });
      assert.deepEqual(await toastTitled(page, 'Cat у мережі'), ['Cat у мережі', 'У меню']);
      await page.evaluate(() => __fake.hooks.go('friends'));
      /* The open chat survives the page switch. */
      await until(async () => (await page.textContent('.frChatTop .frWho b').catch(() => '')) === 'Bob', 'open chat kept');

      const meCalls = (await socCalls(page)).filter(c => c.path === '/me').length;
      await emit(page, 'request', null);
      assert.deepEqual(await toastTitled(page, 'Новий запит у друзі'), ['Новий запит у друзі', 'Подивись у «Друзях»']);
      await until(async () => (await socCalls(page)).filter(c => c.path === '/me').length > meCalls, 'reload on request');

      await page.evaluate(() => { window.__soc.signedIn = false; });
      await emit(page, 'status', 'signed-out');
      await page.waitForSelector('[data-fr="login"]');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a reload failing with a session text goes back to the sign-in card; another failure changes nothing', async () => {
    const p = await openFriends(suite, { soc: signedSoc() });
    const { page } = p;
    try {
      await page.waitForSelector('#page-friends .frRow');
      await page.evaluate(() => { window.__soc.fail = { 'GET /me': 'Сервер друзів не відповів' }; });
      await emit(page, 'friends', null);
      await until(async () => (await socCalls(page)).filter(c => c.path === '/me').length >= 3, 'reload');
      assert.ok(await page.$('#page-friends .frRow'));
      await page.evaluate(() => { window.__soc.fail = { 'GET /me': 'СЕСІЯ закінчилась' }; });
      await emit(page, 'friends', null);
      await page.waitForSelector('[data-fr="login"]');
    } finally {
      await p.close();
    }
  });

  it('the chat: greeting, sending with Enter, Shift+Enter, 2,000 characters, failures, emoji, pictures, removing', async () => {
    const p = await openFriends(suite, { soc: signedSoc() });
    const { page } = p;
    try {
      await page.waitForSelector('#page-friends .frRow');
      assert.equal(await page.textContent('#page-friends .frHello b'), 'Обери друга ліворуч, щоб написати');
      await page.click('.frRow[data-uuid="u-alex"]');
      await until(() => page.$('.frmsgs .frEmpty'), 'empty conversation');
      assert.equal(await page.textContent('.frmsgs .frEmpty'), 'Напиши перше повідомлення 👋');
      assert.equal(await page.getAttribute('.frText', 'placeholder'), 'Повідомлення для Alex');
      assert.equal(await page.getAttribute('.frText', 'maxlength'), '2000');
      await page.fill('.frText', 'x'.repeat(2000));
      assert.equal((await page.inputValue('.frText')).length, 2000);

      await page.fill('.frText', 'перший');
      await page.press('.frText', 'Shift+Enter');
      await page.type('.frText', 'другий');
      assert.equal(await page.inputValue('.frText'), 'перший\nдругий');
      await page.press('.frText', 'Enter');
      await until(async () => (await socCalls(page)).some(c => c.path === '/send'), 'sent');
      assert.deepEqual((await socCalls(page)).filter(c => c.path === '/send').map(c => c.body), [{ to: 'u-alex', text: 'перший\nдругий' }]);
      assert.equal(await page.inputValue('.frText'), '');
      await page.fill('.frText', '   ');
      await page.click('[data-fr="send"]');
      assert.equal((await socCalls(page)).filter(c => c.path === '/send').length, 1);

      await page.evaluate(() => { window.__soc.fail = { 'POST /send': 'Не друг' }; });
      await page.fill('.frText', 'lost?');
      await page.click('[data-fr="send"]');
      assert.deepEqual(await toastTitled(page, 'Не надіслано'), ['Не надіслано', 'Не друг']);
      assert.equal(await page.inputValue('.frText'), 'lost?');
      await page.evaluate(() => { window.__soc.fail = {}; });
      await page.fill('.frText', '');

      /* Emoji: 49 in the panel; one appends itself. */
      await page.click('[data-fr="emo"]');
      assert.equal(await page.$$eval('.frEmo [data-emo]', els => els.length), 49);
      await page.fill('.frText', 'ok ');
      await page.click('.frEmo [data-emo="🔥"]');
      assert.equal(await page.inputValue('.frText'), 'ok 🔥');
      await page.fill('.frText', '');

      /* Pictures: an id is sent, cancelling sends nothing, a failure toasts. */
      for (const [answer, sends] of [[{ value: 'img-9' }, true], [{ value: null }, false], [{ error: 'Картинка завелика — до 3 МБ' }, false]]) {
        await page.evaluate(a => __fake.handle('social_upload', () => a), answer);
        const n = (await socCalls(page)).filter(c => c.path === '/send').length;
        await page.click('[data-fr="pic"]');
        if (sends) await until(async () => (await socCalls(page)).filter(c => c.path === '/send').length === n + 1, 'picture sent');
        else if (answer.error) await until(async () => (await toastTexts(page)).some(t => t[0] === 'Картинка не завантажилась'), 'upload failure');
        else await until(async () => (await page.evaluate(() => __fake.callsOf('social_upload'))).length === 2, 'cancelled');
        assert.equal((await socCalls(page)).filter(c => c.path === '/send').length, n + (sends ? 1 : 0));
      }
      assert.deepEqual((await socCalls(page)).filter(c => c.path === '/send').pop().body, { to: 'u-alex', text: '', image: 'img-9' });

      /* "⋯": asks, removes, closes the chat and reloads. */
      await page.click('[data-fr="more"]');
      assert.equal(await page.textContent('#modal h2'), 'Видалити Alex з друзів?');
      await page.click('#modal [data-fr="rm"]');
      await until(async () => (await socCalls(page)).some(c => c.path === '/remove'), 'removed');
      assert.deepEqual((await socCalls(page)).find(c => c.path === '/remove').body, { uuid: 'u-alex' });
      await until(() => page.$('#page-friends .frHello'), 'greeting again');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('typing: the notice at most every 3 s, the friend\'s line clears 4 s after the last event or on a message', async () => {
    const p = await openFriends(suite, { soc: signedSoc(), clock: true });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await page.waitForSelector('#page-friends .frRow');
      /* On the stopped page clock a press goes to the row itself: a pointer's down and up can land on two
         drawings of it while the answers of the timers the clock ran redraw the list. */
      await page.dispatchEvent('.frRow[data-uuid="u-bob"]', 'click');
      await page.waitForSelector('.frText');
      const typing = async () => (await socCalls(page)).filter(c => c.path === '/typing');
      for (let i = 0; i < 5; i++) {
        await page.type('.frText', 'a');
        await page.clock.runFor(1000);
      }
      /* Keys at 0, 1, 2, 3, 4 s: notices at 0 and 3 s. */
      assert.deepEqual((await typing()).map(c => c.body), [{ to: 'u-bob' }, { to: 'u-bob' }]);

      await emit(page, 'typing', { from: 'u-alex' });
      assert.equal(await page.textContent('.frTyping'), '');
      await emit(page, 'typing', { from: 'u-bob' });
      assert.equal(await page.textContent('.frTyping'), 'Bob друкує…');
      await page.clock.runFor(3000);
      await emit(page, 'typing', { from: 'u-bob' });
      await page.clock.runFor(3000);
      assert.equal(await page.textContent('.frTyping'), 'Bob друкує…');
      await page.clock.runFor(1100);
      assert.equal(await page.textContent('.frTyping'), '');
      await emit(page, 'typing', { from: 'u-bob' });
      await emit(page, 'message', { from: 'u-bob', to: 'me-uuid', at: new Date().toISOString(), text: 'done' });
      assert.equal(await page.textContent('.frTyping'), '');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('invitations: no server picked, a server of the list, a friend\'s card with "Зайти", own cards and bad addresses', async () => {
    const now = Date.now();
    const msgs = [
      { from: 'u-alex', to: 'me-uuid', at: iso(now - 86400 * 1000), invite: { server: 'mc.example.test:25570', name: 'Friends SMP' } },
      { from: 'me-uuid', to: 'u-alex', at: iso(now), invite: { server: 'mine.example.test', name: '' } },
      { from: 'u-alex', to: 'me-uuid', at: iso(now), invite: { server: 'bad address', name: 'Bad' } },
      { from: 'u-alex', to: 'me-uuid', at: iso(now), invite: { server: 'x'.repeat(81), name: 'Long' } }
    ];
    const p = await openFriends(suite, {
      soc: signedSoc({ messages: { 'u-alex': msgs } }),
      storage: { 'dv-srv': '' },
      settings: { servers: [{ n: 'My SMP', ip: 'smp.example.test', instId: null }] }
    });
    const { page } = p;
    try {
      await page.waitForSelector('#page-friends .frRow');
      await page.click('.frRow[data-uuid="u-alex"]');
      await until(() => page.$('.frmsgs .frInv'), 'invitation cards');
      const cards = await page.$$eval('.frmsgs .frMsg', els => els.map(e => [e.classList.contains('me'),
        [...e.querySelectorAll('.frInv > *')].map(x => x.textContent)]));
      assert.deepEqual(cards, [
        [false, ['Кличе на', 'Friends SMP', 'mc.example.test:25570', 'Зайти']],
        [true, ['Ти покликав(ла) на', 'mine.example.test', 'mine.example.test']],
        [false, ['Кличе на', 'Bad', 'bad address']],
        [false, ['Кличе на', 'Long', 'x'.repeat(81)]]]);
      assert.equal(await page.$$eval('.frmsgs .frDay', els => els.length), 2);

      /* Main menu picked: no invitation. */
      await page.click('[data-fr="invite"]');
      assert.deepEqual(await toastTitled(page, 'Спершу обери сервер'), ['Спершу обери сервер', 'На головній: «Куди заходимо?»']);
      assert.equal((await socCalls(page)).filter(c => c.path === '/send').length, 0);

      /* A server of the list picked. */
      await page.evaluate(() => {
        localStorage.setItem('dv-srv', 'smp.example.test');
        __fake.hooks.hooks.call('setPick', 'smp.example.test');
      });
      await page.click('[data-fr="invite"]');
      await until(async () => (await socCalls(page)).some(c => c.path === '/send'), 'invite sent');
      assert.deepEqual((await socCalls(page)).find(c => c.path === '/send').body,
        { to: 'u-alex', text: '', invite: { server: 'smp.example.test', name: 'My SMP' } });

      /* "Зайти": the address is picked for this run (added when unknown), home shows, Play is pressed. */
      await page.click('.frmsgs .frInv .btn');
      await until(() => page.evaluate(() => __fake.hooks.page() === 'home'), 'home');
      const seen = await page.evaluate(() => window.__seen);
      const picks = seen.filter(s => s[0] === 'setPick' && s[1] === 'mc.example.test:25570');
      if (seen.some(s => s[0] === 'setPick')) {
        assert.deepEqual(picks, [['setPick', 'mc.example.test:25570', { add: true, store: false }]]);
        assert.deepEqual(seen.filter(s => s[0] === 'pressPlay'), [['pressPlay']]);
      } else {
        /* The servers page answers: the address joins the list under its own name. */
        await until(() => page.evaluate(() => (__fake.settings.servers || []).some(s => s.ip === 'mc.example.test:25570' && s.n === 'mc.example.test:25570')), 'server added');
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('outside texts: hostile names, messages, links and ids execute nothing, stay text and stay untranslated', async () => {
    const evil = 'a/b?c#d ' + HOSTILE;
    const now = Date.now();
    const msgs = [
      { from: evil, to: 'me-uuid', at: iso(now), text: `${HOSTILE} Друзі https://safe.example.test/x<b>y</b> javascript:alert(1) http://plain.example.test` },
      { from: evil, to: 'me-uuid', at: iso(now), image: '../../' + HOSTILE },
      { from: evil, to: 'me-uuid', at: iso(now), invite: { server: HOSTILE, name: HOSTILE } }
    ];
    const soc = signedSoc({
      friends: [{ uuid: evil, name: 'Друзі' + HOSTILE, online: true, presence: { text: HOSTILE + 'Налаштування' } }],
      incoming: [{ uuid: 'x"y', name: HOSTILE }], outgoing: [], messages: { [evil]: msgs }
    });
    const p = await openFriends(suite, { soc, settings: { language: 'en' } });
    const { page } = p;
    try {
      await page.waitForSelector('#page-friends .frRow[data-kind="friend"]');
      await until(async () => (await page.textContent('#page-friends .frTop b')) === 'Friends', 'English page words');
      assert.equal(await page.textContent('.frRow[data-kind="friend"] .frWho b'), 'Друзі' + HOSTILE);
      assert.equal(await page.textContent('.frRow[data-kind="friend"] .frWho small'), HOSTILE + 'Налаштування');
      assert.equal(await page.textContent('.frRow[data-kind="in"] .frWho b'), HOSTILE);
      await page.click('.frRow[data-kind="friend"]');
      await until(() => page.$('.frmsgs .frTxt'), 'messages');
      assert.deepEqual((await socCalls(page)).filter(c => c.path.startsWith('/messages/')).map(c => c.path), ['/messages/' + encodeURIComponent(evil)]);
      assert.equal(await page.textContent('.frmsgs .frTxt'),
        `${HOSTILE} Друзі https://safe.example.test/x<b>y</b> javascript:alert(1) http://plain.example.test`);
      assert.deepEqual(await page.$$eval('.frmsgs a', els => els.map(a => a.getAttribute('href'))), ['https://safe.example.test/x']);
      const img = await page.getAttribute('.frmsgs img.frImg', 'src');
      assert.ok(img.endsWith('/api/social/img/' + encodeURIComponent('../../' + HOSTILE)), img);
      assert.ok(img.startsWith('https://'), img);
      assert.equal(await page.getAttribute('.frmsgs img.frImg', 'loading'), 'lazy');
      assert.deepEqual(await page.$$eval('.frmsgs .frInv [data-noi18n]', els => els.map(e => e.textContent)), [HOSTILE, HOSTILE]);
      assert.equal(await page.$('.frmsgs .frInv .btn'), null, 'an address with white space cannot be joined');
      /* The page's own words around the messages are English. */
      assert.equal(await page.textContent('.frmsgs .frInv > small:not([data-noi18n])'), 'Calls you to');
      assert.deepEqual(await cyrillicLeft(page, '#page-friends'), []);
      assert.equal(await page.textContent('.frChatTop .frWho b'), 'Друзі' + HOSTILE);

      /* The link opens in the system browser, through the shell. */
      await page.click('.frmsgs a');
      await until(async () => (await page.evaluate(() => __fake.callsOf('open_url'))).length === 1, 'open_url');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('open_url')), [{ url: 'https://safe.example.test/x' }]);

      /* A live message and its notification keep the name and text as written. */
      await page.evaluate(() => __fake.hooks.go('home'));
      await emit(page, 'message', { from: evil, to: 'me-uuid', at: iso(now), text: 'Налаштування ' + HOSTILE });
      assert.deepEqual(await toastTitled(page, `Друзі${HOSTILE} writes`), [`Друзі${HOSTILE} writes`, 'Налаштування ' + HOSTILE]);
      /* The page's own line under the name is translated; the name still is not. */
      await emit(page, 'message', { from: evil, to: 'me-uuid', at: iso(now), image: 'img-2' });
      await until(async () => (await toastLog(page)).filter(t => t[0] === `Друзі${HOSTILE} writes`).length === 2, 'picture toast');
      assert.deepEqual((await toastLog(page)).filter(t => t[0] === `Друзі${HOSTILE} writes`)[1], [`Друзі${HOSTILE} writes`, '🖼 picture']);
      await page.evaluate(() => __fake.hooks.go('friends'));
      await until(async () => (await page.$$eval('.frmsgs .frTxt', els => els.map(e => e.textContent))).includes('Налаштування ' + HOSTILE), 'live text');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.$('#page-friends img[src="x"], #toasts img'), null);
      assert.deepEqual(p.errors, []);
      /* The only address outside the page: the message picture on the maker's site. */
      assert.deepEqual(p.outside.filter(u => !u.includes('/api/social/img/')), []);
    } finally {
      await p.close();
    }
  });

  it('messages that come while the history is read or while the stream is away stay in the conversation, once each', async () => {
    const p = await openFriends(suite, { soc: signedSoc({ hold: { 'GET /messages/u-bob': true } }) });
    const { page } = p;
    const history = () => page.evaluate(() => __fake.held.findIndex(h => h.command === 'social_call' && h.args.path === '/messages/u-bob' && !h.done));
    try {
      await page.waitForSelector('#page-friends .frRow');
      await page.click('.frRow[data-uuid="u-bob"]');
      await until(async () => (await history()) >= 0, 'history asked');
      const at = iso(Date.now());
      const old = { from: 'u-bob', to: 'me-uuid', at: iso(Date.now() - 60000), text: 'old' };
      /* Stored before the history was read (so in it too), then one stored after. */
      const stored = { from: 'u-bob', to: 'me-uuid', at, text: 'stored' };
      const fresh = { from: 'me-uuid', to: 'u-bob', at, text: 'fresh' };
      await emit(page, 'message', stored);
      await emit(page, 'message', fresh);
      const i = await history();
      await page.evaluate(([n, list]) => __fake.release(n, { value: { messages: list } }), [i, [old, stored]]);
      await until(async () => (await page.$$eval('.frmsgs .frTxt', els => els.map(e => e.textContent))).includes('old'), 'history drawn');
      assert.deepEqual(await page.$$eval('.frmsgs .frTxt', els => els.map(e => e.textContent)), ['old', 'stored', 'fresh']);

      /* The stream away: a message sent meanwhile shows once the service takes it; what passed the page
         (its copy, a friend's message, another friend's, a request) is read again once the stream is back,
         each message once. */
      const texts = () => page.$$eval('.frmsgs .frTxt', els => els.map(e => e.textContent));
      const later = s => iso(Date.now() + s * 1000);
      await page.evaluate(list => {
        delete window.__soc.hold['GET /messages/u-bob'];
        window.__soc.messages['u-bob'] = list;
      }, [old, stored, fresh]);
      await emit(page, 'status', 'offline');
      assert.equal(await page.textContent('#page-friends .frConn'), 'немає зв’язку');
      await page.fill('.frText', 'sent away');
      await page.press('.frText', 'Enter');
      await until(async () => (await texts()).includes('sent away'), 'the sent message');
      assert.deepEqual(await texts(), ['old', 'stored', 'fresh', 'sent away']);
      const sentCopy = { from: 'me-uuid', to: 'u-bob', at: later(1), text: 'sent away' };
      const away = { from: 'u-bob', to: 'me-uuid', at: later(2), text: 'while away' };
      await page.evaluate(list => Object.assign(window.__soc, { messages: { 'u-bob': list }, unread: { 'u-bob': 1, 'u-alex': 2 },
        incoming: window.__soc.incoming.concat([{ uuid: 'u-fay', name: 'Fay' }]) }), [old, stored, fresh, sentCopy, away]);
      await emit(page, 'status', 'connecting');
      await emit(page, 'status', 'online');
      await until(async () => (await texts()).includes('while away'), 'the history read again');
      assert.deepEqual(await texts(), ['old', 'stored', 'fresh', 'sent away', 'while away']);
      await until(() => page.$('.frRow[data-kind="in"][data-uuid="u-fay"]'), 'the request listed');
      assert.equal(await page.textContent('.frRow[data-uuid="u-alex"] .frUn'), '2');
      assert.equal(await page.$('.frRow[data-uuid="u-bob"] .frUn'), null);
      assert.deepEqual(await toastTitled(page, 'Alex пише'), ['Alex пише', 'нові повідомлення: 2']);
      await toastTitled(page, 'Новий запит у друзі');
      assert.equal((await toastLog(page)).some(t => t[0] === 'Bob пише'), false);
      /* The copy that a stream brings after the history had it changes nothing. */
      await emit(page, 'message', sentCopy);
      assert.deepEqual(await texts(), ['old', 'stored', 'fresh', 'sent away', 'while away']);

      /* Online: a sent message shows at once and its copy takes its place, whether the copy comes after
         the service's answer or before it. */
      await page.fill('.frText', 'copy after');
      await page.press('.frText', 'Enter');
      await until(async () => (await texts()).includes('copy after'), 'shown on acceptance');
      await emit(page, 'message', { from: 'me-uuid', to: 'u-bob', at: later(3), text: 'copy after' });
      assert.deepEqual((await texts()).slice(5), ['copy after']);
      await page.evaluate(() => { window.__soc.hold['POST /send'] = true; });
      await page.fill('.frText', 'copy first');
      await page.press('.frText', 'Enter');
      const send = () => page.evaluate(() => __fake.held.findIndex(h => h.command === 'social_call' && h.args.path === '/send' && !h.done));
      await until(async () => (await send()) >= 0, 'send asked');
      await emit(page, 'message', { from: 'me-uuid', to: 'u-bob', at: later(4), text: 'copy first' });
      await page.evaluate(n => __fake.release(n, { value: null }), await send());
      /* The page's promise jobs have all run before its next timer. */
      await page.evaluate(() => new Promise(r => setTimeout(r, 0)));
      assert.deepEqual((await texts()).slice(5), ['copy after', 'copy first']);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a chat picture that does not load says so in its bubble (also in English); one that loads shows', async () => {
    const now = Date.now();
    const msgs = [
      { from: 'u-alex', to: 'me-uuid', at: iso(now - 60000), image: 'gone' },
      { from: 'me-uuid', to: 'u-alex', at: iso(now - 30000), image: 'here' }
    ];
    const p = await openFriends(suite, { soc: signedSoc({ messages: { 'u-alex': msgs } }) });
    const { page } = p;
    await page.route('https://*/api/social/img/here', r => r.fulfill({ status: 200, contentType: 'image/png',
      body: Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64') }));
    try {
      await page.click('.frRow[data-uuid="u-alex"]');
      await until(() => page.$$eval('.frmsgs img.frImg', i => i.length === 2 && i.every(x => x.hidden || (x.complete && x.naturalWidth > 0))), 'pictures settled');
      const bubbles = () => page.$$eval('.frmsgs .frMsg', els => els.map(e => [...e.children].filter(x => !x.hidden)
        .map(x => (x.tagName === 'IMG' ? 'picture' : x.classList.contains('frAt') ? 'time' : x.textContent))));
      assert.deepEqual(await bubbles(), [['Картинка недоступна', 'time'], ['picture', 'time']]);
      await page.evaluate(() => I18N.set('en'));
      assert.deepEqual(await bubbles(), [['The picture is unavailable', 'time'], ['picture', 'time']]);
    } finally {
      await p.close();
    }
  });

  it('time texts', async () => {
    const p = await openFriends(suite, { go: false });
    try {
      const got = await p.page.evaluate(() => {
        const { frAgo } = __fake.hooks.api;
        const now = Date.parse('2026-06-01T12:00:00Z');
        const ago = s => new Date(now - s * 1000).toISOString();
        return [null, '', 'nonsense', ago(119), ago(120), ago(3599), ago(3600), ago(86399), ago(86400), ago(86400 * 10)].map(w => frAgo(w, now));
      });
      assert.deepEqual(got, ['давно', 'давно', 'давно', 'щойно', '2 хв тому', '60 хв тому', '1 год тому', '24 год тому', '1 дн. тому', '10 дн. тому']);
      assert.match(await p.page.evaluate(() => __fake.hooks.api.frTime('2026-06-01T09:05:00')), /^09:05$/);
    } finally {
      await p.close();
    }
  });
});
