/* The crash window and the stuck-loader watch on the fake host with the page's clock: the analysis per
   kind, the fixes and their failures, the feedback text, and the watch once per mark. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');
const { EVIL, openHome, game, log, calls, windowCalls, toasts } = require('./play-fixtures');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const analysis = (o = {}) => Object.assign({ kind: 'unknown', title: 'Гра впала', detail: 'Деталі', mods: [], missing: [], report: null, tail: [] }, o);
const buttons = page => page.$$eval('#modal .crBtns button', els => els.map(e => e.textContent));
const errLine = page => page.$eval('#modal .crash .mErr', e => (e.hidden ? '' : e.textContent));
const crash = async (page, id = 'fab') => {
  await page.evaluate(i => __fake.hooks.hooks.call('crashWindow', i), id);
  await until(() => page.$('#modal .crash'), 'crash window');
};
const recordHooks = page => page.evaluate(() => {
  window.__hk = [];
  for (const n of ['feedback', 'instSettings', 'refreshContent']) __fake.hooks.hooks.register(n, (...a) => window.__hk.push([n, ...a.map(x => (x && x.id ? x.id : x))]));
});

describe('crash window and stuck-loader watch', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('each kind shows its icon; the report, settings and log tail appear only where they belong', async () => {
    const tail = Array.from({ length: 20 }, (_, i) => 'tail ' + i);
    const table = [
      ['missing_dep', '🧩', 'fab', { report: '/g/crash-reports/c.txt' }, ['Звіт про краш', 'Надіслати нам', 'Консоль', 'Запустити ще раз']],
      ['wrong_version', '🕰', 'fab', {}, ['Надіслати нам', 'Консоль', 'Запустити ще раз']],
      ['incompatible', '⚔', 'fab', {}, null],
      ['java', '☕', 'fab', {}, null],
      ['memory', '🧠', 'fab', {}, ['Надіслати нам', 'Консоль', 'Налаштування збірки', 'Запустити ще раз']],
      ['memory', '🧠', 'gone', {}, ['Надіслати нам', 'Консоль', 'Запустити ще раз']],
      ['mixin', '🔧', 'fab', {}, null],
      ['config', '📄', 'fab', {}, null],
      ['suspect', '🔎', 'fab', {}, null],
      ['unknown', '💥', 'fab', { tail }, null],
      ['strange', '💥', 'fab', { tail }, null]
    ];
    const p = await openHome(suite, { results: { crash_analyze: { value: analysis() } } });
    const { page } = p;
    try {
      await recordHooks(page);
      for (const [kind, icon, id, extra, btns] of table) {
        await page.evaluate(a => __fake.set('crash_analyze', { value: a }), analysis(Object.assign({ kind, tail: ['t'] }, extra)));
        await page.evaluate(() => { document.getElementById('modal').replaceChildren(); });
        await crash(page, id);
        assert.equal(await page.textContent('#modal .crIco'), icon, kind);
        assert.equal(await page.textContent('#modal .crSub'), id === 'gone' ? '«збірка» закрилась з помилкою' : '«Fabric Pack» закрилась з помилкою');
        if (btns) assert.deepEqual(await buttons(page), btns, kind + ' ' + id);
        const pre = await page.$('#modal .crTail');
        if (kind === 'unknown' || kind === 'strange') {
          assert.deepEqual((await pre.textContent()).split('\n'), tail.slice(8), kind);
          assert.equal(await pre.getAttribute('data-noi18n'), '');
        } else {
          assert.equal(pre, null, kind);
        }
      }
      assert.deepEqual(await calls(page, 'crash_analyze').then(c => c[0]), { id: 'fab', since: 0 });
      await page.evaluate(a => __fake.set('crash_analyze', { value: a }), analysis({ kind: 'memory' }));
      await crash(page, 'fab');
      await page.click('#modal .crBtns button:text-is("Налаштування збірки")');
      assert.deepEqual(await page.evaluate(() => window.__hk), [['instSettings', 'fab', 'launch']]);
      await page.evaluate(a => __fake.set('crash_analyze', { value: a }), analysis({ report: '/g/crash-reports/c.txt' }));
      await page.evaluate(() => __fake.set('crash_open', { error: 'Це не звіт про краш' }));
      await crash(page, 'fab');
      await page.click('#modal .crBtns button:text-is("Звіт про краш")');
      assert.deepEqual((await calls(page, 'crash_open')).pop(), { path: '/g/crash-reports/c.txt' });
      await until(async () => (await errLine(page)) === 'Це не звіт про краш', 'error line');
      await page.evaluate(e => __fake.set('crash_analyze', { error: e }), EVIL);
      await page.evaluate(() => __fake.hooks.hooks.call('crashWindow', 'fab'));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Гра закрилась з помилкою'), 'analysis failure');
      assert.deepEqual((await toasts(page)).find(t => t[0] === 'Гра закрилась з помилкою'), ['Гра закрилась з помилкою', EVIL, 'error']);
    } finally {
      await p.close();
    }
  });

  it('rows: "Вимкнути" switches the mod off; "Встановити" installs by id, else the best search hit, else says so', async () => {
    const a = analysis({
      kind: 'missing_dep',
      missing: [['fabric-api', 'Sodium'], ['weird_mod', 'Iris'], ['nothing_here', EVIL]],
      mods: [{ id: 'sodium', name: EVIL, file: 'sodium-0.5.jar' }, { id: 'nofile', name: 'No File', file: null }]
    });
    const p = await openHome(suite, { results: { crash_analyze: { value: a }, mr_install: { value: null }, content_toggle: { error: 'Файл не знайдено' } } });
    const { page } = p;
    try {
      await recordHooks(page);
      await crash(page);
      const rowTexts = await page.$$eval('#modal .crRow', els => els.map(e => [e.querySelector('b').textContent, e.querySelector('small').textContent, e.querySelector('button') ? e.querySelector('button').textContent : null]));
      assert.deepEqual(rowTexts, [
        ['fabric-api', 'потрібен для Sodium', 'Встановити'],
        ['weird_mod', 'потрібен для Iris', 'Встановити'],
        ['nothing_here', 'потрібен для ' + EVIL, 'Встановити'],
        [EVIL, 'sodium-0.5.jar', 'Вимкнути'],
        ['No File', 'nofile', null]
      ]);
      const btn = i => page.$$('#modal .crRow button').then(b => b[i]);

      /* A Modrinth id: installed at once. (The press goes to the button itself: the window's rise-in and a
         toast over it can make a pointer click at a point miss it on a loaded machine.) */
      await (await btn(0)).evaluate(b => b.click());
      await until(async () => (await calls(page, 'mr_install')).length === 1, 'install asked');
      await until(async () => (await (await btn(0)).textContent()) === 'Встановлено', 'installed');
      assert.deepEqual(await calls(page, 'mr_install'), [{ instance: 'fab', project: 'fabric-api', kind: 'mod' }]);
      assert.equal(await (await btn(0)).isDisabled(), true);
      assert.equal(await (await btn(0)).evaluate(b => b.classList.contains('pri')), false);

      /* Not an id: the first search hit. */
      await page.evaluate(() => {
        __fake.set('mr_install', { error: 'Проєкт не знайдено' });
        __fake.set('mr_search', { delay: 1000, value: { hits: [{ project_id: 'P7dR8mSH', title: 'Weird <Mod>' }, { project_id: 'x', title: 'x' }], total: 2 } });
      });
      await (await btn(1)).click();
      assert.equal(await (await btn(1)).textContent(), '…');
      await until(async () => (await calls(page, 'mr_search')).length === 1, 'search');
      assert.deepEqual(await calls(page, 'mr_search'), [{ kind: 'mod', query: 'weird_mod', categories: [], sort: 'relevance', offset: 0, instance: 'fab', gameVersion: null, loader: null }]);
      await page.evaluate(() => __fake.set('mr_install', { value: null }));
      await page.clock.runFor(1000);
      await until(async () => (await (await btn(1)).textContent()) === 'Встановлено: Weird <Mod>', 'installed the hit');
      assert.deepEqual((await calls(page, 'mr_install')).slice(1), [{ instance: 'fab', project: 'weird_mod', kind: 'mod' }, { instance: 'fab', project: 'P7dR8mSH', kind: 'mod' }]);

      /* No hit: the error line names the mod and the button can be pressed again. */
      await page.evaluate(() => {
        __fake.set('mr_install', { error: 'Проєкт не знайдено' });
        __fake.set('mr_search', { value: { hits: [], total: 0 } });
      });
      await (await btn(2)).click();
      await until(async () => (await errLine(page)) !== '', 'error line');
      assert.equal(await errLine(page), 'Не знайшли «nothing_here» на Modrinth — пошукай у каталозі вручну');
      assert.equal(await (await btn(2)).textContent(), 'Встановити');
      assert.equal(await (await btn(2)).isDisabled(), false);

      /* "Вимкнути": a failure keeps the button, a success disables it. */
      await (await btn(3)).click();
      await until(async () => (await errLine(page)) === 'Файл не знайдено', 'toggle failure');
      assert.equal(await (await btn(3)).textContent(), 'Вимкнути');
      assert.equal(await (await btn(3)).isDisabled(), false);
      await page.evaluate(() => __fake.set('content_toggle', { value: null }));
      await (await btn(3)).click();
      await until(async () => (await (await btn(3)).textContent()) === 'Вимкнено', 'switched off');
      assert.deepEqual((await calls(page, 'content_toggle')).pop(), { instance: 'fab', kind: 'mod', file: 'sodium-0.5.jar', enabled: false });
      assert.equal(await errLine(page), '');
      assert.deepEqual(await page.evaluate(() => window.__hk.map(h => h.join(' '))), ['refreshContent fab', 'refreshContent fab', 'refreshContent fab']);
      assert.equal(await page.$('#modal img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await p.close();
    }
  });

  it('"Надіслати нам" prefills at most 2,900 characters; "Консоль" and "Запустити ще раз" close the window', async () => {
    const tail = Array.from({ length: 40 }, (_, i) => `${i} ` + '😀'.repeat(300));
    const a = analysis({ kind: 'java', title: 'Мод потребує новішої Java', detail: 'Онови Java', tail });
    const p = await openHome(suite, { results: { crash_analyze: { value: a }, game_log: { value: [] }, launch: { pending: true } } });
    const { page } = p;
    try {
      await recordHooks(page);
      await crash(page);
      await page.click('#modal .crBtns button:text-is("Надіслати нам")');
      const text = await page.evaluate(() => window.__hk[0][1]);
      assert.equal(Array.from(text).length, 2900);
      assert.ok(text.startsWith('Гра впала: Мод потребує новішої Java\nЗбірка: Fabric Pack (Fabric 1.20.1)\nОнови Java\n\nОстанні рядки логу:\n25 😀'), text.slice(0, 140));
      const short = await page.evaluate(x => __fake.hooks.api.crashReport(x, null, 'збірка'), analysis({ tail: ['a', 'b'] }));
      assert.equal(short, 'Гра впала: Гра впала\nЗбірка: збірка\nДеталі\n\nОстанні рядки логу:\na\nb');
      // the feedback form takes the window's place with the report in its text
      await until(() => page.$('#modal #fbText'), 'feedback form');
      assert.equal(await page.$('#modal .crash'), null);
      assert.equal(await page.$eval('#modal #fbText', e => e.value), text);

      await crash(page);
      await page.click('#modal .crBtns button:text-is("Консоль")');
      assert.equal(await page.evaluate(() => document.getElementById('veil').classList.contains('on')), false);
      assert.equal(await page.evaluate(() => document.getElementById('cons').classList.contains('on')), true);
      assert.deepEqual(await calls(page, 'game_log'), [{ id: 'fab' }]);

      await page.evaluate(() => __fake.hooks.go('settings'));
      await crash(page, 'van');
      await page.click('#modal .crBtns button:text-is("Запустити ще раз")');
      assert.deepEqual(await calls(page, 'launch'), [{ id: 'van', server: 'mc.dalvo.example', ramGb: 6 }]);
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'settings');
      assert.equal(await page.textContent('#hName'), 'Vanilla');
    } finally {
      await p.close();
    }
  });

  it('the watch stops a stuck loader 1.5 s after its line, once per mark, and its end opens nothing more; the next run is caught like the first', async () => {
    const p = await openHome(suite, {
      settings: { after_game: 'close', console_on_crash: false },
      results: { games_running: { value: ['fab'] }, game_stop: { value: null }, launch: { pending: true }, crash_analyze: { value: analysis({ kind: 'incompatible', title: 'Моди несумісні' }) } }
    });
    const { page } = p;
    try {
      await until(() => page.$('[data-hcard="fab"].running'), 'running game');
      await log(page, 'van', 'nothing to see');
      await log(page, 'fab', '[main/ERROR]: INCOMPATIBLE MODS FOUND!');
      await log(page, 'fab', 'Some of your mods are incompatible with the game or each other!');
      await page.clock.runFor(1400);
      assert.deepEqual(await calls(page, 'game_stop'), []);
      await page.clock.runFor(100);
      await until(() => page.$('#modal .crash'), 'crash window');
      assert.deepEqual(await calls(page, 'game_stop'), [{ id: 'fab' }]);
      assert.equal(await page.textContent('#modal .crTitle'), 'Моди несумісні');
      await game(page, 'fab', 'exited');
      assert.deepEqual(await windowCalls(page), ['show', 'unminimize', 'setFocus']);
      assert.deepEqual(await calls(page, 'app_exit'), []);
      await log(page, 'fab', 'Missing or unsupported mandatory dependencies:');
      await page.clock.runFor(5000);
      assert.equal((await calls(page, 'crash_analyze')).length, 1);
      assert.equal((await calls(page, 'game_stop')).length, 1);
      /* The mark is gone 10 s after the window was asked for: the next stuck screen is caught again. */
      await page.clock.runFor(5000);
      await log(page, 'fab', 'Incompatible mod set!');
      await page.clock.runFor(1500);
      await until(async () => (await calls(page, 'crash_analyze')).length === 2, 'second window');
      assert.equal((await calls(page, 'game_stop')).length, 2);

      /* The fix is in, "Запустити ще раз" within seconds, and the new run stops on the same screen: its
         mark is its own, so it is caught like the first, and once. */
      await until(() => page.$('#modal .crash'), 'the second window');
      await game(page, 'fab', 'exited');
      await page.click('#modal .crBtns button:text-is("Запустити ще раз")');
      await until(async () => (await calls(page, 'launch')).length === 1, 'the relaunch');
      await game(page, 'fab', 'running');
      await page.clock.runFor(2000);
      await log(page, 'fab', 'Incompatible mods found!');
      await log(page, 'fab', 'Incompatible mods found!');
      await page.clock.runFor(1500);
      await until(async () => (await calls(page, 'crash_analyze')).length === 3, 'the new run\'s window');
      assert.deepEqual((await calls(page, 'game_stop')).slice(2), [{ id: 'fab' }]);
      /* The second run's mark outlives the first run's 10 s. */
      await page.clock.runFor(8000);
      await log(page, 'fab', 'Incompatible mods found!');
      await page.clock.runFor(1500);
      assert.equal((await calls(page, 'game_stop')).length, 3);
      assert.equal((await calls(page, 'crash_analyze')).length, 3);
    } finally {
      await p.close();
    }
  });
});
