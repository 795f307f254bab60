/* The wardrobe page: cards, keys, profile twins, action rows per account kind, the account watch, wearing,
   the editor with its drafts, saving and deleting, and file drops. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');
const kit = require('./wardrobe-kit');

const { KEPT, HOSTILE, mine, OFFLINE, MS, ELY, toasts, cards, calls } = kit;
const skip = skipReason();
if (skip) console.log(`# ${skip}`);

describe('wardrobe page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const openWardrobe = o => kit.openWardrobe(suite, o);

  it('cards: worn first, default characters in their model, tags, tools on own skins, outside names as text; keys', async () => {
    const lib = [mine('s1', 'Перший'), mine('s2', 'Нік-скін', { source: 'nick', model: 'slim' }), mine('s3', HOSTILE)];
    const p = await openWardrobe({ acc: OFFLINE, mine: lib, active: { Brenn: 's2', Other: 's1' } });
    const { page, errors } = p;
    try {
      assert.deepEqual(await cards(page), ['s2', 's1', 's3', ...KEPT]);
      assert.equal(await page.textContent('.wdCount'), '12 скінів');
      assert.deepEqual(await page.$$eval('.wdSec', els => els.map(e => e.textContent)), ['Збережені скіни3', 'Стандартні скіни9']);
      const info = await page.$$eval('.wdCard', els => els.map(e => ({
        id: e.dataset.id, name: e.querySelector('.wdCn').textContent, tag: e.querySelector('.wdTag').textContent,
        worn: !!e.querySelector('.wdWorn[title="На тобі"]'), tools: e.querySelectorAll('.wdTool').length,
        label: (e.querySelector('.wdDel') || {}).ariaLabel || null, role: e.getAttribute('role')
      })));
      assert.deepEqual(info.slice(0, 4), [
        { id: 's2', name: 'Нік-скін', tag: 'slim', worn: true, tools: 2, label: 'Видалити Нік-скін', role: 'option' },
        { id: 's1', name: 'Перший', tag: 'classic', worn: false, tools: 2, label: 'Видалити Перший', role: 'option' },
        { id: 's3', name: HOSTILE, tag: 'classic', worn: false, tools: 2, label: `Видалити ${HOSTILE}`, role: 'option' },
        { id: 'default-wide-steve', name: 'Steve', tag: 'classic', worn: false, tools: 0, label: null, role: 'option' }
      ]);
      assert.equal(info.find(c => c.id === 'default-slim-alex').tag, 'slim');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      /* The worn card is selected first; the caption and the action row follow it. */
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 's2');
      assert.equal(await page.textContent('.wdMeta'), 'На тобі · Slim');
      assert.equal(await page.textContent('.wdMain'), 'На тобі');
      assert.equal(await page.$eval('.wdMain', b => b.disabled), true);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('dv-wd-last'))),
        { path: '/g/skins/lib/s2.png', model: 'slim', cape: null, name: 'Нік-скін' });

      /* Arrow keys walk all cards and stop at the ends. */
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 's2');
      for (const want of ['s1', 's3', 'default-wide-steve']) {
        await page.keyboard.press('ArrowRight');
        assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), want);
      }
      assert.equal(await page.textContent('.wdName'), 'Steve');
      assert.equal(await page.textContent('.wdMain'), 'Вдягнути');
      for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'default-wide-zuri');
      /* Not while the focus is in a text field or the shell's dialog is open. */
      await page.evaluate(() => {
        const i = document.createElement('input');
        i.id = 'tmpIn';
        document.body.appendChild(i);
        i.focus();
      });
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'default-wide-zuri');
      await page.evaluate(() => { document.getElementById('tmpIn').remove(); __fake.hooks.modal('<p>x</p>'); });
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'default-wide-zuri');
      await page.evaluate(() => document.getElementById('veil').classList.remove('on'));
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'default-wide-sunny');
      /* Enter on a focused card acts as a click. */
      await page.focus('.wdCard[data-id="s1"]');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 's1');
      /* Modes: stored, pressed state shown, anything else reads as idle. */
      await page.click('.wdMode[data-mode="dance"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('dv-wd-mode')), 'dance');
      assert.deepEqual(await page.$$eval('.wdMode', els => els.map(e => e.getAttribute('aria-pressed'))), ['false', 'false', 'false', 'true']);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('profile twins, action rows per kind, the card delete question, and an account switch within 600 ms', async () => {
    const profile = { kind: 'microsoft', name: 'Notch', skin: { path: '/g/prof/skin.png', model: 'classic' }, capes: [], writes: false };
    const lib = [mine('p1', 'Пресет'), mine('p2', 'Інший')];
    const p = await openWardrobe({
      acc: MS, mine: lib, profile, clock: true,
      pictures: { '/g/prof/skin.png': { color: '#20a040' }, '/g/skins/lib/p1.png': { color: '#20a040' }, '/g/skins/lib/p2.png': { color: '#a02040' } }
    });
    const { page, errors } = p;
    try {
      /* A saved preset equal to the account's skin takes the current card's place and its mark. */
      await until(async () => (await cards(page))[0] === 'p1', 'the twin first');
      assert.deepEqual((await cards(page)).slice(0, 2), ['p1', 'p2']);
      assert.ok(!(await cards(page)).includes('__current'));
      assert.ok(await page.$('.wdCard[data-id="p1"] .wdWorn'));
      /* Microsoft without writing: "Вдягнути" with the lock and its tooltip (it still works). */
      await page.click('.wdCard[data-id="p2"]');
      assert.equal(await page.textContent('.wdMain'), 'Вдягнути');
      assert.equal(await page.getAttribute('.wdMain', 'title'), 'У цій тестовій збірці зміна на акаунті ще вимкнена — поки можна лише приміряти');
      assert.ok(await page.$('.wdMain .wdLock'));

      /* Deleting the preset from its card: "Ні" fades the question away, "Видалити" removes it and the
         current card comes back. */
      await page.hover('.wdCard[data-id="p1"]');
      await page.click('.wdCard[data-id="p1"] .wdDel');
      assert.equal(await page.textContent('.wdCard[data-id="p1"] .wdAskQ'), 'Видалити «Пресет»?');
      await page.click('.wdCard[data-id="p1"] .wdAsk button:text("Ні")');
      await page.clock.runFor(300);
      assert.equal(await page.$('.wdCard[data-id="p1"] .wdAsk'), null);
      await page.evaluate(lib2 => __fake.set('skins_list', { value: { defaults: [], mine: lib2, active: {} } }), [lib[1]]);
      await page.evaluate(() => __fake.set('skin_remove', { value: null }));
      await page.click('.wdCard[data-id="p1"] .wdDel');
      await page.click('.wdCard[data-id="p1"] .wdAsk button:text("Видалити")');
      await until(async () => (await cards(page))[0] === '__current', 'the current card back');
      assert.deepEqual(await calls(page, 'skin_remove'), [{ id: 'p1' }]);
      assert.deepEqual(await toasts(page), [['Скін видалено', 'Пресет']]);
      assert.equal(await page.$eval('.wdCard[data-id="__current"] .wdCn', e => e.textContent), 'Notch');
      assert.ok(await page.$('.wdCard[data-id="__current"] .wdWorn'));
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'p2');

      /* Account switches: the page reloads within 600 ms; each kind gets its action row. */
      const rows = [
        [null, { kind: 'none' }, 'Увійти, щоб вдягнути'],
        [ELY, { kind: 'elyby', name: 'Elyan', capes: [], writes: false }, 'Вдягнути на ely.by'],
        [OFFLINE, { kind: 'offline', name: 'Brenn' }, 'Вдягнути'],
        [Object.assign({}, MS, { id: 'a-ms2' }), { kind: 'microsoft', name: 'Notch', capes: [], writes: true }, 'Вдягнути']
      ];
      await page.click('.wdAdd');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'an editor open before the switch');
      for (const [acc, prof, label] of rows) {
        const before = (await calls(page, 'profile_wardrobe')).length;
        await page.evaluate(([a, pr]) => { window.__acc = a; __fake.set('profile_wardrobe', { value: pr }); }, [acc, prof]);
        await page.clock.runFor(600);
        await until(async () => (await calls(page, 'profile_wardrobe')).length === before + 1, 'a reload after the switch');
        await until(async () => (await page.textContent('.wdMain')) === label, label);
        assert.equal(!!(await page.$('.wdMain .wdLock')), false, label);
        assert.equal(await page.$('#wdEdBack.on'), null, 'the switch closed the editor');
      }
      /* Their buttons: the sign-in sheet, and Ely.by's site with its note. */
      await page.evaluate(() => { window.__acc = null; __fake.set('profile_wardrobe', { value: { kind: 'none' } }); });
      await page.clock.runFor(600);
      await until(async () => (await page.textContent('.wdMain')) === 'Увійти, щоб вдягнути', 'guest row');
      await page.click('.wdMain');
      assert.equal(await page.evaluate(() => window.__sheet), 1);
      await page.evaluate(a => { window.__acc = a; __fake.set('profile_wardrobe', { value: { kind: 'elyby', name: 'Elyan', capes: [], writes: false } }); }, ELY);
      await page.clock.runFor(600);
      await until(async () => (await page.textContent('.wdMain')) === 'Вдягнути на ely.by', 'ely row');
      await page.click('.wdMain');
      await until(async () => (await calls(page, 'open_url')).length === 1, 'open_url');
      assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://ely.by' }]);
      assert.deepEqual((await toasts(page)).pop(), ['Скін і плащ Ely.by змінюються на сайті', 'Збережи PNG у редагуванні й завантаж його на ely.by']);
      assert.deepEqual(await calls(page, 'skin_apply'), []);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('wearing: offline through the nickname map, licensed with the cape and a full reload, failures', async () => {
    /* c2's picture is 64×64, no cape: the figure wearing it keeps no cape and the page goes on. */
    const capes = [{ id: 'c1', name: 'Міграція', active: true, path: '/g/capes/c1.png' }, { id: 'c2', name: null, active: false, path: '/g/capes/c2.png' }];
    const profile = { kind: 'microsoft', name: 'Notch', skin: { path: '/g/prof/skin.png', model: 'classic' }, capes, writes: true };
    const lib = [mine('w1', 'Зелений', { cape: 'c2' }), mine('w2', 'Синій')];
    const p = await openWardrobe({
      acc: MS, mine: lib, profile,
      pictures: { '/g/prof/skin.png': { color: '#802020' }, '/g/skins/lib/w1.png': { color: '#208020' }, '/g/capes/c1.png': { color: '#111111', legacy: true }, '/g/capes/c2.png': { color: '#222222' } }
    });
    const { page, errors } = p;
    try {
      await until(async () => (await cards(page))[0] === '__current', 'the current card');
      assert.equal(await page.textContent('.wdMeta'), 'На тобі · Classic · з плащем');
      assert.ok(await page.$('.wdCard[data-id="w1"] .wdCapeTag'));
      assert.equal(await page.$('.wdCard[data-id="w2"] .wdCapeTag'), null);
      /* A failure re-enables the button. */
      await page.evaluate(() => __fake.set('skin_apply', { error: 'Забагато змін скіна поспіль — спробуй за хвилину' }));
      await page.click('.wdCard[data-id="w1"]');
      await page.click('.wdMain');
      await until(async () => (await toasts(page)).length === 1, 'failure toast');
      assert.deepEqual(await toasts(page), [['Не вдалося вдягнути', 'Забагато змін скіна поспіль — спробуй за хвилину']]);
      assert.equal(await page.$eval('.wdMain', b => b.disabled), false);
      /* Licensed: the cape differs from the worn one, so cape_set follows, both for the account of the click;
         the cape's failure is told with the skin's toast and the full reload still runs; the now-worn preset
         is selected and the heads are redrawn. */
      const profAfter = Object.assign({}, profile, { skin: { path: '/g/prof/skin.png', model: 'classic' } });
      await page.evaluate(pr => {
        __fake.set('skin_apply', { value: 'licensed' });
        __fake.set('cape_set', { error: 'Плащ <b>не</b> змінено' });
        __fake.set('profile_wardrobe', { value: pr });
        __fake.images['/g/prof/skin.png'] = __fake.images['/g/skins/lib/w1.png'];
      }, profAfter);
      const before = (await calls(page, 'profile_wardrobe')).length;
      await page.click('.wdMain');
      await until(async () => (await page.evaluate(() => window.__heads)) === 1, 'heads redrawn');
      assert.deepEqual((await calls(page, 'skin_apply')).pop(), { path: '/g/skins/lib/w1.png', model: 'classic', id: 'w1', account: 'a-ms' });
      assert.deepEqual(await calls(page, 'cape_set'), [{ id: 'c2', account: 'a-ms' }]);
      assert.equal((await calls(page, 'profile_wardrobe')).length, before + 1);
      const t = await toasts(page);
      assert.deepEqual(t.slice(1), [['Скін вдягнуто, плащ не змінено', 'Плащ <b>не</b> змінено']]);
      await until(async () => (await page.$eval('.wdCard.sel', e => e.dataset.id)) === 'w1', 'the worn preset selected');
      assert.equal((await cards(page))[0], 'w1');
      assert.deepEqual(await page.evaluate(() => window.__worn), [['Notch', 'data:image/png;base64,']]);
      /* The editor's cape row: "Без плаща" and one tile per cape with a picture; the preset's cape marked. */
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdCapeT'), 'cape tiles');
      assert.equal(await page.textContent('.wdCapeRow .wdLbl'), 'Плащ — з акаунта Microsoft');
      assert.deepEqual(await page.$$eval('.wdCapeT', els => els.map(e => [e.dataset.cape, e.title, e.classList.contains('on')])),
        [['', '', false], ['c1', 'Міграція', false], ['c2', 'Плащ', true]]);
      assert.deepEqual(await page.$$eval('.wdEdFoot button', els => els.map(e => e.textContent)), ['Видалити', 'Скасувати', 'Зберегти', 'Зберегти й вдягнути']);
      await page.click('.wdNoCape');
      assert.equal(await page.$eval('.wdCapeT.on', e => e.dataset.cape), '');
      await page.evaluate(() => __fake.set('skin_update', { value: null }));
      await page.click('.wdEdSave');
      await until(async () => (await calls(page, 'skin_update')).length === 1, 'skin_update');
      assert.deepEqual(await calls(page, 'skin_update'), [{ id: 'w1', name: 'Зелений', model: 'classic', cape: null }]);

      /* Offline: recorded for the nickname, the offline toast, no profile request. */
      await page.evaluate(([a, l]) => {
        window.__acc = a;
        __fake.set('profile_wardrobe', { value: { kind: 'offline', name: 'Brenn' } });
        __fake.set('skin_apply', { value: 'offline' });
        __fake.set('skins_list', { value: { defaults: [], mine: l, active: {} } });
      }, [OFFLINE, lib]);
      await until(async () => (await cards(page))[0] === 'w1' && !(await page.$('.wdWorn')), 'offline closet');
      await page.click('.wdCard[data-id="w2"]');
      await page.evaluate(l => __fake.set('skins_list', { value: { defaults: [], mine: l, active: { Brenn: 'w2' } } }), lib);
      const profCalls = (await calls(page, 'profile_wardrobe')).length;
      const capeCalls = (await calls(page, 'cape_set')).length;
      await page.click('.wdMain');
      await until(async () => (await cards(page))[0] === 'w2', 'w2 worn first');
      assert.ok(await page.$('.wdCard[data-id="w2"] .wdWorn'));
      assert.deepEqual((await toasts(page)).pop(), ['Скін вдягнуто', 'Офлайн-акаунт: на Dalvo Group інші бачать скін через /skin']);
      assert.equal((await calls(page, 'profile_wardrobe')).length, profCalls);
      assert.equal((await calls(page, 'cape_set')).length, capeCalls);
      assert.equal(await page.textContent('.wdMain'), 'На тобі');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('editor: modes, twins, drafts (pick, look-up, drop), slim guess, save, replace, delete', async () => {
    const lib = [mine('e1', 'Власний', { model: 'slim' }), mine('e2', 'Як Стів')];
    const p = await openWardrobe({
      acc: OFFLINE, mine: lib,
      pictures: { '/g/skins/lib/e2.png': { color: '#4080ff' }, '/g/skins/default/wide/steve.png': { color: '#4080ff' }, '/g/skins/default/slim/alex.png': { color: '#ffaa00' } }
    });
    const { page, errors } = p;
    const head = () => page.textContent('.wdEdHead b');
    const foot = () => page.$$eval('.wdEdFoot button', els => els.map(e => e.textContent));
    const shut = async () => {
      await page.click('.wdEdCancel');
      await until(() => page.evaluate(() => !document.querySelector('#wdEdBack').classList.contains('on')), 'editor closed');
    };
    try {
      /* An own skin. */
      await page.hover('.wdCard[data-id="e1"]');
      await page.click('.wdCard[data-id="e1"] .wdEdit');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor');
      assert.equal(await head(), 'Редагувати скін');
      assert.equal(await page.inputValue('.wdEdName'), 'Власний');
      assert.deepEqual(await foot(), ['Видалити', 'Скасувати', 'Зберегти', 'Зберегти й вдягнути']);
      assert.equal(await page.$eval('.wdArm.on', b => b.dataset.model), 'slim');
      assert.equal(await page.textContent('.wdZ1'), 'Замінити файл — клікни або перетягни .png');
      /* Arrow keys do nothing while the editor is open; Escape closes it. */
      await page.click('.wdEdHead');
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'e1');
      await page.keyboard.press('Escape');
      await until(() => page.evaluate(() => !document.querySelector('#wdEdBack').classList.contains('on')), 'closed by Escape');

      /* A default card with an identical saved preset opens the preset; without one, a draft copy. */
      await page.click('.wdCard[data-id="default-wide-steve"]');
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor for the twin');
      assert.equal(await page.inputValue('.wdEdName'), 'Як Стів');
      assert.deepEqual(await foot(), ['Видалити', 'Скасувати', 'Зберегти', 'Зберегти й вдягнути']);
      assert.deepEqual(await calls(page, 'skin_import_path'), []);
      await shut();
      await page.evaluate(() => __fake.set('skin_import_path', { value: { path: '/g/skins/drafts/d1.png', name: 'alex', model: 'slim', data: window.__skin('#ffaa00', { slim: true }) } }));
      await page.click('.wdCard[data-id="default-slim-alex"]');
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor for a default');
      assert.deepEqual(await calls(page, 'skin_import_path'), [{ path: '/g/skins/default/slim/alex.png' }]);
      assert.equal(await head(), 'Редагувати скін');
      assert.equal(await page.inputValue('.wdEdName'), 'Alex');
      assert.deepEqual(await foot(), ['Скасувати', 'Зберегти', 'Зберегти й вдягнути']);
      /* Saved as a new preset from the draft copy. */
      await page.evaluate(l => {
        __fake.set('skin_save', { value: { id: 'n1', name: 'Alex', model: 'slim', path: '/g/skins/lib/n1.png', source: 'file', cape: null } });
        __fake.set('skins_list', { value: { defaults: [], mine: [{ id: 'n1', name: 'Alex', model: 'slim', path: '/g/skins/lib/n1.png', source: 'file', cape: null }].concat(l), active: {} } });
        __fake.images['/g/skins/lib/n1.png'] = window.__skin('#ffaa00', { slim: true });
      }, lib);
      await page.click('.wdEdSave');
      await until(async () => (await page.$eval('.wdCard.sel', e => e.dataset.id)) === 'n1', 'the new preset selected');
      assert.deepEqual(await calls(page, 'skin_save'), [{ draft: '/g/skins/drafts/d1.png', name: 'Alex', model: 'slim', source: 'file', replace: null, cape: null }]);
      assert.deepEqual((await toasts(page)).pop(), ['Скін у шафі', 'Alex']);

      /* A new skin: the mystery figure, no draft → the save asks for one. */
      await page.click('.wdAdd');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'new editor');
      assert.equal(await head(), 'Новий скін');
      assert.equal(await page.textContent('.wdZ1'), 'Перетягни .png сюди або клікни');
      assert.equal(await page.textContent('.wdZ2'), '64×64 (сучасний) або 64×32 (legacy)');
      await page.click('.wdEdSave');
      assert.equal(await page.textContent('.wdErr'), 'Спершу обери файл скіна або знайди гравця за ніком');
      /* Picking files: the slim guess, table of pictures. */
      const guesses = [
        [{ slim: true }, null, 'slim'], [{ slim: false }, null, 'classic'], [{ slim: true, legacy: true }, null, 'classic'],
        [{ slim: true }, 'classic', 'classic']
      ];
      for (const [shape, model, want] of guesses) {
        await page.evaluate(([sh, m]) => __fake.set('skin_pick_file', { value: { path: '/g/skins/drafts/f.png', name: 'file <i>', model: m, data: window.__skin('#00ffff', sh) } }), [shape, model]);
        await page.click('.wdArm[data-model="' + (want === 'slim' ? 'classic' : 'slim') + '"]');
        await page.click('.wdZone');
        await until(async () => (await page.textContent('.wdZ1')) === 'file <i>.png', 'picked');
        await until(async () => (await page.$eval('.wdArm.on', b => b.dataset.model)) === want, `${JSON.stringify(shape)} ${model} → ${want}`);
        assert.equal(await page.textContent('.wdZ2'), 'Готово — подивись на модель зліва');
        assert.equal(await page.inputValue('.wdEdName'), 'file <i>');
        await page.evaluate(() => { document.querySelector('.wdZ1').textContent = ''; });
      }
      /* Look-up: a failure marks the field; a success becomes a nickname draft. */
      await page.evaluate(() => __fake.set('skin_lookup', { hold: true }));
      await page.fill('.wdNick', 'Nobody');
      await page.click('.wdFind');
      assert.equal(await page.textContent('.wdFind'), 'Шукаю…');
      await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'skin_lookup' && !h.done)), 'look-up asked');
      await page.evaluate(() => __fake.release(__fake.held.findIndex(h => h.command === 'skin_lookup' && !h.done), { error: 'Гравця не знайдено' }));
      await until(async () => (await page.textContent('.wdErr')) === 'Гравця не знайдено', 'lookup error');
      assert.equal(await page.textContent('.wdFind'), 'Знайти');
      assert.ok(await page.$('.wdNick.bad'));
      await page.evaluate(() => __fake.set('skin_lookup', { value: { path: '/g/skins/drafts/n.png', name: 'Brenn', model: 'classic', data: window.__skin('#00ff00') } }));
      await page.fill('.wdNick', ' Brenn ');
      await page.press('.wdNick', 'Enter');
      await until(async () => (await page.textContent('.wdZ1')) === 'Скін гравця Brenn', 'nick draft');
      assert.equal(await page.$('.wdNick.bad'), null);
      assert.deepEqual((await calls(page, 'skin_lookup')).pop(), { nick: 'Brenn' });
      assert.equal(await page.textContent('.wdErr'), '');
      /* A dropped file while the editor is open goes into it. */
      await page.evaluate(() => __fake.set('skin_import_path', { value: { path: '/g/skins/drafts/drop.png', name: 'dropped', model: null, data: window.__skin('#ff8800', { slim: true }) } }));
      await page.evaluate(() => __fake.emit('dv-drag-drop', { paths: ['/home/p/a.txt', '/home/p/Skin.PNG'], position: { x: 1, y: 1 } }));
      await until(async () => (await page.textContent('.wdZ1')) === 'dropped.png', 'dropped into the editor');
      assert.deepEqual((await calls(page, 'skin_import_path')).pop(), { path: '/home/p/Skin.PNG' });
      assert.equal(await page.$eval('.wdArm.on', b => b.dataset.model), 'slim');
      /* A save failure keeps the editor and re-enables the button. */
      await page.evaluate(() => __fake.set('skin_save', { error: 'Чернетка скіна вже зникла — додай його ще раз' }));
      await page.fill('.wdEdName', '');
      await page.click('.wdEdSave');
      await until(async () => (await toasts(page)).some(t => t[0] === 'Не вдалося зберегти'), 'save failure');
      assert.equal(await page.$eval('.wdEdSave', b => b.disabled), false);
      assert.deepEqual((await calls(page, 'skin_save')).pop(), { draft: '/g/skins/drafts/drop.png', name: '', model: 'slim', source: 'file', replace: null, cape: null });
      await shut();

      /* An own skin: rename only → skin_update; a new picture → skin_save replacing it, old picture data dropped. */
      await page.evaluate(l => __fake.set('skins_list', { value: { defaults: [], mine: l, active: {} } }), lib);
      await page.evaluate(() => { __fake.set('skin_update', { value: null }); });
      await page.click('.wdCard[data-id="e1"]');
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'own editor');
      await page.fill('.wdEdName', '  Новий  ');
      await page.click('.wdArm[data-model="classic"]');
      await page.click('.wdEdSave');
      await until(async () => (await calls(page, 'skin_update')).length === 1, 'skin_update');
      assert.deepEqual(await calls(page, 'skin_update'), [{ id: 'e1', name: 'Новий', model: 'classic', cape: null }]);
      await until(async () => (await toasts(page)).some(t => t[0] === 'Збережено' && t[1] === 'Новий'), 'saved toast');
      await until(() => page.evaluate(() => !document.querySelector('#wdEdBack').classList.contains('on')), 'closed after save');
      await page.click('.wdCard[data-id="e1"]');
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'own editor again');
      await page.evaluate(() => {
        __fake.set('skin_pick_file', { value: { path: '/g/skins/drafts/r.png', name: 'other', model: 'classic', data: window.__skin('#123456') } });
        __fake.set('skin_save', { value: { id: 'e1', name: 'Власний', model: 'classic', path: '/g/skins/lib/e1.png', source: 'file', cape: null } });
      });
      await page.click('.wdZone');
      await until(async () => (await page.textContent('.wdZ1')) === 'other.png', 'replacement picked');
      assert.equal(await page.inputValue('.wdEdName'), 'Власний');
      const asked = (await calls(page, 'image_data')).filter(a => a.path === '/g/skins/lib/e1.png').length;
      await page.click('.wdEdSave');
      await until(async () => (await calls(page, 'skin_save')).length === 3, 'replace save');
      assert.deepEqual((await calls(page, 'skin_save')).pop(), { draft: '/g/skins/drafts/r.png', name: 'Власний', model: 'classic', source: 'file', replace: 'e1', cape: null });
      await until(async () => (await calls(page, 'image_data')).filter(a => a.path === '/g/skins/lib/e1.png').length > asked, 'picture asked again');

      /* Deleting from the editor: "Ні" re-opens it, "Видалити" removes the skin. */
      await page.click('.wdCard[data-id="e1"]');
      await page.click('.wdEditBtn');
      await until(() => page.$('#wdEdBack.on .wdEdDel'), 'own editor with delete');
      await page.click('.wdEdDel');
      assert.equal(await page.textContent('.wdEdQ'), 'Видалити «Власний» з шафи?');
      await page.click('.wdEdFoot button:text("Ні")');
      await until(() => page.$('#wdEdBack.on .wdEdDel'), 're-opened');
      await page.evaluate(l => {
        __fake.set('skin_remove', { value: null });
        __fake.set('skins_list', { value: { defaults: [], mine: l, active: {} } });
      }, [lib[1]]);
      await page.click('.wdEdDel');
      await page.click('.wdEdYes');
      await until(async () => !(await cards(page)).includes('e1'), 'removed');
      assert.deepEqual(await calls(page, 'skin_remove'), [{ id: 'e1' }]);
      assert.equal(await page.$eval('.wdCard.sel', e => e.dataset.id), 'e2');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('drops: overlay, a JPEG is no skin, a PNG opens a new editor, failures, nothing on another page', async () => {
    const p = await openWardrobe({ acc: OFFLINE });
    const { page, errors } = p;
    try {
      await page.evaluate(() => __fake.emit('dv-drag-enter', { paths: [] }));
      assert.equal(await page.$eval('.wdDrop', e => e.classList.contains('on')), true);
      assert.match(await page.textContent('.wdDrop'), /Відпусти, щоб додати скін\s*PNG 64×64/);
      await page.evaluate(() => __fake.emit('dv-drag-leave', null));
      assert.equal(await page.$eval('.wdDrop', e => e.classList.contains('on')), false);
      await page.evaluate(() => __fake.emit('dv-drag-drop', { paths: ['/home/p/photo.jpg', '/home/p/x.jpeg'] }));
      await until(async () => (await toasts(page)).length === 1, 'not a skin');
      assert.deepEqual(await toasts(page), [['Це не скін', 'Перетягни PNG-картинку 64×64']]);
      await page.evaluate(() => __fake.set('skin_import_path', { error: 'Файл завеликий для скіна' }));
      await page.evaluate(() => __fake.emit('dv-drag-drop', { paths: ['/home/p/big.png'] }));
      await until(async () => (await toasts(page)).length === 2, 'import failure');
      assert.deepEqual((await toasts(page))[1], ['Не вдалося додати', 'Файл завеликий для скіна']);
      await page.evaluate(h => __fake.set('skin_import_path', { value: { path: '/g/skins/drafts/x.png', name: h, model: 'classic', data: window.__skin('#ff00ff') } }), HOSTILE);
      await page.evaluate(() => __fake.emit('dv-drag-drop', { paths: ['/home/p/skin.png'] }));
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor from a drop');
      assert.equal(await page.textContent('.wdEdHead b'), 'Новий скін');
      assert.equal(await page.textContent('.wdZ1'), `${HOSTILE}.png`);
      assert.equal(await page.inputValue('.wdEdName'), HOSTILE);
      await page.click('.wdX');
      await until(() => page.evaluate(() => !document.querySelector('#wdEdBack').classList.contains('on')), 'closed');
      /* Another page: the overlay stays hidden and a drop does nothing. */
      const before = (await calls(page, 'skin_import_path')).length;
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.evaluate(() => __fake.emit('dv-drag-enter', { paths: [] }));
      assert.equal(await page.$eval('.wdDrop', e => e.classList.contains('on')), false);
      await page.evaluate(() => __fake.emit('dv-drag-drop', { paths: ['/home/p/skin.png'] }));
      await page.evaluate(() => new Promise(r => setTimeout(r, 200)));
      assert.equal((await calls(page, 'skin_import_path')).length, before);
      assert.equal(await page.$('#wdEdBack.on'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('fits the window: stage and closet side by side, the figure and its action row in view, the grid scrolls', async () => {
    for (const [width, height] of [[1180, 720], [960, 600]]) {
      for (const [count, language] of [[5, 'uk'], [30, 'en']]) {
        const lib = Array.from({ length: count }, (_, i) => mine(`k${i}`, `Скін ${i + 1}`));
        const p = await openWardrobe({ acc: OFFLINE, mine: lib, settings: { language } });
        const { page, errors } = p;
        const at = `${width}×${height}, ${count} skins, ${language}`;
        try {
          await page.setViewportSize({ width, height });
          await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
          /* The figure's canvas takes its box's size in the frame after a layout change (a font that comes late
             on a loaded machine moves the caption): what is measured below is the settled window. */
          await page.evaluate(() => document.fonts.ready);
          await until(() => page.evaluate(() => {
            const b = document.querySelector('.wdBox').getBoundingClientRect();
            const c = document.querySelector('.wdCanvas').getBoundingClientRect();
            return Math.abs(b.width - c.width) < 1 && Math.abs(b.height - c.height) < 1;
          }), `${at}: the figure's canvas filling its box`);
          const m = await page.evaluate(() => {
            const box = s => document.querySelector(s).getBoundingClientRect();
            const st = document.getElementById('stage');
            const grid = document.querySelector('.wdGrid');
            return {
              page: [st.scrollHeight, st.clientHeight, st.scrollWidth, st.clientWidth],
              stage: box('.wdStage'), closet: box('.wdCloset'), canvas: box('.wdCanvas'), fig: box('.wdFig'),
              ped: box('.wdPed'), acts: box('.wdActs'), main: box('.wdMain'), cap: box('.wdCap'),
              grid: [grid.scrollHeight, grid.clientHeight]
            };
          });
          assert.ok(m.page[0] <= m.page[1] && m.page[2] <= m.page[3], `${at}: the page does not scroll ${JSON.stringify(m.page)}`);
          assert.ok(m.closet.left >= m.stage.right && Math.abs(m.closet.top - m.stage.top) < 1, `${at}: side by side`);
          for (const k of ['stage', 'closet', 'acts', 'main']) {
            assert.ok(m[k].top >= 0 && m[k].bottom <= height && m[k].right <= width, `${at}: ${k} in the window ${JSON.stringify(m[k])}`);
          }
          /* The figure's canvas fills its area, a figure's proportions rather than a sliver, above the caption. */
          assert.ok(m.canvas.height >= 200 && m.canvas.height <= 1.6 * m.canvas.width, `${at}: canvas ${m.canvas.width}×${m.canvas.height}`);
          assert.ok(m.canvas.bottom <= m.cap.top + 1 && m.ped.bottom <= m.fig.bottom, `${at}: the pedestal in the figure area ${JSON.stringify([m.canvas, m.cap, m.ped, m.fig])}`);
          assert.ok(m.grid[0] > m.grid[1], `${at}: the grid holds more than it shows ${m.grid}`);
          const scrolled = await page.$eval('.wdGrid', g => { g.scrollTop = 200; return g.scrollTop; });
          assert.ok(scrolled > 0, `${at}: the grid scrolls`);
          assert.equal(await page.$eval('#stage', s => s.scrollTop), 0, at);
          /* Its entrance: the page fills the stage to the bottom, so at no moment of its slide and its parts'
             rise may it reach past the stage (a scroll bar would flash). Opened again, the page and its parts
             start moving together; every moment is looked at with the animations held there. */
          const entrance = await page.evaluate(() => {
            const st = document.getElementById('stage');
            const pg = document.getElementById('page-wardrobe');
            __fake.hooks.go('home');
            /* Styled hidden before it shows again, so that its entrance starts anew. */
            void getComputedStyle(pg).display;
            __fake.hooks.go('wardrobe');
            const moving = document.getAnimations().filter(a => a.effect && pg.contains(a.effect.target));
            const entering = moving.filter(a => a.effect.target === pg || a.effect.target.parentElement === pg).length;
            moving.forEach(a => a.pause());
            const seen = [];
            for (const t of [0, 40, 100, 200, 350, 600]) {
              moving.forEach(a => { a.currentTime = t; });
              seen.push([t, st.scrollHeight, st.clientHeight]);
            }
            moving.forEach(a => a.play());
            return { entering, seen };
          });
          assert.ok(entrance.entering > 0, `${at}: the page comes in animated`);
          for (const [t, scrollH, clientH] of entrance.seen) {
            assert.ok(scrollH <= clientH, `${at}: the stage does not scroll ${t} ms into the entrance [${scrollH},${clientH}]`);
          }
          assert.deepEqual(errors, []);
        } finally {
          await p.close();
        }
      }
    }
  });
});
