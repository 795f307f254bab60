/* The administration page: who sees it, the two sign-ins and closed parts, the statistics view, the
   account search with its debounce, the confirmed actions and the temporary password; outside texts go
   in as text. The active account comes from the account list (accounts_list); until the account menu is
   there, a stand-in answers activeAcc from the same list. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, lateAnswerLeavesFeedback, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwned=1">Їжак';
const store = acc => ({ active: acc ? acc.id : null, accounts: acc ? [acc] : [] });
const account = (kind, name) => ({ id: `${kind}:${name}`, kind, name, uuid: '0123-4567' });

/* Opens the page with that account active (and the owner's name known to the test). */
async function openWith(suite, acc, opts = {}) {
  const s = store(acc);
  const p = await suite.open(Object.assign({}, opts, {
    config: Object.assign({}, opts.config, { results: Object.assign({ accounts_list: { value: s } }, (opts.config || {}).results) }),
    init: `window.__accStore = ${JSON.stringify(s)};`
  }));
  await p.page.evaluate(() => {
    const h = __fake.hooks.hooks;
    if (!h.has('activeAcc')) {
      h.register('activeAcc', () => __accStore.accounts.find(a => a.id === __accStore.active) || null);
    }
  });
  await until(() => p.page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
  if (acc) await until(() => p.page.evaluate(() => !!__fake.hooks.hooks.ask('activeAcc', null)), 'active account');
  return p;
}
const owner = page => page.evaluate(() => __fake.hooks.api.owner);
const navIds = page => page.$$eval('.setNav [data-sp]', els => els.map(e => e.dataset.sp));
/* The sign-in button is pressed with the pointer in the first case only; the other cases press the button
   itself (once, on a loaded machine, a pointer press there opened nothing). */
const signIn = page => page.dispatchEvent('[data-adm="in"]', 'click');
/* Opens the owner's page: by its nav button, or the way the news cards open a settings page (a press on the
   paused page clock once went unanswered on a loaded machine). */
async function openAdmin(page, press = false) {
  if (press) {
    await page.evaluate(() => __fake.hooks.go('settings'));
    await page.dispatchEvent('.setNav [data-sp="admin"]', 'click');
  } else {
    await page.evaluate(() => {
      __fake.hooks.hooks.call('pickSettingsPage', 'admin');
      __fake.hooks.go('settings');
    });
  }
  await page.waitForSelector('.adm');
}
/* Every toast the page has shown, so one that closed itself between two looks is still read. */
const toastTexts = toastsSeen;

describe('administration page', { skip: skip || false }, () => {
  let suite;
  let OWNER;
  before(async () => {
    suite = await startSuite();
    const p = await suite.open();
    OWNER = await owner(p.page);
    await p.close();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('only a Microsoft account named exactly like the owner sees the page; a remembered admin page falls back', async () => {
    const table = [
      [account('microsoft', OWNER), true],
      [account('microsoft', OWNER.toLowerCase()), false],
      [account('microsoft', OWNER.toUpperCase()), false],
      [account('offline', OWNER), false],
      [account('elyby', OWNER), false],
      [null, false]
    ];
    for (const [acc, shown] of table) {
      const p = await openWith(suite, acc, { storage: { 'dv-set-page': 'admin' } });
      try {
        await p.page.evaluate(() => __fake.hooks.go('settings'));
        await p.page.waitForSelector('.setNav [data-sp]');
        const what = acc ? `${acc.kind} ${acc.name}` : 'no account';
        assert.equal((await navIds(p.page)).includes('admin'), shown, what);
        const pages = await p.page.$$eval('#setBody [data-sp-page]', els => els.map(e => e.dataset.spPage));
        assert.deepEqual(pages, [shown ? 'admin' : 'general'], what);
        if (shown) {
          /* Its entry: "★" under "Власник"; its one block "Для власника". */
          assert.equal(await p.page.textContent('.setNav [data-sp="admin"]'), '★Адмін-панель');
          assert.equal(await p.page.$('.setNav [data-sp="admin"] svg'), null);
          assert.deepEqual(await p.page.$$eval('#setBody .sblk h3', h => h.map(x => x.textContent)), ['Для власника']);
        }
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  });

  it('signing in: both parts in order, statistics 404 only opens the accounts tab, closed parts explain and retry', async () => {
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { results: {
        stats_login: { error: 'Сервер ще не оновлено до версії з адмін-панеллю' },
        admin_login: { value: HOSTILE }
      } }
    });
    const { page } = p;
    try {
      await openAdmin(page, true);
      assert.equal(await page.textContent('.admWel b'), 'Вхід для власника');
      assert.equal(await page.textContent('.admIntro'),
        `Лаунчер підтвердить у Mojang, що це твій акаунт ${OWNER}. Сам токен Microsoft на наш сервер не передається. Сесія діє 30 хвилин.`);
      await page.click('[data-adm="in"]');
      await page.waitForSelector('.admBar');
      assert.deepEqual((await page.evaluate(() => __fake.calls.map(c => c.command))).filter(c => /login/.test(c)), ['stats_login', 'admin_login']);
      assert.equal(await page.textContent('.admTabs button.on'), 'Акаунти DALVO Auth');
      assert.equal(await page.textContent('.admName'), HOSTILE);
      assert.equal(await page.$eval('.admName', e => e.hasAttribute('data-noi18n')), true);
      assert.equal(await page.textContent('.admRes'), 'Введи нік або його частину.');

      await page.click('.admTabs [data-admtab="stats"]');
      await page.waitForSelector('.admClosed');
      assert.equal(await page.textContent('.admClosed b'), 'Аналітика поки недоступні');
      assert.equal(await page.textContent('.admWhy'), 'Сервер сайту ще не оновлено до версії з аналітикою.');

      /* "Спробувати ще раз" repeats only that part's sign-in. */
      await page.evaluate(() => __fake.set('stats_login', { pending: true }));
      await page.click('[data-adm="retry"]');
      assert.equal(await page.textContent('[data-adm="retry"]'), 'Перевіряємо…');
      assert.equal(await page.$eval('[data-adm="retry"]', b => b.disabled), true);
      await page.evaluate(() => {
        __fake.set('stats_login', { value: null });
        __fake.set('stats_get', { pending: true });
      });
      /* A fresh retry button: the page redraws the row. */
      await page.click('.admTabs [data-admtab="acc"]');
      await page.click('.admTabs [data-admtab="stats"]');
      await page.click('[data-adm="retry"]');
      await page.waitForSelector('.admStats .admWait');
      assert.equal((await page.textContent('.admStats')).trim(), 'Рахуємо…');
      const logins = (await page.evaluate(() => __fake.calls.map(c => c.command))).filter(c => /login/.test(c));
      assert.deepEqual(logins, ['stats_login', 'admin_login', 'stats_login', 'stats_login']);

      /* "Вийти" ends the accounts session and returns to the welcome. */
      await page.click('.admTabs [data-admtab="acc"]');
      await page.click('[data-adm="out"]');
      await page.waitForSelector('.admWel');
      assert.equal((await page.evaluate(() => __fake.callsOf('admin_logout'))).length, 1);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('no part opens: the texts joined on the welcome; why a part is closed, by its error', async () => {
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { results: { stats_login: { error: 'Немає зв\'язку з сервером' }, admin_login: { error: 'Бан' } } }
    });
    const { page } = p;
    try {
      await openAdmin(page);
      await signIn(page);
      await until(async () => !(await page.$eval('[data-adm="in"]', b => b.disabled)), 'button back');
      assert.equal(await page.textContent('.admErr'), 'Аналітика: Немає зв\'язку з сервером • Акаунти: Бан');
      assert.equal(await page.textContent('[data-adm="in"]'), 'Увійти');
      const why = await page.evaluate(() => {
        const { ADM, admWhy } = __fake.hooks.api;
        const rows = [['acc', 'Сервер ще не оновлено до версії з адмін-панеллю'], ['acc', 'HTTP 404'], ['stats', '404'],
          ['stats', 'Немає доступу'], ['acc', 'Бан'], ['stats', '']];
        return rows.map(([part, err]) => {
          ADM.accErr = ADM.statsErr = err;
          return admWhy(part);
        });
      });
      assert.deepEqual(why, [
        'На сервері ще стара версія DALVO Auth. Нова вже завантажена — вона запрацює після перезапуску Velocity.',
        'На сервері ще стара версія DALVO Auth. Нова вже завантажена — вона запрацює після перезапуску Velocity.',
        'Сервер сайту ще не оновлено до версії з аналітикою.',
        `Цей акаунт не має доступу. Увійди в лаунчер акаунтом Microsoft ${OWNER}.`,
        'Бан',
        'Не вдалося увійти.'
      ]);
    } finally {
      await p.close();
    }
  });

  it('the statistics view: tiles, bars, versions and players; outside texts as text; a failure in place', async () => {
    const now = Date.now();
    const stats = {
      installs: 12345, today: 7, active7: 40, active30: null, new7: 3, games: 1000000,
      days: [{ day: '2026-12-01', active: 10, games: 4 }, { day: '2026-12-02', active: 0, games: 0 }, { day: '2026-12-03', active: 5, games: 1 }],
      versions: [{ version: HOSTILE, n: 2000 }],
      dalvoPlayers7: 2,
      dalvo: [{ nick: HOSTILE, joins: 3, lastSeen: new Date(now - 10 * 1000).toISOString() },
        { nick: 'Alex', joins: 1, lastSeen: new Date(now - 3 * 86400 * 1000).toISOString() }]
    };
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { results: { stats_login: { value: null }, admin_login: { value: 'Boss' }, stats_get: { value: stats } } }
    });
    const { page } = p;
    try {
      await openAdmin(page);
      await signIn(page);
      await page.waitForSelector('.admTiles');
      const nb = s => s.replace(/\s/g, ' ');
      const tiles = await page.$$eval('.admTile', els => els.map(e => [...e.children].map(c => c.textContent)));
      assert.deepEqual(tiles.map(t => t.map(nb)), [
        ['Встановлень', '12 345', 'усього'], ['Сьогодні', '7', 'активних'], ['За 7 днів', '40', 'активних'],
        ['За 30 днів', '0', 'активних'], ['Нових', '3', 'за 7 днів'], ['Ігор запущено', '1 000 000', 'усього']]);
      const bars = await page.$$eval('.admBars > i', els => els.map(e => [e.firstChild.style.height, e.lastChild.textContent, e.title]));
      assert.deepEqual(bars, [['100%', '1.12', '1.12 • активних: 10 • ігор: 4'], ['2%', '2.12', '2.12 • активних: 0 • ігор: 0'],
        ['50%', '3.12', '3.12 • активних: 5 • ігор: 1']]);
      assert.equal(await page.textContent('.admVers .admLine span'), HOSTILE);
      assert.equal(nb(await page.textContent('.admVers .admLine b')), '2 000');
      assert.equal(await page.textContent('.admP7'), '2 гравці за 7 днів');
      const players = await page.$$eval('.admPl .admLine', els => els.map(e => [e.firstChild.textContent, e.lastChild.textContent]));
      assert.deepEqual(players, [[HOSTILE, '3 вх. • 1 хв тому'], ['Alex', '1 вх. • 3 дн. тому']]);
      assert.equal(await page.$$eval('.admPl [data-noi18n], .admVers [data-noi18n]', els => els.length), 3);

      /* Empty lists, then a failure shown in place. */
      await page.evaluate(() => __fake.set('stats_get', { value: {} }));
      await page.click('.admTabs [data-admtab="acc"]');
      await page.click('.admTabs [data-admtab="stats"]');
      await until(async () => (await page.textContent('.admStats')).includes('Ще нікого'), 'empty statistics');
      assert.equal(await page.textContent('.admPl'), 'Поки ніхто не заходив');
      await page.evaluate(h => __fake.set('stats_get', { error: h }), HOSTILE);
      await page.click('.admTabs [data-admtab="acc"]');
      await page.click('.admTabs [data-admtab="stats"]');
      await until(async () => (await page.textContent('.admStats')) === HOSTILE, 'error text');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('typing a nickname sends one search 300 ms after the last key; rows, tags, dates; an ended session closes the part', async () => {
    const created = 1700000000;
    const p = await openWith(suite, account('microsoft', OWNER), {
      clock: true,
      config: { results: {
        stats_login: { error: '404' }, admin_login: { value: 'Boss' },
        admin_accounts: { value: { accounts: [
          { name: HOSTILE, created, password: true, email: true, mfa: true, devices: 2 },
          { name: 'Reserved', created: created * 1000, password: false, email: false, mfa: false, devices: 0 }] } }
      } }
    });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await openAdmin(page);
      /* On the stopped page clock a press goes to the button itself: a pointer's down and up can land on
         two drawings of it while the answers of the timers the clock ran redraw the page. */
      await signIn(page);
      await page.waitForSelector('.admQ');
      for (const ch of 'Stev') {
        await page.type('.admQ', ch);
        await page.clock.runFor(100);
      }
      assert.equal((await page.evaluate(() => __fake.callsOf('admin_accounts'))).length, 0);
      await page.clock.runFor(250);
      await until(() => page.$('.admAcc'), 'results');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('admin_accounts')), [{ query: 'Stev' }]);
      const rows = await page.$$eval('.admAcc', els => els.map(e => ({
        name: e.querySelector('.admWho b').textContent,
        since: e.querySelector('.admWho small').textContent,
        tags: [...e.querySelectorAll('.admTag')].map(t => t.textContent + (t.className.split(' ')[1] || '')),
        acts: [...e.querySelectorAll('[data-act]')].map(b => b.dataset.act)
      })));
      assert.equal(rows[0].name, HOSTILE);
      assert.equal(rows[0].since, rows[1].since, 'seconds and milliseconds give the same date');
      assert.match(rows[0].since, /^з \d/);
      assert.deepEqual(rows[0].tags, ['пароль', 'пошта ✓t-b', '2FAt-a', 'пристроїв: 2']);
      assert.deepEqual(rows[1].tags, ['лише зарезервованоt-y']);
      assert.deepEqual(rows[0].acts, ['disable-2fa', 'temp-password', 'send-reset', 'delete']);
      assert.deepEqual(rows[1].acts, ['delete']);

      /* The kept search text is searched at once when the row is drawn again. */
      await page.evaluate(() => __fake.set('admin_accounts', { value: { accounts: [] } }));
      await page.click('.admTabs [data-admtab="stats"]');
      await page.click('.admTabs [data-admtab="acc"]');
      await until(async () => (await page.textContent('.admRes')) === 'Нікого не знайшли.', 'kept search');
      assert.equal(await page.inputValue('.admQ'), 'Stev');

      /* An ended session: the text in place, then the closed card 1.5 s later. */
      const ended = 'Сесія адміністратора закінчилась — увійди ще раз';
      await page.evaluate(t => __fake.set('admin_accounts', { error: t }), ended);
      await page.type('.admQ', 'e');
      await page.clock.runFor(300);
      await until(async () => (await page.textContent('.admRes')) === ended, 'session text');
      await page.clock.runFor(1500);
      await until(() => page.$('.admClosed'), 'closed accounts part');
      assert.equal(await page.textContent('.admClosed b'), 'Акаунти DALVO Auth поки недоступні');
      assert.equal(await page.textContent('.admWhy'), ended);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a deletion with a wrong name stays open with the service\'s text; the temporary password card copies', async () => {
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { results: {
        stats_login: { value: null }, admin_login: { value: 'Boss' }, stats_get: { value: {} },
        admin_accounts: { value: { accounts: [{ name: HOSTILE, created: 1, password: true, email: false, mfa: false, devices: 0 }] } },
        admin_action: { error: 'Нік не збігається' }
      } }
    });
    const { page } = p;
    try {
      await page.evaluate(() => {
        navigator.clipboard.writeText = t => {
          window.__clip = t;
          return Promise.resolve();
        };
      });
      await openAdmin(page);
      await signIn(page);
      await page.waitForSelector('.admTabs');
      await page.click('.admTabs [data-admtab="acc"]');
      await page.fill('.admQ', 'x');
      await until(() => page.$('.admAcc'), 'results');

      await page.click('.admAcc [data-act="delete"]');
      assert.equal(await page.textContent('#modal h2'), `Видалити акаунт ${HOSTILE}?`);
      assert.equal(await page.textContent('#modal .admConf span'), `Щоб підтвердити, введи нік: ${HOSTILE}`);
      assert.equal(await page.getAttribute('#modal .admConfIn', 'autocomplete'), 'off');
      await page.fill('#modal .admConfIn', '  wrong  ');
      await page.click('#modal [data-adm="go"]');
      await until(async () => (await page.textContent('#modal .mErr').catch(() => '')) === 'Нік не збігається', 'error line');
      /* The error line stands above the buttons, and only one of it. */
      assert.deepEqual(await page.$$eval('#modal > *', els => els.map(e => e.className).filter(c => /mErr|mBtns/.test(c))), ['mErr', 'mBtns']);
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), true);
      assert.equal(await page.$eval('#modal [data-adm="go"]', b => b.disabled), false);
      assert.deepEqual((await page.evaluate(() => __fake.callsOf('admin_action'))).pop(), { action: 'delete', name: HOSTILE, confirm: 'wrong' });

      await page.evaluate(() => __fake.set('admin_action', { value: { ok: true } }));
      await page.click('#modal [data-adm="go"]');
      /* One look-up each: a toast closes itself after a few seconds of real time. */
      assert.deepEqual(await until(async () => (await toastTexts(page)).find(t => t[0] === 'Акаунт видалено'), 'deleted toast'),
        ['Акаунт видалено', HOSTILE]);
      const searches = (await page.evaluate(() => __fake.callsOf('admin_accounts'))).length;
      assert.ok(searches >= 2, 'the search ran again');

      /* The temporary password: shown once, copied, no confirm name. */
      await page.evaluate(() => __fake.set('admin_action', { value: { password: 'Tmp-<b>1</b>' } }));
      await until(() => page.$('.admAcc [data-act="temp-password"]'), 'row again');
      await page.click('.admAcc [data-act="temp-password"]');
      assert.equal(await page.textContent('#modal h2'), `Видати тимчасовий пароль для ${HOSTILE}?`);
      assert.equal(await page.$('#modal .admConfIn'), null);
      await page.click('#modal [data-adm="go"]');
      await page.waitForSelector('#modal .admPw');
      assert.deepEqual((await page.evaluate(() => __fake.callsOf('admin_action'))).pop(), { action: 'temp-password', name: HOSTILE, confirm: null });
      assert.equal(await page.textContent('#modal h2'), `Тимчасовий пароль для ${HOSTILE}`);
      assert.equal(await page.textContent('#modal .admPw code'), 'Tmp-<b>1</b>');
      await page.click('#modal [data-adm="copy"]');
      assert.deepEqual(await until(async () => (await toastTexts(page)).find(t => t[0] === 'Скопійовано'), 'copied toast'),
        ['Скопійовано', 'Пароль у буфері обміну']);
      assert.equal(await page.evaluate(() => window.__clip), 'Tmp-<b>1</b>');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a late answer of an action leaves another dialog that took its place alone', async () => {
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { results: {
        stats_login: { value: null }, admin_login: { value: 'Boss' }, stats_get: { value: {} },
        admin_accounts: { value: { accounts: [{ name: 'Steve', created: 1, password: true, email: true, mfa: false, devices: 0 }] } },
        admin_action: { hold: true }
      } }
    });
    const { page } = p;
    try {
      await openAdmin(page);
      await signIn(page);
      await page.waitForSelector('.admTabs');
      await page.click('.admTabs [data-admtab="acc"]');
      await page.fill('.admQ', 'x');
      await until(() => page.$('.admAcc'), 'results');
      const asked = () => page.evaluate(() => __fake.held.findIndex(h => h.command === 'admin_action' && !h.done));
      for (const answer of [{ error: 'Сервер не відповів' }, { value: { ok: true } }]) {
        await page.click('.admAcc [data-act="send-reset"]');
        await page.click('#modal [data-adm="go"]');
        await until(async () => (await asked()) >= 0, 'action asked');
        /* The owner closes the question and opens the feedback form; then the answer comes. */
        await lateAnswerLeavesFeedback(page, asked, answer);
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('in English the page\'s words translate while names stay as written', async () => {
    const p = await openWith(suite, account('microsoft', OWNER), {
      config: { settings: { language: 'en' }, results: {
        stats_login: { value: null }, admin_login: { value: 'Друзі' }, stats_get: { value: {} },
        admin_accounts: { value: { accounts: [{ name: 'Друзі', created: 1, password: true }] } } } }
    });
    const { page } = p;
    try {
      await openAdmin(page);
      await until(async () => (await page.textContent('.admWel b')) === 'Owner sign-in', 'English welcome');
      await signIn(page);
      await page.waitForSelector('.admTabs');
      await page.click('.admTabs [data-admtab="acc"]');
      await page.fill('.admQ', 'x');
      await until(() => page.$('.admAcc'), 'results');
      assert.equal(await page.textContent('.admAcc .admWho b'), 'Друзі');
      assert.equal(await page.textContent('.admName'), 'Друзі');
      await page.click('.admAcc [data-act="delete"]');
      await until(async () => (await page.textContent('#modal h2')) === 'Delete account Друзі?', 'English question');
    } finally {
      await p.close();
    }
  });
});
