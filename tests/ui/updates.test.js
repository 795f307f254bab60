/* News cards, the feedback dialog, the update banner with its download bar and the About row, and the
   presence sent to Discord. Outside texts (news, error texts) stay text. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const MIB = 1048576;
const toastTexts = page =>
  page.$$eval('#toasts .toast:not(.out)', els => els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '']));
const loaded = page => until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
const pause = page => page.clock.pauseAt(new Date(Date.now() + 60000));

/* The home page draws the news slot; the test makes one where it is missing and asks for the cards. */
const drawNews = page => page.evaluate(() => {
  if (!document.querySelector('#hNews')) {
    const d = document.createElement('div');
    d.id = 'hNews';
    document.querySelector('#page-home').appendChild(d);
  }
  __fake.hooks.hooks.call('renderNews');
});
const cards = page => page.$$eval('#hNews .ncard', els => els.map(e => ({
  color: (e.className.match(/nc-(\w+)/) || [])[1],
  go: e.getAttribute('data-go'),
  role: e.getAttribute('role'),
  tag: (e.querySelector('.nTag') || {}).textContent || null,
  title: e.querySelector('.nTitle').textContent,
  text: e.querySelector('.nText').textContent,
  cta: (e.querySelector('.nCta') || {}).textContent || null,
  pic: (e.querySelector('.nPic') || {}).src || null
})));

describe('news', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the built-in cards stay while the document is missing, fails, or is no list', async () => {
    for (const news of [{ pending: true }, { error: 'HTTP 404 Not Found' }, { value: { items: [1] } }, { value: [] }]) {
      const p = await suite.open({ config: { results: { launcher_news: news } } });
      const { page } = p;
      try {
        await until(async () => (await page.evaluate(() => __fake.callsOf('launcher_news'))).length === 1, 'news asked');
        await drawNews(page);
        assert.deepEqual(await cards(page), [
          { color: 'acc', go: 'wardrobe', role: 'button', tag: 'Оновлення', title: 'Гардероб скінів', text: 'Вже в лаунчері! Вдягай скіни й плащі, міняй анімації та копіюй скін будь-якого гравця.', cta: 'Відкрити гардероб →', pic: null },
          { color: 'yellow', go: null, role: null, tag: 'Скоро', title: 'Друзі, чат і косметика', text: 'Друзі й чат, досягнення, плащі та рамки профілю. Вже робимо — слідкуй за новинами.', cta: null, pic: null },
          { color: 'blue', go: 'settings:java', role: 'button', tag: 'Порада', title: 'Слабкий ПК?', text: 'Дай грі стільки памʼяті, скільки радить лаунчер.', cta: 'Відкрити налаштування →', pic: null }
        ], JSON.stringify(news));
      } finally {
        await p.close();
      }
    }
  });

  it('in English a card\'s call to action reads whole, its arrow apart; the update card\'s tag and the About row name updates as a noun', async () => {
    const p = await suite.open({ config: { settings: { language: 'en' }, results: { launcher_news: { value: [] } } } });
    const { page } = p;
    try {
      await loaded(page);
      await until(async () => (await page.evaluate(() => __fake.callsOf('launcher_news'))).length === 1, 'news asked');
      await drawNews(page);
      await until(async () => !/[\u0400-\u04FF]/.test((await cards(page))[0].title), 'English titles');
      assert.deepEqual((await cards(page)).map(c => c.cta), ['Open the wardrobe →', null, 'Open settings →']);
      assert.deepEqual((await cards(page)).map(c => c.tag), ['Updates', 'Soon', 'Tip']);
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="about"]', 'click');
      await until(() => page.$('#page-settings .abUpd'), 'the About page');
      assert.deepEqual(await page.$$eval('#page-settings .about ~ .srow .sl b', els => els.map(e => e.textContent)), ['System', 'Updates', 'Website']);
    } finally {
      await p.close();
    }
  });

  it('a document of 5 shows 3; bad colours, pages and http pictures lose only that field; texts stay text', async () => {
    const doc = [
      { color: 'violet', tag: HOSTILE, title: '<b>Title</b>', text: HOSTILE, go: 'settings:net', cta: 'Go <i>now</i>', image: 'https://pics.dalvo.example/a.png' },
      { color: 'pink', tag: '', title: 'Friends', text: 'x', go: 'friends', cta: 'Open', image: 'http://pics.dalvo.example/b.png' },
      { color: 'red', title: 'Catalog', text: 'y', go: 'catalog', image: 'javascript:alert(1)' },
      { color: 'blue', title: 'Four', text: '4', go: 'home' },
      { color: 'blue', title: 'Five', text: '5', go: 'home' }
    ];
    const p = await suite.open({ config: { results: { launcher_news: { value: doc } } } });
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __fake.hooks.api.news().length === 5), 'news');
      await drawNews(page);
      assert.deepEqual(await cards(page), [
        { color: 'violet', go: 'settings:net', role: 'button', tag: HOSTILE, title: '<b>Title</b>', text: HOSTILE, cta: 'Go <i>now</i> →', pic: 'https://pics.dalvo.example/a.png' },
        { color: 'acc', go: null, role: null, tag: null, title: 'Friends', text: 'x', cta: null, pic: null },
        { color: 'red', go: 'catalog', role: 'button', tag: null, title: 'Catalog', text: 'y', cta: null, pic: null }
      ]);
      assert.equal(await page.getAttribute('#hNews .nPic', 'loading'), 'lazy');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      /* An inert card does nothing; a settings card opens the settings at its page; Enter works too. */
      await page.click('#hNews .ncard:nth-child(2)');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'home');
      await page.click('#hNews .ncard:nth-child(1)');
      await until(() => page.$('#page-settings .setNav [data-sp="net"].on'), 'download settings');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'settings');
      await page.evaluate(() => __fake.hooks.go('home'));
      await page.focus('#hNews .ncard:nth-child(3)');
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => __fake.hooks.page() === 'catalog'), 'catalog by keyboard');
      assert.equal((await page.evaluate(() => __fake.callsOf('launcher_news'))).length, 1);
    } finally {
      await p.close();
    }
  });

  it('a picture that does not load leaves its card without one; one long text does not make the row tall', async () => {
    const doc = [
      { color: 'acc', title: 'Dead picture', text: 'a', image: 'https://pics.dalvo.example/dead.png' },
      { color: 'blue', title: 'Good picture', text: 'b', image: 'https://pics.dalvo.example/ok.png' },
      { color: 'red', title: 'Long', text: 'Дуже довгий текст новини. '.repeat(60) }
    ];
    const p = await suite.open({ config: { results: { launcher_news: { value: doc } } } });
    const { page } = p;
    await page.route('https://pics.dalvo.example/ok.png', r => r.fulfill({ status: 200, contentType: 'image/png',
      body: Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64') }));
    try {
      await until(() => page.evaluate(() => __fake.hooks.api.news().length === 3), 'news');
      await drawNews(page);
      await until(() => page.$$eval('#hNews img', i => i.length === 2 && i.every(x => x.hidden || (x.complete && x.naturalWidth > 0))), 'pictures settled');
      assert.deepEqual(await page.$$eval('#hNews .ncard', els => els.map(e => [...e.querySelectorAll('.nPic')].filter(x => !x.hidden).length)), [0, 1, 0]);
      /* Four lines at most, whatever the window. */
      for (const [width, height] of [[960, 600], [1180, 720]]) {
        await page.setViewportSize({ width, height });
        const texts = await page.$$eval('#hNews .nText', els => els.map(e => ({ h: e.clientHeight, full: e.scrollHeight, line: parseFloat(getComputedStyle(e).lineHeight) })));
        assert.ok(texts.every(t => t.h <= 4 * t.line + 1), `${width}: ${JSON.stringify(texts)}`);
        assert.ok(texts[2].full > texts[2].h, `${width}: the long text is cut: ${JSON.stringify(texts)}`);
      }
    } finally {
      await p.close();
    }
  });
});

describe('feedback', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the rail button opens the form; switching the type keeps the text; short texts are refused in place', async () => {
    const p = await suite.open({ config: { results: { send_feedback: { hold: true } } } });
    const { page } = p;
    try {
      await loaded(page);
      await page.click('#rbFeedback');
      await page.waitForSelector('#modal #fbText');
      await until(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'fbText'), 'focus');
      assert.equal(await page.textContent('#modal h2'), 'Баг або пропозиція');
      assert.equal(await page.getAttribute('#fbText', 'maxlength'), '3000');
      assert.equal(await page.getAttribute('#fbContact', 'maxlength'), '120');
      assert.equal(await page.getAttribute('#fbText', 'placeholder'), 'Що сталося? Що ти робив перед цим? Якщо гра впала — яка збірка.');
      assert.equal(await page.getAttribute('#fbSite', 'tabindex'), '-1');
      assert.equal(await page.$eval('#fbSite', e => e.closest('[aria-hidden="true"]') !== null && e.getBoundingClientRect().right < 0), true);
      assert.equal(await page.isChecked('#fbMeta'), true);
      await page.fill('#fbText', '  123456789  ');
      await page.fill('#fbContact', '  @me  ');
      await page.$eval('#fbSite', e => { e.value = ' bot '; });
      await page.click('[data-fbt="idea"]');
      assert.equal(await page.getAttribute('#fbText', 'placeholder'), 'Що б ти хотів бачити в лаунчері?');
      assert.equal(await page.inputValue('#fbText'), '  123456789  ');
      assert.equal(await page.inputValue('#fbContact'), '  @me  ');
      await page.click('#fbSend');
      assert.equal(await page.textContent('#modal .mErr'), 'Опиши трохи детальніше — хоча б 10 символів');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('send_feedback')), []);
      await page.fill('#fbText', '  1234567890  ');
      await page.click('#fbSend');
      assert.equal(await page.textContent('#fbSend'), 'Надсилаємо…');
      assert.equal(await page.isDisabled('#fbSend'), true);
      await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'send_feedback')), 'sent');
      /* While it sends, the form waits: the other type, its closers, Escape and the veil leave it as it is. */
      const waiting = async what => {
        assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), true, what);
        assert.equal(await page.textContent('#fbSend'), 'Надсилаємо…', what);
        assert.equal(await page.isDisabled('#fbSend'), true, what);
        assert.equal(await page.getAttribute('#fbText', 'placeholder'), 'Що б ти хотів бачити в лаунчері?', what);
      };
      assert.deepEqual(await page.$$eval('#modal [data-fbt], #modal [data-x]', els => els.map(e => e.disabled)), [true, true, true, true]);
      for (const [what, act] of [
        ['the other type', () => page.click('[data-fbt="bug"]', { force: true })],
        ['✕', () => page.click('#modal .mX', { force: true })],
        ['"Скасувати"', () => page.click('#modal .mBtns [data-x]', { force: true })],
        ['Escape', () => page.keyboard.press('Escape')],
        ['the veil', () => page.mouse.click(5, 360)]
      ]) {
        await act();
        await waiting(what);
      }
      await page.click('#fbSend', { force: true });
      await page.evaluate(() => __fake.release(0, { value: { id: 42 } }));
      await until(() => page.$('#modal .fbDone'), 'thanks');
      assert.equal(await page.textContent('#modal .fbNo'), 'Звернення №42 отримали.');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('send_feedback')), [{
        payload: { type: 'idea', text: '1234567890', contact: '@me', website: ' bot ', nick: '', version: '2.0.26', system: 'Linux • 15,6 ГБ', page: 'home' }
      }]);
    } finally {
      await p.close();
    }
  });

  it('a late answer leaves another dialog that took the form\'s place alone', async () => {
    const p = await suite.open({ config: { results: { send_feedback: { hold: true } } } });
    const { page } = p;
    try {
      await loaded(page);
      await page.click('#rbFeedback');
      await page.waitForSelector('#modal #fbText');
      await page.fill('#fbText', 'Гра не стартує, чесно');
      await page.click('#fbSend');
      await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'send_feedback')), 'sent');
      /* Another dialog (here a fresh form with a prepared text) takes the frame; then the answer comes. */
      await page.evaluate(() => __fake.hooks.hooks.call('feedback', 'Другий звіт'));
      await until(async () => (await page.inputValue('#modal #fbText').catch(() => '')) === 'Другий звіт', 'the second form');
      await page.evaluate(async () => {
        __fake.release(0, { value: { id: 5 } });
        await new Promise(r => setTimeout(r, 0));
      });
      assert.equal(await page.$('#modal .fbDone'), null);
      assert.equal(await page.inputValue('#modal #fbText'), 'Другий звіт');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a prepared text fills the form; without the check box no version, system or page; errors stay in the form', async () => {
    const p = await suite.open({ config: { results: { send_feedback: { error: 'Сервер ще не приймає звернення з лаунчера — спробуй пізніше' } } } });
    const { page } = p;
    try {
      await loaded(page);
      await page.evaluate(() => __fake.hooks.hooks.call('feedback', 'Гра впала: <b>x</b>\nЗбірка: Test'));
      await page.waitForSelector('#modal #fbText');
      assert.equal(await page.inputValue('#fbText'), 'Гра впала: <b>x</b>\nЗбірка: Test');
      await page.uncheck('#fbMeta');
      await page.click('#fbSend');
      await until(() => page.isVisible('#modal .mErr'), 'error');
      assert.equal(await page.textContent('#modal .mErr'), 'Сервер ще не приймає звернення з лаунчера — спробуй пізніше');
      assert.equal(await page.textContent('#fbSend'), 'Надіслати');
      assert.equal(await page.isDisabled('#fbSend'), false);
      /* A failure gives the form back: the type and the closers take presses again. */
      assert.deepEqual(await page.$$eval('#modal [data-fbt], #modal [data-x]', els => els.map(e => e.disabled)), [false, false, false, false]);
      assert.equal(await page.evaluate(() => document.querySelector('#modal [data-hold]')), null);
      const [call] = await page.evaluate(() => __fake.callsOf('send_feedback'));
      assert.deepEqual(call.payload, { type: 'bug', text: 'Гра впала: <b>x</b>\nЗбірка: Test', contact: '', website: '', nick: '', version: '', system: '', page: '' });
      await page.evaluate(() => __fake.set('send_feedback', { value: { id: '<b>7</b>' } }));
      await page.click('#fbSend');
      await until(() => page.$('#modal .fbDone'), 'thanks');
      assert.equal(await page.textContent('#modal .fbNo'), 'Звернення №<b>7</b> отримали — розберемося.');
    } finally {
      await p.close();
    }
  });
});

const INFO = { version: '2.1.0', notes: '* Швидше <b>завантаження</b>', date: '2026-12-01 9:05:03.25 +02:00:00', manual: false };
const bar = page => page.evaluate(() => {
  const b = document.querySelector('#updbar');
  const pill = document.querySelector('#updPill');
  return {
    shown: !b.hidden,
    title: b.hidden ? null : (b.querySelector('.ubTxt b') || {}).textContent,
    buttons: b.hidden ? [] : Array.from(b.querySelectorAll('button')).map(x => x.textContent),
    pill: pill.hidden ? null : pill.textContent
  };
});
const state = page => page.evaluate(() => __fake.hooks.api.upd());

describe('updates', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the start-up check is quiet; the banner can be put away and brought back; notes stay text', async () => {
    const p = await suite.open({ config: { results: { update_check: { value: null } } } });
    try {
      await until(async () => (await p.page.evaluate(() => __fake.callsOf('update_check'))).length === 1, 'start-up check');
      assert.deepEqual(await bar(p.page), { shown: false, title: null, buttons: [], pill: null });
      assert.deepEqual(await toastTexts(p.page), []);
    } finally {
      await p.close();
    }
    const q = await suite.open({ config: { results: { update_check: { value: INFO } } } });
    const { page } = q;
    try {
      await until(async () => (await bar(page)).shown, 'banner');
      assert.deepEqual(await bar(page), { shown: true, title: 'Вийшла версія 2.1.0', buttons: ['Що нового', 'Оновити', '✕'], pill: null });
      await page.click('#updbar [data-upd="hide"]');
      assert.deepEqual(await bar(page), { shown: false, title: null, buttons: [], pill: 'Оновлення 2.1.0' });
      assert.ok((await toastTexts(page)).some(t => t[0] === 'Оновлення почекає' && t[1] === 'Кнопка «Оновлення» лишилась угорі біля акаунта'));
      await page.click('#updPill');
      assert.equal((await bar(page)).shown, true);
      await page.click('#updbar [data-upd="notes"]');
      await page.waitForSelector('#modal .updNotes');
      assert.equal(await page.textContent('#modal h2'), 'Що нового у 2.1.0');
      assert.equal(await page.$('#modal .updNotes b'), null);
      assert.match(await page.textContent('#modal .updNotes'), /завантаження/);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('update_download')), []);
    } finally {
      await q.close();
    }
    /* With "auto_update" the download starts right after the check. */
    const r = await suite.open({ config: { settings: { auto_update: true }, results: { update_check: { value: INFO }, update_download: { pending: true } } } });
    try {
      await until(async () => (await r.page.evaluate(() => __fake.callsOf('update_download'))).length === 1, 'auto download');
      await until(async () => (await bar(r.page)).title === 'Завантажуємо 2.1.0…', 'downloading');
    } finally {
      await r.close();
    }
  });

  it('a download stuck at 40% still runs the bar to 100% before "ready"; checks meanwhile change nothing', async () => {
    const p = await suite.open({ clock: true, config: { results: { update_check: { value: INFO }, update_download: { delay: 20000, value: '2.1.0' } } } });
    const { page } = p;
    try {
      await until(async () => (await bar(page)).shown, 'banner');
      await pause(page);
      await page.click('#updbar [data-upd="go"]');
      assert.deepEqual(await bar(page), { shown: true, title: 'Завантажуємо 2.1.0…', buttons: ['✕'], pill: null });
      assert.equal(await page.textContent('#updbar .ubPct'), '0%');
      await page.evaluate(m => __fake.emit('update-progress', { done: 40 * m, total: 100 * m }), MIB);
      await page.clock.runFor(4000);
      assert.equal(await page.textContent('#updbar .ubPct'), '40% • 40,0 з 100,0 МБ');
      assert.equal(await page.$eval('#updbar .ubFill', e => e.style.width), '40%');
      /* Progress past 97% is held at 97 until the download ends; a check at the 6-hour mark changes nothing. */
      await page.evaluate(() => __fake.set('update_check', { value: { version: '9.9.9', notes: null, date: null, manual: false } }));
      await page.evaluate(() => __fake.hooks.hooks.call('checkUpdate', false));
      await until(async () => (await page.evaluate(() => __fake.callsOf('update_check'))).length === 2, 'second check');
      await page.clock.runFor(100);
      assert.equal((await bar(page)).title, 'Завантажуємо 2.1.0…');
      assert.equal((await state(page)).UPD.version, '2.1.0');
      /* Hidden and brought back mid-download: the pill reads "Оновлюється…". */
      await page.click('#updbar [data-upd="hide"]');
      assert.equal((await bar(page)).pill, 'Оновлюється…');
      await page.click('#updPill');
      await page.clock.runFor(15000);
      assert.equal((await state(page)).UPD.state, 'downloading');
      /* From here on, step the clock and note what the bar says. */
      const seen = [];
      for (let t = 0; t < 6000 && (seen.length === 0 || seen[seen.length - 1][1] !== 'ready'); t += 50) {
        await page.clock.runFor(50);
        const now = await page.evaluate(() => {
          const pct = document.querySelector('#updbar .ubPct');
          return [pct ? pct.textContent : '', __fake.hooks.api.upd().UPD.state];
        });
        if (!seen.length || seen[seen.length - 1].join() !== now.join()) seen.push(now);
      }
      assert.equal((await state(page)).UPD.state, 'ready');
      assert.deepEqual(await bar(page), { shown: true, title: 'Версія 2.1.0 готова', buttons: ['Перезапустити', '✕'], pill: null });
      const before = seen.filter(s => s[1] === 'downloading').map(s => s[0]);
      assert.equal(before[before.length - 1], '100% • Готово');
      const nums = before.map(s => parseInt(s, 10));
      assert.ok(nums[0] <= 41 && nums.length > 3, JSON.stringify(before));
      assert.deepEqual(nums, nums.slice().sort((a, b) => a - b), 'the bar never goes back');
      await page.click('#updbar [data-upd="hide"]');
      assert.equal((await bar(page)).pill, 'Перезапустити');
      assert.equal(await page.$eval('#updPill', e => e.classList.contains('ok')), true);
    } finally {
      await p.close();
    }
  });

  it('without a total the bytes read alone; a failed download returns to "available"; install failures toast', async () => {
    const p = await suite.open({ clock: true, config: { results: { update_check: { value: INFO }, update_download: { delay: 5000, error: 'Не вдалося завантажити оновлення: <b>bad</b>' } } } });
    const { page } = p;
    try {
      await until(async () => (await bar(page)).shown, 'banner');
      await pause(page);
      await page.click('#updbar [data-upd="go"]');
      await page.evaluate(m => __fake.emit('update-progress', { done: 5 * m + 300000, total: null }), MIB);
      await page.clock.runFor(1000);
      assert.equal(await page.textContent('#updbar .ubPct'), '4% • 5,3 МБ');
      await page.clock.runFor(5000);
      await until(async () => (await state(page)).UPD.state === 'available', 'back to available');
      assert.ok((await toastTexts(page)).some(t => t[0] === 'Оновлення не завантажилось' && t[1] === 'Не вдалося завантажити оновлення: <b>bad</b>'));
      assert.equal((await bar(page)).title, 'Вийшла версія 2.1.0');
      await page.evaluate(() => __fake.set('update_download', { value: '2.1.0' }));
      await page.click('#updbar [data-upd="go"]');
      await page.clock.runFor(4000);
      await until(async () => (await state(page)).UPD.state === 'ready', 'ready');
      await page.evaluate(() => __fake.set('update_install', { delay: 1000, error: 'Не вдалося встановити: підпис' }));
      await page.click('#updbar [data-upd="install"]');
      assert.deepEqual((await bar(page)).buttons, ['Встановлюємо…', '✕']);
      assert.equal(await page.isDisabled('#updbar [data-upd="install"]'), true);
      await page.clock.runFor(1000);
      const failed = await until(async () => (await toastTexts(page)).find(t => t[0] === 'Не вдалося встановити'), 'install toast');
      assert.equal(failed[1], 'Не вдалося встановити: підпис');
      assert.deepEqual((await bar(page)).buttons, ['Перезапустити', '✕']);
      assert.equal((await page.evaluate(() => __fake.callsOf('update_install'))).length, 1);
    } finally {
      await p.close();
    }
  });

  it('the About row: its line and button follow the checks and the banner', async () => {
    const p = await suite.open({ config: { results: { update_check: { error: 'offline' } } } });
    const { page } = p;
    const about = () => page.evaluate(() => {
      const el = document.querySelector('#page-settings .abUpd');
      const b = el.querySelector('.auBtn');
      return [el.querySelector('.auLine').textContent, b.textContent, b.classList.contains('pri'), b.disabled];
    });
    try {
      await until(async () => (await page.evaluate(() => __fake.callsOf('update_check'))).length === 1, 'start-up check');
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="about"]', 'click');
      await until(async () => (await about())[0] === 'Не вдалося перевірити — сервер оновлень недоступний', 'failed line');
      assert.deepEqual(await toastTexts(page), []);
      await page.click('#page-settings .auBtn');
      /* Toasts are read in one look-up each: they close themselves after a few seconds of real time. */
      const shown = await until(async () => {
        const t = await toastTexts(page);
        return t.length ? t : null;
      }, 'error toast');
      assert.deepEqual(shown, [['Не вдалося перевірити оновлення', 'Сервер оновлень недоступний']]);
      await page.evaluate(() => __fake.set('update_check', { value: null }));
      await page.click('#page-settings .auBtn');
      const latest = await until(async () => (await toastTexts(page)).find(t => t[0] === 'У тебе остання версія'), 'latest toast');
      assert.equal(latest[1], 'Dalvo Launcher 2.0.26');
      assert.deepEqual(await about(), ['У тебе остання версія', 'Перевірити', false, false]);
      await page.evaluate(info => __fake.set('update_check', { value: info }), INFO);
      await page.click('#page-settings .auBtn');
      await until(async () => (await about())[1] === 'Оновити', 'available');
      assert.deepEqual(await about(), ['Вийшла версія 2.1.0', 'Оновити', true, false]);
      await page.click('#updbar [data-upd="hide"]');
      assert.deepEqual(await about(), ['Є нова версія 2.1.0', 'Оновити', true, false]);
      await page.evaluate(() => __fake.set('update_download', { pending: true }));
      await page.click('#page-settings .auBtn');
      await until(async () => (await about())[3] === true, 'disabled while downloading');
      assert.deepEqual(await about(), ['Завантажуємо 2.1.0…', 'Перевірити', false, true]);
      assert.equal((await bar(page)).shown, true);
    } finally {
      await p.close();
    }
  });
});

describe('presence', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const sets = page => page.evaluate(() => __fake.callsOf('discord_set').map(c => c.presence));
  const lastSet = async page => (await sets(page)).slice(-1)[0];
  const base = { start: 0, small: '', small_text: '' };

  it('one presence per burst of page changes, the page\'s row, and the instance page with a title', async () => {
    const p = await suite.open({ clock: true });
    const { page } = p;
    try {
      await loaded(page);
      await pause(page);
      await page.clock.runFor(1000);
      const n = (await sets(page)).length;
      await page.evaluate(() => {
        __fake.hooks.go('catalog');
        __fake.hooks.go('servers');
      });
      await page.clock.runFor(399);
      assert.equal((await sets(page)).length, n);
      await page.clock.runFor(1);
      assert.equal((await sets(page)).length, n + 1);
      assert.deepEqual(await lastSet(page), Object.assign({ details: 'Переглядає сервери', state: 'Dalvo Launcher' }, base));
      const table = [
        ['home', 'У головному меню', 'Обирає, у що пограти'],
        ['instances', 'Переглядає свої збірки', 'Dalvo Launcher'],
        ['catalog', 'Шукає моди в каталозі', 'Modrinth: моди, шейдери, модпаки'],
        ['settings', 'У налаштуваннях', 'Dalvo Launcher'],
        ['profile', 'Дивиться свій профіль', 'Dalvo Launcher'],
        ['friends', 'Спілкується з друзями', 'Dalvo Launcher'],
        ['wardrobe', 'У гардеробі', 'Приміряє скіни']
      ];
      for (const [id, details, st] of table) {
        await page.evaluate(x => __fake.hooks.go(x), id);
        await page.clock.runFor(400);
        assert.deepEqual(await lastSet(page), Object.assign({ details, state: st }, base), id);
        assert.deepEqual(await page.evaluate(() => window.__dvPresence), Object.assign({ details, state: st }, base), id);
      }
      await page.evaluate(() => __fake.hooks.go('instances', 'Мій <b>пак</b>'));
      await page.clock.runFor(400);
      assert.deepEqual(await lastSet(page), Object.assign({ details: 'Налаштовує збірку', state: 'Мій <b>пак</b>' }, base));
      await page.evaluate(() => __fake.hooks.setS('discord_inst', false));
      await page.clock.runFor(400);
      assert.deepEqual(await lastSet(page), Object.assign({ details: 'Налаштовує збірку', state: 'Dalvo Launcher' }, base));
    } finally {
      await p.close();
    }
  });

  it('Discord off clears the presence; English sends English and keeps the Ukrainian record', async () => {
    const p = await suite.open({ clock: true });
    const { page } = p;
    try {
      await loaded(page);
      await pause(page);
      await page.clock.runFor(1000);
      await page.evaluate(() => __fake.hooks.setS('discord', false));
      await page.clock.runFor(400);
      assert.equal(await lastSet(page), null);
      const n = (await sets(page)).length;
      await page.evaluate(() => __fake.hooks.go('catalog'));
      await page.clock.runFor(400);
      assert.equal((await sets(page)).length, n + 1);
      assert.equal(await lastSet(page), null);
      await page.evaluate(() => __fake.hooks.setS('discord', true));
      await page.evaluate(() => __fake.hooks.setS('language', 'en'));
      await page.clock.runFor(400);
      assert.deepEqual(await lastSet(page), Object.assign({ details: 'Looking for mods in the catalog', state: 'Modrinth: mods, shaders, modpacks' }, base));
      assert.deepEqual(await page.evaluate(() => window.__dvPresence), Object.assign({ details: 'Шукає моди в каталозі', state: 'Modrinth: моди, шейдери, модпаки' }, base));
    } finally {
      await p.close();
    }
  });

  it('a running game: its instance, server and loader; launching; names cut by characters', async () => {
    const p = await suite.open({ clock: true });
    const { page } = p;
    const longName = 'Пак ' + '😀'.repeat(130);
    try {
      await loaded(page);
      await pause(page);
      /* The play flow's and the servers page's own state when they are part of the page; until then the
         test stands in for them with the same shapes. */
      await page.evaluate(([inst]) => {
        const h = __fake.hooks;
        let info = h.hooks.ask('playInfo', null);
        if (!info) {
          info = { LS: { id: null }, launchServer: new Map(), gameStart: new Map() };
          h.hooks.register('playInfo', () => info);
        }
        let srv = h.hooks.ask('srvList', null);
        if (!srv) {
          srv = [];
          h.hooks.register('srvList', () => srv);
        }
        window.__t = { info, srv, mine: [] };
        h.api.setInstances(inst);
      }, [[
        { id: 'f', name: 'Fabric <b>pack</b>', loader: 'fabric', version: '1.21.1', played_secs: 0, last_played: 0 },
        { id: 'v', name: longName, loader: 'vanilla', version: '1.21.4', played_secs: 0, last_played: 0 }
      ]]);
      const run = (id, server, srv) => page.evaluate(([i, s, l]) => {
        const t = window.__t;
        __fake.hooks.run.clear();
        t.info.launchServer.clear();
        t.info.gameStart.clear();
        for (const e of t.mine) t.srv.splice(t.srv.indexOf(e), 1);
        t.mine = l;
        t.srv.push(...l);
        if (i) {
          __fake.hooks.run.add(i);
          if (s !== null) t.info.launchServer.set(i, s);
          t.info.gameStart.set(i, 1765000000);
        }
        __fake.hooks.hooks.call('sendPresence');
      }, [id, server, srv]);
      const table = [
        ['f', '', [], { details: 'Грає: Fabric <b>pack</b>', state: 'Minecraft 1.21.1 • Fabric', start: 1765000000, small: 'fabric', small_text: 'Fabric 1.21.1' }],
        ['f', 'mc.DALVO.example:25565', [], { details: 'Грає: Fabric <b>pack</b>', state: 'На сервері Dalvo Group', start: 1765000000, small: 'fabric', small_text: 'Fabric 1.21.1' }],
        ['f', 'play.other.net', [{ n: 'Other <i>SMP</i>', ip: 'play.other.net', on: 0, max: 50, down: false }],
          { details: 'Грає: Fabric <b>pack</b>', state: 'На сервері Other <i>SMP</i>', start: 1765000000, small: 'fabric', small_text: 'Fabric 1.21.1', party: [1, 50] }],
        ['f', 'down.other.net', [{ n: 'Down', ip: 'down.other.net', on: 3, max: 20, down: true }], { details: 'Грає: Fabric <b>pack</b>', state: 'На сервері Down', start: 1765000000, small: 'fabric', small_text: 'Fabric 1.21.1' }],
        ['f', 'dalvo.example.evil.net', [], { details: 'Грає: Fabric <b>pack</b>', state: 'На сервері dalvo.example.evil.net', start: 1765000000, small: 'fabric', small_text: 'Fabric 1.21.1' }],
        ['v', null, [], { details: Array.from('Грає: ' + longName).slice(0, 120).join(''), state: 'Minecraft 1.21.4', start: 1765000000, small: 'vanilla', small_text: 'Ванілла 1.21.4' }]
      ];
      for (const [id, server, srv, want] of table) {
        await run(id, server, srv);
        await page.clock.runFor(400);
        assert.deepEqual(await lastSet(page), want, `${id} ${server}`);
      }
      const sent = await lastSet(page);
      assert.ok(!/\uFFFD/.test(JSON.stringify(sent)) && Array.from(sent.details).length === 120);
      await page.evaluate(() => __fake.hooks.setS('discord_inst', false));
      await run('f', '', []);
      await page.clock.runFor(400);
      assert.equal((await lastSet(page)).details, 'Грає в Minecraft');
      await run(null, '', []);
      await page.evaluate(() => {
        window.__t.info.LS.id = 'f';
        __fake.hooks.hooks.call('sendPresence');
      });
      await page.clock.runFor(400);
      assert.deepEqual(await lastSet(page), Object.assign({ details: 'Запускає гру…', state: 'Dalvo Launcher' }, base));
    } finally {
      await p.close();
    }
  });

  it('the start-up usage ping goes once, without a name', async () => {
    const p = await suite.open({ config: { results: { stats_ping: { error: 'Command stats_ping not found' } } } });
    try {
      await until(async () => (await p.page.evaluate(() => __fake.callsOf('stats_ping'))).length === 1, 'ping');
      assert.deepEqual(await p.page.evaluate(() => __fake.callsOf('stats_ping')), [{ event: 'start', nick: null }]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
