/* The profile page and the maker-account link: header, tiles and rows from the instances, the linked-account
   chip, the settings block, the link dialog with its second factor, unlinking, and the notices of the
   login confirmations. Outside texts (names, error texts) stay text. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, lateAnswerLeavesFeedback } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const toastTexts = page =>
  page.$$eval('#toasts .toast:not(.out)', els => els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '']));
const accStore = acc => ({ value: acc ? { active: acc.id, accounts: [acc] } : { active: null, accounts: [] } });

/* Opens the page with an active account and instances. Until the account and instance pages are part of
   the page, the test stands in for them through the hook lists and the test seam. */
async function openWith(suite, { acc = null, inst = [], results = {}, settings = {}, clock = false } = {}) {
  const p = await suite.open({
    clock,
    config: { settings, results: Object.assign({ accounts_list: accStore(acc), instances_list: { value: inst } }, results) }
  });
  await p.page.evaluate(async ([a, list]) => {
    const h = __fake.hooks;
    if (!h.hooks.has('activeAcc')) h.hooks.register('activeAcc', () => a);
    if (h.hooks.has('loadInstances')) await h.hooks.ask('loadInstances', null);
    else h.api.setInstances(list);
  }, [acc, inst]);
  await until(() => p.page.evaluate(n => {
    const a = __fake.hooks.hooks.ask('activeAcc', null);
    return (a ? a.name : null) === n;
  }, acc ? acc.name : null), 'active account');
  return p;
}
const showProfile = page => page.evaluate(() => __fake.hooks.go('profile'));
const tiles = page => page.$$eval('#page-profile .pTile', els => els.map(e => [
  e.querySelector('.pTT').textContent, e.querySelector('.pTV').textContent, e.querySelector('.pTS').textContent,
  e.querySelector('.pTV').classList.contains('long')
]));
const openBlock = async page => {
  await until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
  await page.evaluate(() => __fake.hooks.go('settings'));
  await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
};
const blockNames = page => page.$$eval('.dvRow .dvName', els => els.map(e => e.textContent));

describe('profile page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('header, tiles and "Де ти граєш" come from the instances; names stay text', async () => {
    const now = Math.floor(Date.now() / 1000);
    const inst = [
      { id: 'v', name: 'Vanilla', loader: 'vanilla', version: '1.21.4', played_secs: 1500, last_played: now - 7300 },
      { id: 'f', name: HOSTILE, loader: 'fabric', version: '1.21.1', played_secs: 7200, last_played: now - 3 * 86400 },
      { id: 'n', name: 'New', loader: 'forge', version: '1.20.1', played_secs: 0, last_played: 0 }
    ];
    const p = await openWith(suite, { acc: { id: 'a1', kind: 'microsoft', name: 'Player', uuid: 'u1' }, inst });
    const { page } = p;
    try {
      await showProfile(page);
      await until(() => page.$('#page-profile .pTile'), 'tiles');
      await until(async () => (await page.textContent('#profName')) === 'Player', 'name');
      assert.match(await page.textContent('#page-profile .pSince'), /^У Dalvo Launcher з 1[45] листопада 2023/);
      assert.equal(await page.isVisible('#page-profile .profLic'), true);
      assert.deepEqual(await tiles(page), [
        ['Усього в грі', '2,4 год', 'на цьому комп’ютері', false],
        ['Збірок', '3', '2 з модами', false],
        ['Улюблена збірка', HOSTILE, '2,0 год', true],
        ['Останній раз грав', '2 год тому', 'Vanilla', true]
      ]);
      const rows = await page.$$eval('#page-profile .pRow', els => els.map(e => [
        e.querySelector('.pRN').textContent, e.querySelector('.pRT').textContent, e.querySelector('.pBar i').style.width
      ]));
      assert.deepEqual(rows, [[HOSTILE, '2,0 год', '100%'], ['Vanilla', '25 хв', '20.83%']]);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.click('#page-profile .pSkin');
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Скоро'), 'soon toast');
      await page.click('#page-profile [data-go="settings"]');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'settings');
    } finally {
      await p.close();
    }
  });

  it('without an account, instances or first start: guest, zeros and the invitation', async () => {
    const now = Math.floor(Date.now() / 1000);
    for (const [inst, want, invite] of [
      [[], [['Усього в грі', '0 хв', 'на цьому комп’ютері'], ['Збірок', '0', '0 з модами'], ['Улюблена збірка', '—', 'ще не грав'], ['Останній раз грав', '—', '']], true],
      [[{ id: 'x', name: 'Just made', loader: 'vanilla', played_secs: 0, last_played: now - 86400 - 60 }],
        [['Усього в грі', '0 хв', 'на цьому комп’ютері'], ['Збірок', '1', '0 з модами'], ['Улюблена збірка', '—', 'ще не грав'], ['Останній раз грав', 'учора', 'Just made']], true]
    ]) {
      const p = await openWith(suite, { inst, settings: { first_run: 0 } });
      const { page } = p;
      try {
        await showProfile(page);
        await until(() => page.$('#page-profile .pTile'), 'tiles');
        assert.equal(await page.textContent('#profName'), 'Гість');
        assert.equal(await page.textContent('#page-profile .pSince'), '');
        assert.equal(await page.isVisible('#page-profile .profLic'), false);
        assert.deepEqual((await tiles(page)).map(t => t.slice(0, 3)), want);
        assert.equal(!!(await page.$('#page-profile .pNone')), invite);
        assert.equal(await page.isVisible('#page-profile .profDv'), false);
      } finally {
        await p.close();
      }
    }
  });

  it('the linked-account chip shows only for a linked name equal ignoring case; a failed read hides it', async () => {
    const cases = [
      ['player', { value: [{ name: 'Player' }] }, true],
      ['Other', { value: [{ name: 'Player' }] }, false],
      ['player', { error: 'Немає зв\'язку з DALVO Auth' }, false],
      ['player', { value: { name: 'player' } }, false]
    ];
    for (const [name, links, shown] of cases) {
      const p = await openWith(suite, { acc: { id: 'a', kind: 'offline', name, uuid: 'u' }, results: { dalvo_links: links } });
      const { page } = p;
      try {
        await showProfile(page);
        await until(() => page.evaluate(() => __fake.hooks.api.dalvo() !== null), 'links read');
        await until(async () => (await page.isVisible('#page-profile .profDv')) === shown, `chip ${shown} for ${name}`);
        assert.equal(await page.isVisible('#page-profile .profLic'), false);
        await showProfile(page);
        await until(() => page.$('#page-profile .pTile'), 'redrawn');
        assert.equal((await page.evaluate(() => __fake.callsOf('dalvo_links'))).length, 1, 'read once');
      } finally {
        await p.close();
      }
    }
  });
});

describe('maker-account link', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the settings block waits for the names, then lists them as text with the game host in bold', async () => {
    const p = await openWith(suite, { results: { dalvo_links: { delay: 600, value: [{ name: HOSTILE }, { name: 'Bob' }] } } });
    const { page } = p;
    try {
      await openBlock(page);
      await until(() => page.$('.dvRow, .dvWait'), 'block');
      /* Read in one step: the answer may replace the waiting line between two look-ups. */
      const waiting = await page.evaluate(() => { const w = document.querySelector('.dvWait'); return w ? w.textContent : null; });
      if (waiting !== null) assert.equal(waiting, 'Перевіряю…');
      await until(async () => (await blockNames(page)).length === 2, 'rows');
      assert.deepEqual(await blockNames(page), [HOSTILE, 'Bob']);
      assert.equal(await page.textContent('.dvHint b'), 'mc.dalvo.example');
      assert.equal(await page.textContent('.dvAdd'), '+ Ще один Dalvo-акаунт');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await p.close();
    }
    const q = await openWith(suite, { results: { dalvo_links: { error: 'Немає зв\'язку з DALVO Auth' } } });
    try {
      await openBlock(q.page);
      await until(() => q.page.$('.dvAdd'), 'empty block');
      assert.equal(await q.page.textContent('.dvAdd'), 'Під’єднати Dalvo-акаунт');
      assert.deepEqual(await blockNames(q.page), []);
    } finally {
      await q.close();
    }
  });

  it('linking with a second factor keeps name and password, sends the code, and stores the service\'s spelling', async () => {
    const acc = { id: 'a1', kind: 'elyby', name: 'player', uuid: 'u1' };
    const p = await openWith(suite, { acc, results: { dalvo_links: { value: [{ name: 'Player' }, { name: 'alt' }] }, dalvo_link: { value: { result: 'MFA' } } } });
    const { page } = p;
    try {
      await openBlock(page);
      await until(async () => (await blockNames(page)).length === 2, 'rows');
      await page.click('.dvAdd');
      await page.waitForSelector('#modal .dvForm');
      assert.equal(await page.inputValue('#modal input[name="name"]'), 'player');
      await until(() => page.evaluate(() => document.activeElement && document.activeElement.name === 'password'), 'password focused');
      assert.equal(await page.isVisible('#modal .dvCode'), false);
      await page.fill('#modal input[name="password"]', ' pw with spaces ');
      await page.press('#modal input[name="password"]', 'Enter');
      await until(() => page.isVisible('#modal .dvCode'), 'code step');
      assert.equal(await page.textContent('#modal .mErr'), 'На акаунті ввімкнено 2FA — введи код.');
      assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.name), 'code');
      assert.equal(await page.getAttribute('#modal input[name="code"]', 'autocomplete'), 'one-time-code');
      assert.equal(await page.getAttribute('#modal input[name="code"]', 'maxlength'), '14');
      assert.equal(await page.isDisabled('#modal .dvGo'), false);
      await page.evaluate(() => __fake.set('dalvo_link', { value: { name: 'Player' } }));
      await page.fill('#modal input[name="code"]', '123 456');
      await page.click('#modal .dvGo');
      await until(() => page.evaluate(() => !document.querySelector('#veil').classList.contains('on')), 'closed');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('dalvo_link')), [
        { name: 'player', password: ' pw with spaces ', code: null },
        { name: 'player', password: ' pw with spaces ', code: '123 456' }
      ]);
      /* One look-up: the toast closes itself after a few seconds. */
      const linked = await until(async () => (await toastTexts(page)).find(t => t[0] === 'Dalvo-акаунт під’єднано'), 'toast');
      assert.equal(linked[1], 'Player • вхід на сервер тепер автоматичний');
      assert.deepEqual(await page.evaluate(() => __fake.hooks.api.dalvo()), [{ name: 'alt' }, { name: 'Player' }]);
      await until(async () => (await blockNames(page)).join() === 'alt,Player', 'redrawn block');
      await showProfile(page);
      await until(() => page.isVisible('#page-profile .profDv'), 'chip');
    } finally {
      await p.close();
    }
  });

  it('a failed link shows the command\'s text in the dialog and lets the player try again', async () => {
    for (const err of ['Немає зв\'язку з DALVO Auth', 'Сервер ще не оновлено — спробуй трохи пізніше', '<b>Невірний</b> пароль']) {
      const p = await openWith(suite, { clock: true, results: { dalvo_links: { value: [] }, dalvo_link: { delay: 200, error: err } } });
      const { page } = p;
      try {
        await page.clock.pauseAt(new Date(Date.now() + 60000));
        await openBlock(page);
        /* The press goes to the button itself (the page clock stopped, see the admin tests). */
        await page.dispatchEvent('.dvAdd', 'click');
        await page.waitForSelector('#modal .dvForm');
        await page.clock.runFor(100);
        await until(() => page.evaluate(() => document.activeElement && document.activeElement.name === 'name'), 'name focused');
        assert.equal(await page.getAttribute('#modal input[name="name"]', 'maxlength'), '16');
        await page.fill('#modal input[name="name"]', 'Bob');
        await page.fill('#modal input[name="password"]', 'secret');
        await page.click('#modal .dvGo');
        assert.equal(await page.isDisabled('#modal .dvGo'), true);
        await page.clock.runFor(300);
        await until(() => page.isVisible('#modal .mErr'), 'error line');
        assert.equal(await page.textContent('#modal .mErr'), err);
        assert.equal(await page.$('#modal .mErr b'), null);
        assert.equal(await page.isDisabled('#modal .dvGo'), false);
        assert.deepEqual(await page.evaluate(() => __fake.hooks.api.dalvo()), []);
      } finally {
        await p.close();
      }
    }
  });

  it('a late answer of the link dialog leaves another dialog that took its place alone', async () => {
    const p = await openWith(suite, { results: { dalvo_links: { value: [] }, dalvo_link: { hold: true } } });
    const { page } = p;
    try {
      await openBlock(page);
      for (const answer of [{ error: 'Немає зв\'язку з DALVO Auth' }, { value: { name: 'Bob' } }]) {
        await page.click('.dvAdd');
        await page.waitForSelector('#modal .dvForm');
        await page.fill('#modal input[name="name"]', 'Bob');
        await page.fill('#modal input[name="password"]', 'secret');
        await page.click('#modal .dvGo');
        const asked = () => page.evaluate(() => __fake.held.findIndex(h => h.command === 'dalvo_link' && !h.done));
        await until(async () => (await asked()) >= 0, 'link asked');
        /* The player closes the dialog and opens the feedback form; then the answer comes. */
        await lateAnswerLeavesFeedback(page, asked, answer);
      }
      /* The link itself still counts. */
      assert.deepEqual(await page.evaluate(() => __fake.hooks.api.dalvo()), [{ name: 'Bob' }]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('unlinking asks, drops every spelling of the name ignoring case, and a failure changes nothing of that', async () => {
    for (const unlink of [{ value: null }, { error: 'Немає зв\'язку з DALVO Auth' }]) {
      const p = await openWith(suite, { results: { dalvo_links: { value: [{ name: 'Player' }, { name: 'alt' }, { name: ' PLAYER ' }] }, dalvo_unlink: unlink } });
      const { page } = p;
      try {
        await openBlock(page);
        await until(async () => (await blockNames(page)).length === 3, 'rows');
        await page.click('[data-dv-unlink="0"]');
        await page.waitForSelector('#modal .dvYes');
        assert.equal(await page.textContent('#modal h2'), 'Від’єднати Player?');
        await page.click('#modal [data-x]');
        assert.deepEqual(await page.evaluate(() => __fake.callsOf('dalvo_unlink')), []);
        await page.click('[data-dv-unlink="0"]');
        await page.click('#modal .dvYes');
        await until(async () => (await blockNames(page)).join() === 'alt', 'one left');
        assert.deepEqual(await page.evaluate(() => __fake.callsOf('dalvo_unlink')), [{ name: 'Player' }]);
        assert.deepEqual(await page.evaluate(() => __fake.hooks.api.dalvo()), [{ name: 'alt' }]);
        await until(async () => (await toastTexts(page)).some(t => t[0] === 'Dalvo-акаунт від’єднано' && t[1] === 'Player'), 'toast');
        assert.equal(await page.textContent('.dvAdd'), '+ Ще один Dalvo-акаунт');
      } finally {
        await p.close();
      }
    }
  });

  it('login confirmations: verified, unlinked and offline toast; unlinked makes the names unknown again', async () => {
    const p = await openWith(suite, { results: { dalvo_links: { value: [{ name: 'Player' }] } } });
    const { page } = p;
    try {
      await openBlock(page);
      await until(async () => (await blockNames(page)).length === 1, 'rows');
      const table = [
        ['waiting', null],
        ['verified', ['Вхід підтверджено', 'DALVO Auth • <b>Player</b>', 'k-done']],
        ['offline', ['Не вдалося підтвердити вхід', 'Немає зв’язку — введи пароль у грі', 'k-error']],
        ['timeout', null],
        ['bogus', null],
        ['unlinked', ['Dalvo-акаунт від’єднано', 'Пароль змінено або ключ скасовано — під’єднай акаунт знову в Налаштуваннях', 'k-error']]
      ];
      await page.evaluate(() => {
        window.__added = [];
        new MutationObserver(recs => recs.forEach(r => r.addedNodes.forEach(n => {
          if (n.classList && n.classList.contains('toast')) {
            window.__added.push([n.querySelector('.tTitle').textContent, (n.querySelector('.tSub') || {}).textContent || '', n.className]);
          }
        }))).observe(document.querySelector('#toasts'), { childList: true });
      });
      for (const [state] of table) {
        await page.evaluate(s => __fake.emit('dalvo-auth', { id: 'i1', name: '<b>Player</b>', state: s }), state);
      }
      const want = table.filter(t => t[1]).map(t => t[1]);
      await until(() => page.evaluate(n => window.__added.length >= n, want.length), 'toasts');
      const added = await page.evaluate(() => window.__added);
      assert.deepEqual(added.map(a => a.slice(0, 2)), want.map(w => w.slice(0, 2)));
      want.forEach((w, i) => assert.ok(added[i][2].split(' ').includes(w[2]), w[0]));
      assert.equal(await page.evaluate(() => __fake.hooks.api.dalvo()), null);
      /* Nothing changes on screen until the block is drawn again, which reads the names again. */
      assert.deepEqual(await blockNames(page), ['Player']);
      await page.evaluate(() => __fake.set('dalvo_links', { value: [] }));
      await page.evaluate(() => __fake.hooks.go('settings'));
      await until(async () => (await page.evaluate(() => __fake.callsOf('dalvo_links'))).length === 2, 'read again');
      await until(async () => (await blockNames(page)).length === 0, 'empty block');
    } finally {
      await p.close();
    }
  });
});
