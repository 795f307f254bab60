/* Accounts in the page: the account button and menu per kind, switching and removing, the settings
   rows, the three sign-in dialogs (offline, Ely.by, Microsoft), closing the sheet by every path, stale
   Microsoft answers, heads (one skin look-up per name, Ely.by pictures), outside texts kept as text,
   no secret left behind, and the Play guard. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwn=1">';
/* Settles the oldest unsettled held call of a command (the fake host's {hold: true}). */
const RELEASE = `window.release = (cmd, r) => __fake.release(__fake.held.findIndex(h => h.command === cmd && !h.done), r);`;
const acc = (id, kind, name) => ({ id, kind, name, uuid: id.padEnd(32, '0') });
const OFF = acc('o1', 'offline', 'Steve_UA');
const MS = acc('m1', 'microsoft', 'Notch');
const ELY = acc('e1', 'elyby', 'ElyGuy');
const ODD = acc('x1', 'mojang-ish', 'Oddy');
const store = (active, ...accounts) => ({ active, accounts });

/* A 64×64 PNG: the face square (8,8)-(16,16) in one colour, the hat square transparent, the rest grey. */
function skinPng([r, g, b]) {
  const w = 64;
  const raw = Buffer.alloc((w * 4 + 1) * w);
  for (let y = 0; y < w; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 4 + 1) + 1 + x * 4;
      const face = x >= 8 && x < 16 && y >= 8 && y < 16;
      const hat = x >= 40 && x < 48 && y >= 8 && y < 16;
      const c = face ? [r, g, b, 255] : hat ? [0, 0, 0, 0] : [90, 90, 90, 255];
      c.forEach((v, i) => { raw[o + i] = v; });
    }
  }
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
  ihdr.writeUInt32BE(w, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const MAGENTA = [255, 0, 255];
const CYAN = [0, 255, 255];

/* Every toast the page has shown, newest last, [title, line, is an error] (kept by the harness: a toast
   closes itself after a few seconds, which a loaded machine can spend before the test looks). */
const toasts = page => page.evaluate(() => (window.__toastCards || []).map(e =>
  [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '', e.className.includes('k-error')]));
const modalShown = page => page.evaluate(() => document.querySelector('#veil').classList.contains('on'));
const modalText = page => page.evaluate(() => document.querySelector('#modal').textContent);
const callsOf = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);
const started = (page, what = 'the account list') =>
  until(() => page.evaluate(() => __fake.calls.some(c => c.command === 'accounts_list') && !!__fake.hooks), what);
/* The top-bar button's two lines. */
const button = page => page.evaluate(() => [document.querySelector('#acct .acName').textContent, document.querySelector('#acct .acKind').textContent]);
/* The face colour at the middle of a head canvas (null when nothing was drawn). */
const headColour = (page, sel) => page.$eval(sel, c => {
  const d = c.getContext('2d').getImageData(4, 4, 1, 1).data;
  return d[3] ? [d[0], d[1], d[2]] : null;
});
const openSheetOpt = async (page, opt) => {
  await page.evaluate(() => __fake.hooks.hooks.call('accountSheet'));
  await page.click(`.accSheet [data-opt="${opt}"]`);
};
/* No secret typed into a form is left in the page, its fields or its storage. */
async function noSecrets(page, secrets) {
  const left = await page.evaluate(list => {
    const values = Array.from(document.querySelectorAll('input, textarea')).map(i => i.value);
    const html = document.documentElement.outerHTML;
    const stored = [localStorage, sessionStorage].flatMap(s => Object.keys(s).map(k => k + '=' + s.getItem(k)));
    return list.filter(x => values.some(v => v.includes(x)) || html.includes(x) || stored.some(v => v.includes(x)));
  }, secrets);
  assert.deepEqual(left, []);
}

describe('accounts in the page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const open = opts => suite.open(Object.assign({}, opts, { init: RELEASE }));

  it('views per kind, the menu, switching and removing, and the guest look', async () => {
    const p = await open({ config: { results: {
      accounts_list: { value: store('o1', OFF, MS, ELY, ODD) },
      fetch_skin: { value: null }
    } } });
    const { page } = p;
    try {
      await started(page);
      await until(async () => (await button(page))[0] === 'Steve_UA', 'the active account');
      assert.deepEqual(await button(page), ['Steve_UA', '● Офлайн']);

      await page.click('#acct');
      assert.equal(await page.getAttribute('#acct', 'aria-expanded'), 'true');
      const menu = await page.evaluate(() => ({
        head: [document.querySelector('#menu .mWho b').textContent, document.querySelector('#menu .kChip').textContent,
          document.querySelector('#menu .kChip').className],
        others: Array.from(document.querySelectorAll('#menu .mAcc')).map(b => [b.querySelector('.mN').textContent, b.querySelector('small').textContent]),
        items: Array.from(document.querySelectorAll('#menu .mi:not(.mAcc)')).map(b => b.textContent.trim())
      }));
      assert.deepEqual(menu.head, ['Steve_UA', 'Офлайн', 'kChip k-offline']);
      /* An unknown kind takes the offline labels. */
      assert.deepEqual(menu.others, [['Notch', 'ліцензія'], ['ElyGuy', 'ely.by'], ['Oddy', 'офлайн']]);
      assert.deepEqual(menu.items, ['+ Додати акаунт', 'Мій профіль', 'Налаштування', 'Вийти з акаунта Steve_UA']);
      /* A click outside closes it. */
      await page.click('#ttl');
      assert.equal(await page.isHidden('#menu'), true);

      /* Switch. */
      await page.evaluate(m => __fake.set('account_set_active', { value: m }), store('m1', OFF, MS, ELY, ODD));
      await page.click('#acct');
      await page.click('#menu .mAcc >> text=Notch');
      assert.equal(await page.isHidden('#menu'), true);
      await until(async () => (await button(page))[0] === 'Notch', 'switched');
      assert.deepEqual(await button(page), ['Notch', '● Ліцензія Microsoft']);
      assert.deepEqual(await callsOf(page, 'account_set_active'), [{ id: 'm1' }]);
      assert.deepEqual((await toasts(page)).at(-1), ['Акаунт змінено', 'Notch', false]);

      /* The sign-out question per kind; "Скасувати" removes nothing. */
      const kinds = [
        ['m1', 'Notch', 'Щоб повернутися, доведеться знову увійти через Microsoft.'],
        ['e1', 'ElyGuy', 'Щоб грати з ним знову, треба буде увійти ще раз.'],
        ['x1', 'Oddy', 'Офлайн-нік можна буде додати знову будь-коли.'],
        ['o1', 'Steve_UA', 'Офлайн-нік можна буде додати знову будь-коли.']
      ];
      for (const [id, name, text] of kinds) {
        await page.evaluate(s => __fake.set('account_set_active', { value: s }), store(id, OFF, MS, ELY, ODD));
        if ((await button(page))[0] !== name) {
          await page.click('#acct');
          await page.click(`#menu .mAcc >> text=${name}`);
          await until(async () => (await button(page))[0] === name, name);
        }
        await page.click('#acct');
        await page.click('#menu .mi.danger');
        assert.equal(await page.textContent('#modal h2'), `Вийти з акаунта ${name}?`);
        assert.equal(await page.textContent('#modal p'), text);
        await page.click('#modal [data-x]');
        assert.equal(await modalShown(page), false);
      }
      assert.deepEqual(await callsOf(page, 'account_remove'), []);

      /* Removing the active account: the core's choice becomes active and every view follows. */
      await page.evaluate(s => __fake.set('account_remove', { value: s }), store('m1', MS, ELY, ODD));
      await page.click('#acct');
      await page.click('#menu .mi.danger');
      await page.click('#modal [data-acc-out]');
      await until(async () => (await button(page))[0] === 'Notch', 'next account');
      assert.deepEqual(await callsOf(page, 'account_remove'), [{ id: 'o1' }]);
      assert.deepEqual((await toasts(page)).at(-1), ['Ти вийшов з акаунта', 'Steve_UA', false]);
      assert.equal(await modalShown(page), false);

      /* A failing switch or removal leaves the view as it was, silently. */
      await page.evaluate(() => { __fake.set('account_set_active', { error: 'Акаунт не знайдено' }); });
      await page.click('#acct');
      await page.click('#menu .mAcc >> text=ElyGuy');
      await until(async () => (await callsOf(page, 'account_set_active')).length === kinds.length + 1, 'the failed switch');
      assert.deepEqual(await button(page), ['Notch', '● Ліцензія Microsoft']);
      assert.ok((await toasts(page)).every(t => !t[2]));

      /* Removing the last account gives the guest look; the button then opens the sheet. */
      await page.evaluate(() => { __fake.set('account_remove', { value: { active: null, accounts: [] } }); });
      await page.click('#acct');
      await page.click('#menu .mi.danger');
      await page.click('#modal [data-acc-out]');
      await until(async () => (await button(page))[0] === 'Увійти', 'guest');
      assert.deepEqual(await button(page), ['Увійти', 'Microsoft, Ely.by або офлайн']);
      assert.equal(await page.$('#acct.guest .acHead svg') !== null, true);
      await page.click('#acct');
      assert.equal(await page.isHidden('#menu'), true);
      assert.equal(await page.textContent('#modal h2'), 'Додати акаунт');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a failing account list leaves the guest look; the settings rows switch, remove and add', async () => {
    const p = await open({ config: { results: { accounts_list: { error: 'Не вдалося прочитати файл: accounts.json' } } } });
    const { page } = p;
    try {
      await started(page);
      assert.deepEqual(await button(page), ['Увійти', 'Microsoft, Ely.by або офлайн']);
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
      assert.equal(await page.textContent('.accNone'), 'Ще немає жодного акаунта.');
      assert.equal(await page.textContent('.accAdd'), '+ Додати акаунт');

      /* Accounts arrive (an offline one added through the sheet). */
      await page.evaluate(s => __fake.set('account_add_offline', { value: s }), store('o1', OFF, MS));
      /* The press goes to the button itself: the settings rows are drawn again when the accounts answer. */
      await page.dispatchEvent('.accAdd', 'click');
      await page.click('.accSheet [data-opt="off"]');
      await page.fill('.accForm input[name="nick"]', 'Steve_UA');
      await page.click('.accForm [type="submit"]');
      await until(async () => (await page.$$('.accRow')).length === 2, 'two rows');
      const rows = () => page.$$eval('.accRow', els => els.map(r => [r.querySelector('b').textContent, r.querySelector('small').textContent,
        (r.querySelector('.accOn, .accUse') || {}).textContent, r.querySelector('.accX').getAttribute('aria-label')]));
      assert.deepEqual(await rows(), [
        ['Steve_UA', 'Без ліцензії (офлайн)', 'Активний', 'Видалити Steve_UA'],
        ['Notch', 'Ліцензія Microsoft', 'Зробити активним', 'Видалити Notch']]);

      await page.evaluate(s => __fake.set('account_set_active', { value: s }), store('m1', OFF, MS));
      await page.click('.accRow[data-acc="m1"] .accUse');
      await until(async () => (await rows())[1][2] === 'Активний', 'made active');
      assert.deepEqual(await button(page), ['Notch', '● Ліцензія Microsoft']);

      await page.click('.accRow[data-acc="o1"] .accX');
      assert.equal(await page.textContent('#modal h2'), 'Видалити акаунт Steve_UA?');
      assert.equal(await page.textContent('#modal p'), 'Щоб грати з ним знову, треба буде увійти ще раз.');
      await page.evaluate(s => __fake.set('account_remove', { value: s }), store('m1', MS));
      await page.click('#modal [data-acc-del]');
      await until(async () => (await rows()).length === 1, 'removed');
      assert.deepEqual(await callsOf(page, 'account_remove'), [{ id: 'o1' }]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('offline: the live hint, the raw text sent, the core\'s error, success', async () => {
    const p = await open({ config: { results: { accounts_list: { value: store(null) } } } });
    const { page } = p;
    try {
      await started(page);
      await openSheetOpt(page, 'off');
      assert.equal(await page.textContent('#modal h2'), 'Офлайн-акаунт');
      await until(() => page.evaluate(() => document.activeElement && document.activeElement.name === 'nick'), 'focus');
      const hint = () => page.evaluate(() => { const l = document.querySelector('.accErr'); return l.hidden ? '' : l.textContent; });
      for (const [typed, want] of [['ab', '3–16 символів: латиниця, цифри і _'], ['', ''], ['Gamer_UA', ''], ['  ok_1  ', ''], ['Гравець', '3–16 символів: латиниця, цифри і _']]) {
        await page.fill('input[name="nick"]', typed);
        assert.equal(await hint(), want, typed);
      }
      /* The check does not block: the raw text goes to the core, whose text is shown. */
      await page.evaluate(() => __fake.set('account_add_offline', { error: 'Нік: 3–16 символів, лише латиниця, цифри і _' }));
      await page.fill('input[name="nick"]', 'ab');
      await page.press('input[name="nick"]', 'Enter');
      await until(async () => (await hint()).startsWith('Нік:'), 'the core\'s text');
      assert.deepEqual(await callsOf(page, 'account_add_offline'), [{ name: 'ab' }]);

      await page.evaluate(s => __fake.set('account_add_offline', { value: s }), store('o9', acc('o9', 'offline', 'Gamer_1')));
      await page.fill('input[name="nick"]', '  Gamer_1 ');
      await page.click('.accForm [type="submit"]');
      await until(async () => !(await modalShown(page)), 'closed');
      assert.deepEqual((await callsOf(page, 'account_add_offline'))[1], { name: '  Gamer_1 ' });
      assert.deepEqual((await toasts(page)).at(-1), ['Акаунт додано', 'Gamer_1 • офлайн', false]);
      assert.deepEqual(await button(page), ['Gamer_1', '● Офлайн']);

      /* "Назад" returns to the three options. */
      await openSheetOpt(page, 'off');
      await page.click('[data-back]');
      assert.equal(await page.$$eval('.accOpt b', els => els.map(e => e.textContent).join()), 'Microsoft,Ely.by,Офлайн');
    } finally {
      await p.close();
    }
  });

  it('Ely.by: the code step keeps the login, "Назад" forgets, failures restore the button, no secret stays', async () => {
    const PASS = 'hunter2-Secret!';
    const CODE = '918273';
    const p = await open({ config: { results: { accounts_list: { value: store(null) } } } });
    const { page } = p;
    try {
      await started(page);
      await openSheetOpt(page, 'ely');
      assert.equal(await page.textContent('#modal h2'), 'Вхід через Ely.by');
      await until(() => page.evaluate(() => document.activeElement && document.activeElement.name === 'login'), 'login focus');

      /* A failure: the text as it came, the button back. */
      await page.evaluate(() => __fake.set('account_add_elyby', { hold: true }));
      await page.fill('input[name="login"]', 'ely@mail.test');
      await page.fill('input[name="password"]', PASS);
      await page.click('[data-go-in]');
      assert.equal(await page.textContent('[data-go-in]'), 'Входимо…');
      assert.equal(await page.isDisabled('[data-go-in]'), true);
      await page.evaluate(() => release('account_add_elyby', { error: 'Неправильний логін або пароль Ely.by' }));
      await until(async () => (await page.textContent('[data-go-in]')) === 'Увійти', 'button back');
      assert.equal(await page.textContent('.accErr'), 'Неправильний логін або пароль Ely.by');
      assert.equal(await page.isDisabled('[data-go-in]'), false);

      /* needs_code: the code step with the locked fields; "Назад" forgets the password. */
      await page.evaluate(() => __fake.set('account_add_elyby', { value: { ok: false, needs_code: true, view: null } }));
      await page.click('[data-go-in]');
      await until(() => page.$('input[name="code"]'), 'code step');
      assert.deepEqual((await callsOf(page, 'account_add_elyby')).at(-1), { login: 'ely@mail.test', password: PASS, code: null });
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.accForm input')].map(i => [i.name, i.readOnly, i.value])),
        [['login', true, 'ely@mail.test'], ['password', true, PASS], ['code', false, '']]);
      await until(() => page.evaluate(() => document.activeElement && document.activeElement.name === 'code'), 'code focus');
      assert.equal(await page.getAttribute('input[name="code"]', 'maxlength'), '8');
      await page.click('[data-back]');
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.saved()), null);
      await noSecrets(page, [PASS]);
      await page.click('.accSheet [data-opt="ely"]');
      assert.equal(await page.inputValue('input[name="password"]'), '');
      assert.equal(await page.$('input[name="code"]'), null);

      /* The code step again; a wrong code keeps the step; then success. */
      await page.fill('input[name="login"]', 'ely@mail.test');
      await page.fill('input[name="password"]', PASS);
      await page.click('[data-go-in]');
      await until(() => page.$('input[name="code"]'), 'code step again');
      await page.evaluate(() => __fake.set('account_add_elyby', { error: 'Ely.by відмовив у вході (401)' }));
      await page.fill('input[name="code"]', CODE);
      await page.click('[data-go-in]');
      await until(async () => (await page.textContent('.accErr')) === 'Ely.by відмовив у вході (401)', 'code failure');
      await page.evaluate(v => __fake.set('account_add_elyby', { value: { ok: true, needs_code: false, view: v } }), store('e1', ELY));
      await page.click('[data-go-in]');
      await until(async () => !(await modalShown(page)), 'closed');
      assert.deepEqual((await callsOf(page, 'account_add_elyby')).at(-1), { login: 'ely@mail.test', password: PASS, code: CODE });
      assert.deepEqual((await toasts(page)).at(-1), ['Акаунт додано', 'ElyGuy • Ely.by', false]);
      assert.deepEqual(await button(page), ['ElyGuy', '● Акаунт Ely.by']);
      await noSecrets(page, [PASS, CODE]);

      /* Closing the sheet in the code step forgets too. */
      await page.evaluate(() => __fake.set('account_add_elyby', { value: { ok: false, needs_code: true, view: null } }));
      await openSheetOpt(page, 'ely');
      await page.fill('input[name="login"]', 'ely@mail.test');
      await page.fill('input[name="password"]', PASS);
      await page.click('[data-go-in]');
      await until(() => page.$('input[name="code"]'), 'code step 3');
      await page.fill('input[name="code"]', CODE);
      await page.keyboard.press('Escape');
      await until(async () => (await page.evaluate(() => __fake.hooks.api.accounts.saved())) === null, 'forgotten');
      await noSecrets(page, [PASS, CODE]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('Microsoft: preparing, waiting, open and copy, failure and retry, success', async () => {
    const p = await open({ config: { results: {
      accounts_list: { value: store(null) },
      ms_start: { hold: true },
      ms_finish: { hold: true },
      fetch_skin: { value: null }
    } } });
    const { page, context } = p;
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.base });
      await started(page);
      await openSheetOpt(page, 'ms');
      assert.equal(await page.textContent('#modal h2'), 'Вхід через Microsoft');
      assert.equal(await page.textContent('.accSpin span'), 'Готуємо вхід…');
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), false);

      /* A failing start: the error and the two buttons; retry prepares again. */
      await page.evaluate(() => release('ms_start', { error: 'Немає зв\'язку з Microsoft' }));
      await until(async () => (await page.textContent('#modal h2')) === 'Не вдалося увійти', 'failed');
      assert.equal(await page.textContent('.msErr'), 'Немає зв\'язку з Microsoft');
      await page.click('[data-retry]');
      assert.equal(await page.textContent('.accSpin span'), 'Готуємо вхід…');
      await page.evaluate(() => release('ms_start', { value: { user_code: 'ABCD-1234', verification_uri: 'https://www.microsoft.com/link', expires_in: 900 } }));
      await until(() => page.$('.msCode'), 'waiting');
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), true);
      assert.equal(await page.textContent('.msCode code'), 'ABCD-1234');
      assert.equal(await page.textContent('[data-open]'), 'Відкрити www.microsoft.com/link');
      assert.equal(await page.textContent('.msUri'), 'https://www.microsoft.com/link');
      assert.deepEqual(await page.$$eval('.msSteps li', els => els.map(e => e.textContent)),
        ['1. Відкрий сторінку входу Microsoft (вона вже відкривається).', '2. Введи цей код і увійди у свій акаунт.']);
      /* Opened at once, and again on the button. */
      await until(async () => (await callsOf(page, 'open_url')).length === 1, 'opened');
      await page.click('[data-open]');
      await until(async () => (await callsOf(page, 'open_url')).length === 2, 'opened again');
      assert.deepEqual(await callsOf(page, 'open_url'), [{ url: 'https://www.microsoft.com/link' }, { url: 'https://www.microsoft.com/link' }]);
      /* An opening failure says so with the address. */
      await page.evaluate(() => __fake.set('open_url', { error: 'Не вдалося відкрити посилання' }));
      await page.click('[data-open]');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося відкрити браузер'), 'open failure');
      assert.deepEqual((await toasts(page)).find(t => t[0] === 'Не вдалося відкрити браузер'),
        ['Не вдалося відкрити браузер', 'Відкрий вручну: https://www.microsoft.com/link', true]);
      /* Copy. */
      await page.click('[data-copy]');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Код скопійовано'), 'copied');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'ABCD-1234');
      assert.deepEqual((await toasts(page)).find(t => t[0] === 'Код скопійовано'), ['Код скопійовано', 'ABCD-1234', false]);

      /* A failing finish (not a cancellation) shows the Failed state. */
      await page.evaluate(() => release('ms_finish', { error: 'Час на вхід вийшов — спробуй ще раз' }));
      await until(async () => (await page.textContent('#modal h2')) === 'Не вдалося увійти', 'finish failed');
      assert.equal(await page.textContent('.msErr'), 'Час на вхід вийшов — спробуй ще раз');
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), false);

      /* Retry to success. */
      await page.click('[data-retry]');
      await page.evaluate(() => release('ms_start', { value: { user_code: 'WXYZ-9876', verification_uri: 'https://www.microsoft.com/link', expires_in: 900 } }));
      await until(() => page.$('.msCode'), 'waiting again');
      await page.evaluate(s => release('ms_finish', { value: s }), store('m1', MS));
      await until(async () => !(await modalShown(page)), 'closed');
      assert.deepEqual((await toasts(page)).at(-1), ['Ліцензію додано', 'Notch • Microsoft', false]);
      assert.deepEqual(await button(page), ['Notch', '● Ліцензія Microsoft']);
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), false);
      assert.deepEqual(await callsOf(page, 'ms_cancel'), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('Microsoft: every way of closing the sheet cancels once and shows no error', async () => {
    const paths = {
      'the ✕ button': page => page.click('.accClose'),
      '"Скасувати"': page => page.click('.mBtns [data-close]'),
      Escape: page => page.keyboard.press('Escape'),
      'the backdrop': page => page.mouse.click(5, 360),
      'another dialog': page => page.evaluate(() => __fake.hooks.modal('<h2>Інше</h2>'))
    };
    const p = await open({ config: { results: {
      accounts_list: { value: store(null) },
      ms_start: { value: { user_code: 'CODE-0001', verification_uri: 'https://www.microsoft.com/link', expires_in: 900 } },
      ms_finish: { hold: true },
      ms_cancel: { value: null }
    } } });
    const { page } = p;
    try {
      await started(page);
      let n = 0;
      for (const [what, close] of Object.entries(paths)) {
        await openSheetOpt(page, 'ms');
        await until(() => page.$('.msCode'), `waiting (${what})`);
        await close(page);
        n += 1;
        await until(async () => (await callsOf(page, 'ms_cancel')).length === n, `ms_cancel (${what})`);
        assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), false, what);
        /* The sign-in ends as cancelled: nothing is shown. */
        await page.evaluate(() => release('ms_finish', { error: 'Вхід скасовано' }));
        await page.evaluate(() => new Promise(r => setTimeout(r, 0)));
        assert.equal(await modalText(page).then(t => t.includes('Не вдалося увійти')), false, what);
        assert.ok((await toasts(page)).every(t => !t[2]), what);
        if (what === 'another dialog') assert.equal(await page.textContent('#modal h2'), 'Інше');
        else assert.equal(await modalShown(page), false, what);
        if (await modalShown(page)) await page.keyboard.press('Escape');
      }
      assert.equal((await callsOf(page, 'ms_cancel')).length, Object.keys(paths).length);
      /* Closing a sheet with no sign-in waiting sends nothing. */
      await page.evaluate(() => __fake.hooks.hooks.call('accountSheet'));
      await page.click('.accClose');
      await page.evaluate(() => __fake.hooks.hooks.call('accountSheet'));
      await page.click('.accSheet [data-opt="off"]');
      await page.keyboard.press('Escape');
      assert.equal((await callsOf(page, 'ms_cancel')).length, Object.keys(paths).length);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('Microsoft: a stale finish leaves the newer sign-in alone; a stale success still applies its store', async () => {
    const p = await open({ config: { results: {
      accounts_list: { value: store(null) },
      ms_start: { value: { user_code: 'CODE-0001', verification_uri: 'https://www.microsoft.com/link', expires_in: 900 } },
      ms_finish: { hold: true },
      ms_cancel: { value: null },
      fetch_skin: { value: null }
    } } });
    const { page } = p;
    try {
      await started(page);
      const newer = async code => {
        await page.evaluate(c => __fake.set('ms_start', { value: { user_code: c, verification_uri: 'https://www.microsoft.com/link', expires_in: 900 } }), code);
        await openSheetOpt(page, 'ms');
        await until(async () => (await page.textContent('.msCode code').catch(() => '')) === code, code);
      };
      /* A: waiting, closed; B: waiting. A's cancellation arrives late. */
      await newer('AAAA-0001');
      await page.click('.accClose');
      await newer('BBBB-0002');
      await page.evaluate(() => release('ms_finish', { error: 'Вхід скасовано' }));
      await page.evaluate(() => new Promise(r => setTimeout(r, 0)));
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), true);
      assert.equal(await page.textContent('.msCode code'), 'BBBB-0002');
      assert.equal(await modalShown(page), true);

      /* B closed, C waiting; B's late success applies its store but leaves C's dialog. */
      await page.click('.accClose');
      await newer('CCCC-0003');
      await page.evaluate(s => release('ms_finish', { value: s }), store('m1', MS));
      await until(async () => (await button(page))[0] === 'Notch', 'the stale store applied');
      assert.equal(await page.evaluate(() => __fake.hooks.api.accounts.msPending()), true);
      assert.equal(await page.textContent('.msCode code'), 'CCCC-0003');
      assert.equal(await modalShown(page), true);

      /* C's own failure still shows. */
      await page.evaluate(() => release('ms_finish', { error: 'Вхід відхилено' }));
      await until(async () => (await page.textContent('#modal h2')) === 'Не вдалося увійти', 'C failed');
      assert.equal(await page.textContent('.msErr'), 'Вхід відхилено');
      assert.equal((await callsOf(page, 'ms_cancel')).length, 2);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('outside texts stay text: names, the user code, the address and error texts', async () => {
    const evil = acc('h1', 'offline', HOSTILE);
    const p = await open({ config: { results: {
      accounts_list: { value: store('h1', evil, acc('h2', 'elyby', HOSTILE + '2')) },
      ms_start: { value: { user_code: HOSTILE, verification_uri: 'https://x.test/' + HOSTILE, expires_in: 900 } },
      ms_finish: { error: HOSTILE + ' Microsoft' },
      account_add_offline: { error: HOSTILE },
      account_set_active: { value: store('h1', evil) }
    } } });
    const { page } = p;
    try {
      await started(page);
      await until(async () => (await button(page))[0] === HOSTILE, 'the name as text');
      await page.click('#acct');
      assert.equal(await page.textContent('#menu .mWho b'), HOSTILE);
      assert.equal(await page.textContent('#menu .mAcc .mN'), HOSTILE + '2');
      await page.click('#menu .mi.danger');
      assert.equal(await page.textContent('#modal h2'), `Вийти з акаунта ${HOSTILE}?`);
      await page.click('#modal [data-x]');
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
      assert.equal(await page.textContent('.accRow b'), HOSTILE);
      await page.click('.accRow[data-acc="h2"] .accUse');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Акаунт змінено'), 'switch toast');
      assert.deepEqual((await toasts(page)).find(t => t[0] === 'Акаунт змінено'), ['Акаунт змінено', HOSTILE, false]);

      await openSheetOpt(page, 'ms');
      await until(async () => (await page.textContent('#modal h2')) === 'Не вдалося увійти', 'ms failure');
      assert.equal(await page.textContent('.msErr'), HOSTILE + ' Microsoft');
      await page.click('[data-close]');
      await openSheetOpt(page, 'off');
      await page.fill('input[name="nick"]', 'Abc');
      await page.click('.accForm [type="submit"]');
      await until(async () => (await page.textContent('.accErr')) === HOSTILE, 'offline failure');

      assert.equal(await page.evaluate(() => window.__pwn), undefined);
      assert.equal(await page.$$eval('#app img[src="x"], #modal img, #toasts img, #menu img', els => els.length), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('heads: one skin look-up per name, the cached picture drawn; Ely.by from its skin service, Steve when it fails', async () => {
    const cyan = 'data:image/png;base64,' + skinPng(CYAN).toString('base64');
    const p = await open({ config: {
      results: {
        accounts_list: { hold: true },
        account_set_active: { value: store('m2', MS, acc('m2', 'microsoft', 'Jeb'), ELY, acc('e2', 'elyby', 'Nobody'), OFF) },
        fetch_skin: { hold: true }
      },
      endpoints: { elyby_skins: suite.base + '/__ely/' }
    } });
    const { page } = p;
    const asked = [];
    try {
      await page.route(suite.base + '/__ely/**', route => {
        const url = route.request().url();
        asked.push(url.slice(suite.base.length));
        if (url.endsWith('/skins/ElyGuy.png')) return route.fulfill({ status: 200, contentType: 'image/png', body: skinPng(MAGENTA) });
        return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
      });
      /* The store arrives once the skin service is routed. */
      await started(page);
      await page.evaluate(s => release('accounts_list', { value: s }),
        store('m1', MS, acc('m2', 'microsoft', 'Jeb'), ELY, acc('e2', 'elyby', 'Nobody'), OFF));
      await until(async () => (await button(page))[0] === 'Notch', 'Notch');
      /* The menu and the settings rows draw every head again while the look-ups wait. */
      await page.click('#acct');
      await page.click('#ttl');
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
      await until(async () => (await page.evaluate(() => __fake.held.filter(h => h.command === 'fetch_skin' && !h.done).length)) === 2, 'two look-ups');
      assert.deepEqual(await callsOf(page, 'fetch_skin'), [{ username: 'Notch' }, { username: 'Jeb' }]);
      const steve = await page.evaluate(() => {
        const c = document.createElement('canvas');
        __fake.hooks.hooks.call('headFrom', 'assets/steve.png', c);
        return new Promise(r => {
          const tick = () => {
            const d = c.getContext('2d').getImageData(4, 4, 1, 1).data;
            if (d[3]) r([d[0], d[1], d[2]]); else setTimeout(tick, 20);
          };
          tick();
        });
      });
      await until(async () => String(await headColour(page, '#acct canvas')) === String(steve), 'Steve while waiting');

      await page.evaluate(v => release('fetch_skin', { value: v }), cyan);
      await page.evaluate(() => release('fetch_skin', { value: null }));
      await until(async () => String(await headColour(page, '#acct canvas')) === String(CYAN), 'Notch\'s skin');
      await until(async () => String(await headColour(page, '.accRow[data-acc="m1"] canvas')) === String(CYAN), 'row head');
      assert.equal(String(await headColour(page, '.accRow[data-acc="m2"] canvas')), String(steve));
      /* Ely.by: the published picture, or Steve when it cannot be had. */
      await until(async () => String(await headColour(page, '.accRow[data-acc="e1"] canvas')) === String(MAGENTA), 'Ely.by head');
      await until(() => asked.includes('/__ely/skins/Nobody.png'), 'the failing picture asked');
      assert.equal(String(await headColour(page, '.accRow[data-acc="e2"] canvas')), String(steve));
      assert.equal(String(await headColour(page, '.accRow[data-acc="o1"] canvas')), String(steve));

      /* Switching and redrawing asks no name again (a null answer included). */
      await page.click('.accRow[data-acc="m2"] .accUse');
      await until(async () => (await button(page))[0] === 'Jeb', 'Jeb');
      await page.click('#acct');
      await page.click('#ttl');
      await page.evaluate(() => __fake.hooks.hooks.call('heads'));
      assert.equal((await callsOf(page, 'fetch_skin')).length, 2);
      assert.equal(asked.filter(u => u === '/__ely/skins/ElyGuy.png').length, 1);
      /* A worn licensed skin goes into the cache under its name. */
      await page.evaluate(v => __fake.hooks.hooks.call('skinWorn', 'Jeb', v), cyan);
      await until(async () => String(await headColour(page, '#acct canvas')) === String(CYAN), 'Jeb wears cyan');
      assert.equal((await callsOf(page, 'fetch_skin')).length, 2);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('Play guard: without an account the sheet opens with the reason; with one, play goes on', async () => {
    const p = await open({ config: { results: { accounts_list: { value: store(null) }, account_add_offline: { value: store('o1', OFF) } } } });
    const { page } = p;
    try {
      await started(page);
      assert.equal(await page.evaluate(() => __fake.hooks.hooks.ask('accountGuard', true)), false);
      assert.equal(await page.textContent('#modal h2'), 'Додати акаунт');
      assert.deepEqual((await toasts(page)).at(-1), ['Спершу додай акаунт', 'Microsoft або офлайн-нік', true]);
      await page.click('.accSheet [data-opt="off"]');
      await page.fill('input[name="nick"]', 'Steve_UA');
      await page.click('.accForm [type="submit"]');
      await until(async () => !(await modalShown(page)), 'added');
      assert.equal(await page.evaluate(() => __fake.hooks.hooks.ask('accountGuard', true)), true);
      assert.equal(await modalShown(page), false);
      assert.deepEqual(await page.evaluate(() => __fake.hooks.hooks.ask('activeAcc', null)), OFF);
    } finally {
      await p.close();
    }
  });
});
