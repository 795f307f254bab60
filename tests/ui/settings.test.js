/* The settings page: the writer's batch, row handlers, conditions, search, owner-only page, memory,
   game-folder move, storage, background tiles, failures, and outside texts kept as text. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const WINDOWS_UA = `Object.defineProperty(navigator, 'userAgent', { get: () => 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36' });`;
const loaded = page => until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
const openSettings = async (page, id) => {
  await loaded(page);
  await page.evaluate(() => __fake.hooks.go('settings'));
  if (id) await page.dispatchEvent(`.setNav [data-sp="${id}"]`, 'click');
};
const sets = page => page.evaluate(() => __fake.callsOf('settings_set'));
const rows = page => page.$$eval('#setBody [data-row]', els => els.map(e => e.dataset.row));
const pagesShown = page => page.$$eval('#setBody [data-sp-page]', els => els.map(e => e.dataset.spPage));
/* Every toast the page has shown, closed ones too: a toast closes itself after a few seconds of real time,
   which a loaded machine can spend between two looks. */
const toastTexts = toastsSeen;

describe('settings page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('moving the size slider sends one batch 250 ms after the last movement and zooms at every step', async () => {
    const p = await suite.open({ clock: true });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await openSettings(page, 'look');
      await page.clock.runFor(1000);
      const before = (await sets(page)).length;
      for (const v of [105, 110, 115, 120, 125]) {
        await page.$eval('input[data-set="ui_scale"]', (el, x) => {
          el.value = String(x);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }, v);
        assert.equal(await page.evaluate(() => document.body.style.zoom), String(v / 100));
        assert.equal(await page.textContent('[data-row="ui_scale"] .rv'), v + '%');
        await page.clock.runFor(100);
      }
      assert.equal((await sets(page)).length, before);
      await page.clock.runFor(200);
      await until(async () => (await sets(page)).length === before + 1, 'one settings_set');
      assert.deepEqual((await sets(page)).slice(before), [{ changes: { ui_scale: 125 } }]);
      await page.clock.runFor(1000);
      assert.equal((await sets(page)).length, before + 1);
    } finally {
      await p.close();
    }
  });

  it('number rows: whole, clamped, empty or zero is the minimum; dl_auto swaps the rows', async () => {
    const p = await suite.open({ config: { settings: { dl_auto: true, dl_auto_level: 23 } } });
    const { page } = p;
    try {
      await openSettings(page, 'net');
      assert.deepEqual(await rows(page), ['dl_auto', 'dl_auto_level']);
      assert.match(await page.textContent('[data-row="dl_auto_level"]'), /23 файли\s*одночасно/);
      await page.click('[data-set="dl_auto"]');
      await until(async () => (await rows(page)).length === 4, 'number rows');
      assert.deepEqual(await rows(page), ['dl_auto', 'dl_parallel', 'dl_retries', 'dl_timeout']);
      assert.equal(await page.evaluate(() => __fake.hooks.settings().dl_auto), false);
      const table = [
        ['dl_parallel', '0', 1], ['dl_parallel', '', 1], ['dl_parallel', '100', 64], ['dl_parallel', '7.6', 8],
        ['dl_parallel', '-3', 1], ['dl_retries', '11', 10], ['dl_timeout', '2', 5], ['dl_timeout', '301', 300]
      ];
      for (const [key, typed, want] of table) {
        await page.fill(`input[data-set="${key}"]`, typed);
        await page.press(`input[data-set="${key}"]`, 'Tab');
        assert.equal(await page.evaluate(k => __fake.hooks.settings()[k], key), want, `${key} ${JSON.stringify(typed)}`);
        assert.equal(await page.inputValue(`input[data-set="${key}"]`), String(want));
      }
      await until(async () => (await page.evaluate(() => [__fake.settings.dl_parallel, __fake.settings.dl_timeout].join())) === '1,300', 'stored');
      await page.click('[data-set="dl_auto"]');
      await until(async () => (await rows(page)).length === 2, 'back to the level');
    } finally {
      await p.close();
    }
  });

  it('search: "java" finds the java page; English words find nothing; nothing found says so', async () => {
    for (const [ua, graphics] of [[null, false], [WINDOWS_UA, true]]) {
      const p = await suite.open(ua ? { init: ua } : {});
      const { page } = p;
      try {
        await openSettings(page);
        await page.fill('#setQ', '  JAVA ');
        assert.deepEqual(await pagesShown(page), ['java']);
        const blocks = await page.$$eval('#setBody .sblk h3', els => els.map(e => e.textContent));
        assert.deepEqual(blocks, graphics ? ['Java', 'Відеокарта'] : ['Java']);
        await page.fill('#setQ', 'консоль');
        assert.deepEqual(await pagesShown(page), ['console']);
        await page.fill('#setQ', 'zzzz');
        assert.equal((await page.textContent('#setBody')).trim(), 'Нічого не знайшли. Спробуй інше слово.');
      } finally {
        await p.close();
      }
    }
    const p = await suite.open({ config: { settings: { language: 'en' } } });
    try {
      await openSettings(p.page);
      await p.page.fill('#setQ', 'memory');
      await until(async () => /Nothing found|Нічого/.test(await p.page.textContent('#setBody')), 'nothing found');
      assert.deepEqual(await pagesShown(p.page), []);
      await p.page.fill('#setQ', 'пам’ять');
      assert.deepEqual(await pagesShown(p.page), ['java']);
    } finally {
      await p.close();
    }
  });

  it('a press on the nav still opens its page when the settings arrive between its down and up', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await openSettings(page, 'general');
      /* The page slides in: the pointer goes down once the nav stands still. */
      await page.evaluate(() => Promise.all(document.querySelector('#page-settings').getAnimations().map(a => a.finished)));
      await page.hover('.setNav [data-sp="java"]');
      await page.mouse.down();
      await page.evaluate(() => __fake.hooks.hooks.call('settingsLoaded'));
      await page.mouse.up();
      await until(async () => (await pagesShown(page)).join() === 'java', 'the java page');
    } finally {
      await p.close();
    }
  });

  it('the first setting shows without scrolling at every window size, also after another page was left scrolled down', async () => {
    const p = await suite.open();
    const { page } = p;
    /* Measured once the page's entry animations have run out. */
    const still = () => page.evaluate(() => Promise.all(document.getAnimations()
      .filter(a => a.effect && Number.isFinite(a.effect.getComputedTiming().endTime)).map(a => a.finished.catch(() => {}))));
    try {
      await loaded(page);
      for (const [width, height] of [[960, 600], [1180, 720]]) {
        for (const [ui_scale, rail_wide] of [[100, false], [100, true], [125, false]]) {
          const what = `${width}×${height}, size ${ui_scale}, wide rail ${rail_wide}`;
          await page.setViewportSize({ width, height });
          await page.evaluate(ch => { for (const [k, v] of Object.entries(ch)) __fake.hooks.setS(k, v); }, { ui_scale, rail_wide });
          /* Home, scrolled to its bottom, then the settings. */
          await page.evaluate(() => __fake.hooks.go('home'));
          await page.evaluate(() => { const st = document.querySelector('#stage'); st.scrollTop = st.scrollHeight; });
          await page.evaluate(() => __fake.hooks.go('settings'));
          await until(() => page.$('#setBody .srow'), 'settings drawn');
          await still();
          const got = await page.evaluate(() => {
            const st = document.querySelector('#stage');
            const box = st.getBoundingClientRect();
            const row = document.querySelector('#setBody .srow').getBoundingClientRect();
            return { scroll: st.scrollTop, top: row.top >= box.top - 1, bottom: row.bottom <= Math.min(box.bottom, innerHeight) + 1, rect: [row.top, row.bottom, box.top, box.bottom] };
          });
          assert.ok(got.scroll === 0 && got.top && got.bottom, `${what}: ${JSON.stringify(got)}`);
          /* And back: home opens at its top. */
          await page.evaluate(() => { document.querySelector('#stage').scrollTop = 400; });
          await page.evaluate(() => __fake.hooks.go('home'));
          assert.equal(await page.evaluate(() => document.querySelector('#stage').scrollTop), 0, what);
        }
      }
    } finally {
      await p.close();
    }
  });

  it('a non-owner never sees the admin page, even when dv-set-page names it', async () => {
    const p = await suite.open({ storage: { 'dv-set-page': 'admin' } });
    const { page } = p;
    try {
      await openSettings(page);
      assert.deepEqual(await pagesShown(page), ['general']);
      const nav = await page.$$eval('.setNav [data-sp]', els => els.map(e => e.dataset.sp));
      assert.deepEqual(nav, ['general', 'look', 'accounts', 'game', 'java', 'console', 'net', 'folders', 'storage', 'about']);
      await page.fill('#setQ', 'адмін');
      assert.deepEqual(await pagesShown(page), []);
    } finally {
      await p.close();
    }
    /* A known page is kept. */
    const q = await suite.open({ storage: { 'dv-set-page': 'storage' } });
    try {
      await openSettings(q.page);
      assert.deepEqual(await pagesShown(q.page), ['storage']);
    } finally {
      await q.close();
    }
  });

  it('memory: notes while dragging, the recommended amount stores 0, "Повернути рекомендовану" writes 0', async () => {
    const p = await suite.open({ config: { settings: { ram_gb: 10 } } });
    const { page } = p;
    try {
      await openSettings(page, 'java');
      await until(async () => (await page.evaluate(() => __fake.hooks.system().total_ram_gb)) === 15.6, 'system info');
      await page.dispatchEvent('.setNav [data-sp="java"]', 'click');
      assert.match(await page.textContent('[data-row="ram_gb"] small'), /У тебе 15,6 ГБ • раджу 6 ГБ/);
      assert.equal(await page.getAttribute('#ramR', 'max'), '14');
      assert.equal(await page.inputValue('#ramR'), '10');
      const drag = v => page.$eval('#ramR', (el, x) => {
        el.value = String(x);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, v);
      const notes = [[14, 'Забагато: системі й браузеру нічого не лишиться, гра може зависати'],
        [2, 'Замало для модів: сучасним збіркам треба 4 ГБ і більше'], [6, 'Саме те, що раджу для твого ПК'], [8, '']];
      for (const [v, note] of notes) {
        await drag(v);
        assert.equal(await page.textContent('#ramNote'), note, String(v));
        assert.equal(await page.textContent('[data-row="ram_gb"] .rv'), v + ' ГБ');
      }
      await page.$eval('#ramR', el => {
        el.value = '6';
        el.dispatchEvent(new Event('change', { bubbles: true }));
      });
      assert.equal(await page.evaluate(() => __fake.hooks.settings().ram_gb), 0);
      assert.equal(await page.$('#ramRec'), null);
      await page.$eval('#ramR', el => {
        el.value = '9';
        el.dispatchEvent(new Event('change', { bubbles: true }));
      });
      assert.equal(await page.evaluate(() => __fake.hooks.settings().ram_gb), 9);
      await page.click('#ramRec');
      assert.equal(await page.evaluate(() => __fake.hooks.settings().ram_gb), 0);
      await until(async () => (await page.evaluate(() => __fake.settings.ram_gb)) === 0, 'stored 0');
    } finally {
      await p.close();
    }
  });

  it('game folder: a move is refused while a game runs, shows percentages, and reloads the art', async () => {
    const p = await suite.open({ config: { results: {
      game_dir_get: { value: { path: '/home/p/<b>game</b>', is_default: false, size: 3 * 1024 ** 3 } },
      game_dir_pick: { value: '/mnt/new' },
      game_dir_set: { pending: true }
    } } });
    const { page } = p;
    try {
      await openSettings(page, 'folders');
      await until(async () => (await page.textContent('.gdPath')) === '/home/p/<b>game</b>', 'folder shown');
      assert.equal(await page.textContent('.gdLine'), 'Версії, збірки, світи й Java • зараз 3,0 ГБ');
      assert.equal(await page.$$eval('.gdPath *', els => els.length), 0);
      assert.equal(await page.textContent('[data-gd="back"]'), 'Повернути стандартну теку');

      await page.evaluate(() => __fake.hooks.run.add('i1'));
      await page.click('[data-gd="back"]');
      await until(async () => (await toastTexts(page)).length > 0, 'refusal');
      assert.deepEqual(await toastTexts(page), [['Спершу закрий гру', 'Поки гра працює, файли переносити не можна']]);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('game_dir_set')), []);

      await page.evaluate(() => __fake.hooks.run.clear());
      const artCalls = await page.evaluate(() => __fake.callsOf('game_art').length);
      await page.click('[data-gd="move"]');
      await until(async () => (await page.evaluate(() => __fake.callsOf('game_dir_set').length)) === 1, 'move started');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('game_dir_set')), [{ target: '/mnt/new' }]);
      assert.equal(await page.textContent('[data-gd="move"]'), 'Переносимо…');
      assert.equal(await page.isDisabled('[data-gd="move"]'), true);
      for (const [done, total, text] of [[1, 3, 'Переносимо 33%'], [3, 3, 'Переносимо 100%'], [5, 0, 'Переносимо 500%']]) {
        await page.evaluate(([d, t]) => __fake.emit('dir-move', { done: d, total: t }), [done, total]);
        assert.equal(await page.textContent('[data-gd="move"]'), text);
      }
      /* A second press while it runs does nothing. */
      await page.evaluate(() => __fake.set('game_dir_set', { value: '/mnt/new/Dalvo' }));
      await page.click('[data-gd="back"]', { force: true });
      assert.equal(await page.evaluate(() => __fake.callsOf('game_dir_set').length), 1);
    } finally {
      await p.close();
    }
    const q = await suite.open({ config: { results: { game_dir_get: { value: { path: '/g', is_default: true, size: 0 } }, game_dir_set: { value: '/g' } } } });
    try {
      await openSettings(q.page, 'folders');
      await until(async () => (await q.page.textContent('.gdPath')) === '/g', 'folder shown');
      assert.equal(await q.page.isHidden('[data-gd="back"]'), true);
      const artCalls = await q.page.evaluate(() => __fake.callsOf('game_art').length);
      await q.page.evaluate(() => __fake.set('game_dir_pick', { value: '/x' }));
      await q.page.click('[data-gd="move"]');
      await until(async () => (await toastTexts(q.page)).some(t => t[0] === 'Файли гри перенесено'), 'moved');
      await until(async () => (await q.page.evaluate(() => __fake.callsOf('game_art').length)) === artCalls + 1, 'art again');
      await until(async () => (await q.page.textContent('[data-gd="move"]')) === 'Перенести…', 'button back');
      /* The row was drawn again after the move: each of its buttons still acts once a press. */
      await q.page.evaluate(() => __fake.set('game_dir_pick', { value: null }));
      const count = c => q.page.evaluate(cmd => __fake.callsOf(cmd).length, c);
      const before = [await count('game_dir_open'), await count('game_dir_pick')];
      await q.page.click('[data-gd="open"]');
      await q.page.click('[data-gd="move"]');
      await until(async () => (await count('game_dir_pick')) > before[1], 'the picker asked');
      await q.page.evaluate(() => new Promise(r => setTimeout(r, 0)));
      assert.deepEqual([await count('game_dir_open'), await count('game_dir_pick')], [before[0] + 1, before[1] + 1]);
      await q.page.evaluate(() => __fake.set('game_dir_pick', { value: '/x' }));
      await q.page.evaluate(() => __fake.set('game_dir_set', { error: 'Немає місця <b>!</b>' }));
      await q.page.click('[data-gd="move"]');
      await until(async () => (await toastTexts(q.page)).some(t => t[0] === 'Не вдалося перенести'), 'failure');
      assert.ok((await toastTexts(q.page)).some(t => t[1] === 'Немає місця <b>!</b>'));
      /* The core's refusal while other work holds the folder, and a failure that names its file: each in its own
         words, in both languages. */
      const refusal = 'Зараз встановлюється модпак — перенеси файли, коли встановлення завершиться';
      const copyFailed = 'Не вдалося скопіювати файл /g/<b>x</b>.jar: No space left on device (os error 28)';
      for (const [lang, error, line] of [
        ['uk', refusal, refusal],
        ['en', refusal, 'A modpack is being installed — move the files when the install ends'],
        ['en', copyFailed, 'Could not copy the file /g/<b>x</b>.jar: No space left on device (os error 28)']
      ]) {
        await q.page.evaluate(l => I18N.set(l), lang);
        const seen = (await toastTexts(q.page)).length;
        await q.page.evaluate(e => __fake.set('game_dir_set', { error: e }), error);
        await q.page.click('[data-gd="move"]');
        await until(async () => (await toastTexts(q.page)).length > seen, 'the answer shown');
        assert.deepEqual((await toastTexts(q.page)).slice(seen), [[lang === 'en' ? 'Could not move' : 'Не вдалося перенести', line]]);
        assert.equal(await q.page.$$eval('#toasts .tSub *:not([data-noi18n])', els => els.length), 0);
      }
      await q.page.evaluate(() => I18N.set('uk'));
    } finally {
      await q.close();
    }
  });

  it('storage: six parts, cleaning reloads the art, instance names stay text, failures show their text', async () => {
    const GB = 1024 ** 3;
    const MB = 1024 ** 2;
    const info = { instances: 2 * GB, game: 512 * MB, assets: 300 * MB, java: 200 * MB, cache: 1536 * 1024, logs: 10 * 1024, free: 100 * GB,
      per: [{ id: 'a', name: 'Мала', size: 10 * MB }, { id: 'b', name: '<img src=x onerror="window.__pwn=1">', size: GB }] };
    const p = await suite.open({ config: { results: { storage_info: { value: info }, storage_clean: { value: null } } } });
    const { page } = p;
    try {
      await openSettings(page, 'storage');
      await until(() => page.$('[data-leg="free"]'), 'storage drawn');
      const legend = await page.$$eval('.legend > div', els => els.map(e => e.textContent.replace(/\s+/g, ' ').trim()));
      assert.deepEqual(legend, ['Збірки 2,0 ГБ', 'Гра і бібліотеки 512 МБ', 'Ресурси гри 300 МБ', 'Java 200 МБ', 'Кеш 2 МБ', 'Старі логи 10 КБ', 'Вільно на диску 100,0 ГБ']);
      assert.equal(await page.textContent('.stSum'), '3,0 ГБ');
      assert.deepEqual(await page.$$eval('.stPer .pn', els => els.map(e => e.textContent)), ['<img src=x onerror="window.__pwn=1">', 'Мала']);
      assert.equal(await page.evaluate(() => window.__pwn), undefined);
      await page.click('.stPer [data-folder="0"]');
      await until(async () => (await page.evaluate(() => __fake.callsOf('instance_folder').length)) === 1, 'folder');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('instance_folder')), [{ id: 'b', sub: null }]);

      const artCalls = await page.evaluate(() => __fake.callsOf('game_art').length);
      await page.click('[data-clean="cache"]');
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Очищено'), 'cleaned');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('storage_clean')), [{ what: 'cache' }]);
      await until(async () => (await page.evaluate(() => __fake.callsOf('game_art').length)) === artCalls + 1, 'art reloaded');

      await page.evaluate(() => __fake.set('storage_clean', { error: '<i>зайнято</i>' }));
      await until(() => page.$('[data-clean="logs"]:not([disabled])'), 'redrawn');
      await page.click('[data-clean="logs"]');
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Не вдалося' && t[1] === '<i>зайнято</i>'), 'failure');
      assert.equal(await page.evaluate(() => __fake.callsOf('game_art').length), artCalls + 1);
    } finally {
      await p.close();
    }
    const q = await suite.open({ config: { results: { storage_info: { error: '<b>Диск</b> недоступний' } } } });
    try {
      await openSettings(q.page, 'storage');
      await until(async () => (await q.page.textContent('[data-row="storage"]')).includes('недоступний'), 'error shown');
      assert.equal(await q.page.textContent('[data-row="storage"] .note'), '<b>Диск</b> недоступний');
    } finally {
      await q.close();
    }
  });

  it('cleaning the cache downloads the chosen panorama again, and only a downloaded one that went with it', async () => {
    const set = (id, dir) => ({ id, label: 'Minecraft ' + id, files: [0, 1, 2, 3].map(n => `/g/${dir}/panorama_${n}.png`) });
    const LOCAL = set('idx:17', 'assets');
    const DL = set('dl:1.16.5', 'art/1.16.5');
    const art = panoramas => ({ panorama: LOCAL.files, blocks: [], block_tops: [], block_sides: [], panoramas });
    /* [background, what game_art finds after the clean, the downloads asked for] */
    const cases = [
      ['pano:dl:1.16.5', [LOCAL], ['1.16.5']],
      ['pano:dl:1.16.5', [LOCAL, DL], []],
      ['pano:idx:17', [LOCAL], []],
      ['col:2', [LOCAL], []]
    ];
    for (const [background, after, want] of cases) {
      const what = `${background} with ${after.map(s => s.id)}`;
      const p = await suite.open({ config: { settings: { background, animations: false }, results: {
        game_art: { value: art([LOCAL, DL]) }, storage_info: { value: { per: [] } }, storage_clean: { value: null },
        panorama_fetch: { value: [LOCAL, DL] } } } });
      const { page } = p;
      const still = () => page.evaluate(() => {
        const s = document.querySelector('#panoStrip .still');
        return s ? decodeURIComponent(s.style.backgroundImage) : null;
      });
      try {
        await until(() => page.evaluate(() => __fake.hooks.api.art.panoramas.length === 2), 'art');
        if (background === 'pano:dl:1.16.5') await until(async () => /art\/1\.16\.5\/panorama_1/.test(await still() || ''), 'the chosen picture');
        await openSettings(page, 'storage');
        await page.evaluate(a => __fake.set('game_art', { value: a }), art(after));
        /* The reloaded art is taken in when the instances are asked for again; a download would follow at once. */
        const listed = () => page.evaluate(() => __fake.callsOf('instances_list').length);
        const before = await listed();
        await until(() => page.$('[data-clean="cache"]'), 'storage drawn');
        await page.click('[data-clean="cache"]');
        await until(async () => (await listed()) > before, `art reloaded: ${what}`);
        if (want.length) {
          await until(async () => (await page.evaluate(() => __fake.callsOf('panorama_fetch').length)) === 1, `fetched: ${what}`);
        }
        assert.deepEqual(await page.evaluate(() => __fake.callsOf('panorama_fetch').map(a => a.version)), want, what);
        if (background === 'pano:dl:1.16.5') {
          await until(async () => /art\/1\.16\.5\/panorama_1/.test(await still() || ''), `the chosen picture again: ${what}`);
        }
        assert.equal(await page.evaluate(() => __fake.hooks.settings().background), background, what);
      } finally {
        await p.close();
      }
    }
  });

  it('background tiles, "Ще панорами" in the version order, a failed fetch in the dialog', async () => {
    const art = { panorama: ['/a/0.png'], blocks: [], block_tops: [], block_sides: [],
      panoramas: [{ id: 'p1', label: 'Minecraft 26.3', files: ['/a/0.png', '/a/1.png'] }, { id: 'p2', label: 'Minecraft 1.20.1', files: ['/b/0.png'] }] };
    const shots = Array.from({ length: 10 }, (_, i) => `/s/"${i}".png`);
    const p = await suite.open({ config: { settings: { background: 'pano:p2' }, results: {
      game_art: { value: art }, screenshots: { value: shots }, panorama_fetch: { error: 'Mojang <b>мовчить</b>' } } } });
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __fake.hooks.api.art.panoramas.length === 2), 'art');
      await openSettings(page, 'look');
      await until(() => page.$('[data-bg="night"]'), 'tiles');
      const tiles = await page.$$eval('[data-bg]', els => els.map(e => e.dataset.bg));
      assert.deepEqual(tiles.slice(0, 2), ['pano', 'pano:p2']);
      assert.equal(tiles.filter(t => t.startsWith('col:')).length, 8);
      assert.deepEqual(tiles.filter(t => t.startsWith('grad:') || t === 'night').slice(0, 2), ['night', 'grad:0']);
      assert.deepEqual(tiles.filter(t => t.startsWith('shot:')), shots.slice(0, 8).map(s => 'shot:' + s));
      assert.deepEqual(await page.$$eval('[data-bg].on', els => els.map(e => e.dataset.bg)), ['pano:p2']);
      await page.click('[data-bg="col:3"]');
      assert.equal(await page.evaluate(() => __fake.hooks.settings().background), 'col:3');
      assert.deepEqual(await page.$$eval('[data-bg].on', els => els.map(e => e.dataset.bg)), ['col:3']);

      await page.click('[data-more-pano]');
      const versions = await page.$$eval('#modal [data-pv]', els => els.map(e => e.textContent));
      assert.deepEqual(versions, ['26.2', '26.1.2', '1.21.11', '1.21.10', '1.21.8', '1.21.5', '1.21.4', '1.21.1', '1.19.4', '1.18.2',
        '1.17.1', '1.16.5', '1.15.2', '1.14.4'].map(v => 'Minecraft ' + v));
      await page.click('#modal [data-pv="1.21.4"]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'error line');
      assert.equal(await page.textContent('#modal .mErr'), 'Mojang <b>мовчить</b>');
      assert.equal(await page.textContent('#modal [data-pv="1.21.4"]'), 'Minecraft 1.21.4');
      assert.equal(await page.isDisabled('#modal [data-pv="1.21.4"]'), false);
      /* Without a connection: the core's text, in both languages. */
      const offline = 'Немає зв\'язку з Mojang — панорама завантажиться, коли з\'явиться інтернет';
      await page.evaluate(e => __fake.set('panorama_fetch', { error: e }), offline);
      await page.click('#modal [data-pv="1.21.4"]');
      await until(async () => (await page.textContent('#modal .mErr')) === offline, 'no connection');
      await page.evaluate(() => I18N.set('en'));
      assert.equal(await page.textContent('#modal .mErr'), 'No connection to Mojang — the panorama will download once you\'re back online');
      await page.evaluate(() => I18N.set('uk'));
      /* The version buttons wrap inside the dialog, each text whole; the error line stands above "Закрити", at
         the default and the smallest window. */
      for (const [width, height] of [[1180, 720], [960, 600]]) {
        await page.setViewportSize({ width, height });
        const m = await page.evaluate(() => {
          const box = document.querySelector('#modal').getBoundingClientRect();
          const pv = Array.from(document.querySelectorAll('#modal [data-pv]'));
          return {
            out: pv.filter(b => {
              const r = b.getBoundingClientRect();
              return r.left < box.left || r.right > box.right || b.scrollWidth > b.clientWidth;
            }).map(b => b.dataset.pv),
            err: document.querySelector('#modal .mErr').getBoundingClientRect().bottom,
            close: document.querySelector('#modal [data-x]').getBoundingClientRect().top
          };
        });
        assert.deepEqual(m.out, [], `${width}×${height}: buttons outside the dialog or clipped`);
        assert.ok(m.err <= m.close, `${width}×${height}: the error line above "Закрити"`);
      }
      await page.setViewportSize({ width: 1180, height: 720 });

      const fetched = art.panoramas.concat([{ id: 'p3', label: 'Minecraft 1.21.4', files: ['/c/0.png'] }]);
      await page.evaluate(v => __fake.set('panorama_fetch', { value: v }), fetched);
      await page.click('#modal [data-pv="1.21.4"]');
      await until(async () => (await page.textContent('#modal [data-pv="1.21.4"]')) === '✓ Minecraft 1.21.4', 'fetched');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('panorama_fetch').map(a => a.version)), ['1.21.4', '1.21.4', '1.21.4']);
      await until(() => page.$('[data-bg="pano:p3"]'), 'new tile');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('rows write their keys; a failed save shows its text and keeps the value', async () => {
    const p = await suite.open({ init: WINDOWS_UA });
    const { page } = p;
    try {
      await openSettings(page, 'general');
      await page.click('[data-set="autostart"][data-val="tray"]');
      await page.click('[data-set="stats"]');
      assert.deepEqual(await page.evaluate(() => [__fake.hooks.settings().autostart, __fake.hooks.settings().stats]), ['tray', false]);
      assert.equal(await page.getAttribute('[data-set="stats"]', 'class'), 'tg');
      await until(async () => (await page.evaluate(() => __fake.settings.stats)) === false, 'stored');

      await page.dispatchEvent('.setNav [data-sp="java"]', 'click');
      assert.equal(await page.isVisible('[data-row="dgpu"]'), true);
      await page.click('[data-jm="custom"]');
      assert.equal(await page.textContent('#javaPick'), 'Обрати javaw.exe…');
      await page.evaluate(() => __fake.set('java_pick', { value: '/opt/<java>' }));
      await page.click('#javaPick');
      await until(async () => (await page.evaluate(() => __fake.hooks.settings().java_path)) === '/opt/<java>', 'java path');
      assert.equal(await page.textContent('#javaPath'), '/opt/<java>');
      assert.equal(await page.textContent('#javaPick'), 'Змінити…');
      await page.fill('input[data-set="jvm_args"]', '  -Xss2m  ');
      await page.press('input[data-set="jvm_args"]', 'Tab');
      assert.equal(await page.evaluate(() => __fake.hooks.settings().jvm_args), '-Xss2m');

      await page.dispatchEvent('.setNav [data-sp="game"]', 'click');
      await page.click('[data-ws="2"]');
      assert.deepEqual(await page.evaluate(() => [__fake.hooks.settings().width, __fake.hooks.settings().height]), [1600, 900]);
      await page.click('[data-ws="own"]');
      await page.fill('[data-wsf="width"]', '');
      await page.press('[data-wsf="width"]', 'Tab');
      await page.fill('[data-wsf="height"]', '99999');
      await page.press('[data-wsf="height"]', 'Tab');
      assert.deepEqual(await page.evaluate(() => [__fake.hooks.settings().width, __fake.hooks.settings().height]), [1280, 4320]);
      await page.click('[data-set="fullscreen"]');
      await until(async () => !(await rows(page)).includes('width'), 'size row hidden');

      await page.evaluate(() => __fake.set('settings_set', { error: 'Файл <b>зайнятий</b>' }));
      await page.dispatchEvent('.setNav [data-sp="look"]', 'click');
      await page.click('[data-set="lite"]');
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Не вдалося зберегти'), 'failure toast');
      assert.ok((await toastTexts(page)).some(t => t[1] === 'Файл <b>зайнятий</b>'));
      assert.equal(await page.evaluate(() => __fake.hooks.settings().lite), true);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
