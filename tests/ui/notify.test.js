/* Notifications and the dialog frame: outside text stays text, card limits and life times, closing rules. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const cards = page =>
  page.$$eval('#toasts .toast', els => els.map(e => ({
    title: e.querySelector('.tTitle').textContent,
    sub: (e.querySelector('.tSub') || {}).textContent || '',
    out: e.classList.contains('out'),
    kind: [...e.classList].find(c => c.startsWith('k-')),
    role: e.getAttribute('role')
  })));
const injected = page => page.evaluate(() => ({
  pwned: window.__pwned === undefined ? null : window.__pwned,
  imgs: document.querySelectorAll('#toasts img, #modal img, #toasts script, #modal script').length
}));

describe('notifications and dialogs', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('outside text in notifications stays text, line breaks kept', async () => {
    const p = await suite.open({ clock: true, config: { results: { settings_set: { error: HOSTILE + '\nдругий рядок' } } } });
    const { page } = p;
    try {
      /* A failed save shows the native error text unchanged as an error notification. The clock stands
         still once the settings are in, so no card's life runs out between two looks on a loaded machine;
         it moves only past the settings' save delay. */
      await until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await page.click('#railW');
      await page.clock.runFor(300);
      await until(async () => (await cards(page)).length === 1, 'error notification');
      const [err] = await cards(page);
      assert.deepEqual(err, { title: 'Не вдалося зберегти', sub: HOSTILE + '\nдругий рядок', out: false, kind: 'k-error', role: 'alert' });
      assert.equal(await page.$eval('#toasts .tSub', el => getComputedStyle(el).whiteSpace), 'pre-line');
      assert.ok((await page.$eval('#toasts .tSub', el => el.innerText)).includes('\nдругий рядок'));

      /* An element's notification attribute: title|subtitle, both as text. */
      await page.evaluate(h => {
        const b = document.createElement('button');
        b.id = 'note';
        b.textContent = 'n';
        b.setAttribute('data-toast', `${h}|<b>жирний</b>`);
        document.querySelector('#top').appendChild(b);
      }, HOSTILE);
      await page.click('#note');
      const all = await cards(page);
      assert.deepEqual(all.map(c => [c.title, c.sub, c.kind, c.role]).slice(1), [[HOSTILE, '<b>жирний</b>', 'k-done', 'status']]);

      /* Titles and names from the page's own callers go in as text too. */
      await page.evaluate(h => __fake.hooks.toast(h, null, '▶'), HOSTILE);
      await page.evaluate(() => __fake.hooks.toast('Назва', 'рядок', 'x'));
      const last = (await cards(page)).slice(-2);
      assert.deepEqual(last.map(c => [c.title, c.sub, c.kind]), [[HOSTILE, '', 'k-play'], ['Назва', 'рядок', 'k-info']]);
      await new Promise(r => setTimeout(r, 300));
      assert.deepEqual(await injected(page), { pwned: null, imgs: 0 });
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('at most four cards: a fifth removes the oldest at once', async () => {
    /* The page's clock stands still, so no card's life runs out between two looks on a loaded machine. */
    const p = await suite.open({ clock: true });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await page.evaluate(() => {
        for (let i = 1; i <= 5; i++) __fake.hooks.toast('Картка ' + i, '', i === 3 ? '!' : '✓');
      });
      assert.deepEqual((await cards(page)).map(c => c.title), ['Картка 2', 'Картка 3', 'Картка 4', 'Картка 5']);
      /* The close button closes one card; a second close is ignored. */
      await page.evaluate(() => {
        const x = document.querySelector('#toasts .toast .tX');
        x.click();
        x.click();
      });
      await page.clock.runFor(500);
      await until(async () => (await cards(page)).length === 3, 'closed card removed');
      assert.deepEqual((await cards(page)).map(c => c.title), ['Картка 3', 'Картка 4', 'Картка 5']);
    } finally {
      await p.close();
    }
  });

  it('life times: errors 5 s, others 3.2 s; hovering keeps a card at least 0.8 s after leaving', async () => {
    const p = await suite.open({ clock: true });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await page.evaluate(() => {
        __fake.hooks.toast('Готово');
        __fake.hooks.toast('Помилка', 'текст', '!');
      });
      const state = async () => Object.fromEntries((await cards(page)).map(c => [c.title, c.out ? 'out' : 'on']));
      await page.clock.runFor(3100);
      assert.deepEqual(await state(), { 'Готово': 'on', 'Помилка': 'on' });
      await page.clock.runFor(200);
      assert.deepEqual(await state(), { 'Готово': 'out', 'Помилка': 'on' });
      await page.clock.runFor(500);
      assert.deepEqual(await state(), { 'Помилка': 'on' });
      await page.clock.runFor(1300);
      assert.deepEqual(await state(), { 'Помилка': 'out' });
      await page.clock.runFor(500);
      assert.deepEqual(await state(), {});

      /* A card with 300 ms left is hovered, then left: it stays 800 ms more. */
      await page.evaluate(() => __fake.hooks.toast('Наведення'));
      await page.clock.runFor(2900);
      const box = await page.$eval('#toasts .toast', el => {
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await page.mouse.move(box.x, box.y);
      await page.clock.runFor(5000);
      assert.deepEqual(await state(), { 'Наведення': 'on' });
      await page.mouse.move(5, 300);
      await page.clock.runFor(700);
      assert.deepEqual(await state(), { 'Наведення': 'on' });
      await page.clock.runFor(200);
      assert.deepEqual(await state(), { 'Наведення': 'out' });
    } finally {
      await p.close();
    }
  });

  it('dialog closes on Escape, a closer, or a click that starts and ends on the veil', async () => {
    const p = await suite.open();
    const { page } = p;
    const open = () => page.evaluate(() => __fake.hooks.modal(
      '<h2>Назва</h2><input id="dlgField" value="текст для виділення"><div class="mBtns"><button id="dlgStay">Інше</button><button data-x id="dlgCancel">Скасувати</button></div>'
    ));
    const isOpen = () => page.$eval('#veil', el => el.classList.contains('on'));
    const center = sel => page.$eval(sel, el => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    try {
      await page.waitForSelector('#boot.out', { state: 'attached' });
      await until(() => page.$eval('#boot', el => getComputedStyle(el).pointerEvents === 'none'), 'splash gone');
      await open();
      assert.equal(await isOpen(), true);
      await page.waitForFunction(() => getComputedStyle(document.querySelector('#veil')).opacity === '1', undefined, { polling: 100 });

      /* Press inside the field, drag out over the veil, release: stays open. */
      const f = await center('#dlgField');
      await page.mouse.move(f.x, f.y);
      await page.mouse.down();
      await page.mouse.move(20, 20, { steps: 5 });
      await page.mouse.up();
      assert.equal(await isOpen(), true, 'release on the veil after pressing in the field');

      /* Press on the veil, release inside the box: stays open. */
      await page.mouse.move(20, 20);
      await page.mouse.down();
      await page.mouse.move(f.x, f.y, { steps: 5 });
      await page.mouse.up();
      assert.equal(await isOpen(), true, 'press on the veil, release in the box');

      await page.click('#dlgStay');
      assert.equal(await isOpen(), true, 'a button without the closer');

      await page.mouse.click(20, 20);
      assert.equal(await isOpen(), false, 'click on the veil');

      await open();
      await page.click('#dlgCancel');
      assert.equal(await isOpen(), false, 'closer');

      await open();
      await page.keyboard.press('Escape');
      assert.equal(await isOpen(), false, 'Escape');

      /* Closing keeps the content until the next dialog replaces it. */
      assert.ok(await page.$('#modal #dlgField'));
      await page.evaluate(() => __fake.hooks.modal('<h2>Друге</h2>'));
      assert.equal(await page.$('#modal #dlgField'), null);
      assert.equal(await page.textContent('#modal h2'), 'Друге');
    } finally {
      await p.close();
    }
  });

  it('a dialog shows a failed command as text in its error line', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(h => {
        __fake.hooks.modal(`<h2>${__fake.hooks.esc(h)}</h2><div class="mErr" hidden></div>`);
        __fake.hooks.modalErr(h + '\nЩе рядок');
      }, HOSTILE);
      assert.equal(await page.textContent('#modal h2'), HOSTILE);
      assert.equal(await page.textContent('#modal .mErr'), HOSTILE + '\nЩе рядок');
      assert.equal(await page.isVisible('#modal .mErr'), true);
      assert.equal(await page.$eval('#modal .mErr', el => getComputedStyle(el).whiteSpace), 'pre-line');
      assert.ok((await page.$eval('#modal .mErr', el => el.innerText)).includes('\nЩе рядок'));

      /* A dialog without its own error line gets one. */
      await page.evaluate(h => {
        __fake.hooks.modal('<h2>Без рядка</h2>');
        __fake.hooks.modalErr(h);
      }, HOSTILE);
      assert.equal(await page.textContent('#modal .mErr'), HOSTILE);
      await new Promise(r => setTimeout(r, 300));
      assert.deepEqual(await injected(page), { pwned: null, imgs: 0 });
      assert.equal(
        await page.evaluate(() => __fake.hooks.esc(`&<>"'`)),
        '&amp;&lt;&gt;&quot;&#39;'
      );
    } finally {
      await p.close();
    }
  });
});
