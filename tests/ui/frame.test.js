/* The page frame: page switching, rail, window buttons, start page, no-shell fallback, links. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const visiblePages = page =>
  page.$$eval('#stage > .page', els => els.filter(e => getComputedStyle(e).display !== 'none').map(e => e.dataset.page));
const railWidth = page => page.$eval('#rail', el => Math.round(el.getBoundingClientRect().width));
/* The rail eases to its new width: wait for it to settle. */
const railSettles = (page, width) => until(async () => (await railWidth(page)) === width, `rail width ${width}`);
const settingsLoaded = page => until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
/* Every toast the page has shown, so one that closed itself between two looks is still read. */
const toastTexts = toastsSeen;

describe('page frame', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('switches pages from the rail, the search button, page targets and Ctrl+K', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      const table = [['instances', 'Збірки'], ['catalog', 'Каталог'], ['servers', 'Сервери'], ['wardrobe', 'Гардероб'], ['home', 'Головна']];
      for (const [id, title] of table) {
        await page.click(`#rail [data-go="${id}"]`);
        assert.equal(await page.textContent('#ttl'), title);
        assert.deepEqual(await visiblePages(page), [id]);
        assert.deepEqual(await page.$$eval('#rail .rb.on', els => els.map(e => e.dataset.go)), [id]);
        assert.equal(await page.evaluate(() => localStorage.getItem('dv-page')), id);
        assert.equal(await page.isVisible('#srch'), id !== 'catalog', `search button on ${id}`);
      }

      await page.click('#srch');
      assert.equal(await page.textContent('#ttl'), 'Каталог');
      await page.click('#rail [data-go="home"]');
      await page.keyboard.press('Control+k');
      assert.equal(await page.textContent('#ttl'), 'Каталог');

      /* Any element with a page target switches; a sub-title is shown as text after " · ". */
      await page.evaluate(() => {
        const b = document.createElement('button');
        b.id = 'toSettings';
        b.dataset.go = 'settings';
        b.textContent = 'x';
        document.querySelector('#top').appendChild(b);
      });
      await page.click('#toSettings');
      assert.equal(await page.textContent('#ttl'), 'Налаштування');
      await page.evaluate(() => __fake.hooks.go('instances', 'Моя <b>збірка</b>'));
      assert.equal(await page.textContent('#ttl'), 'Збірки · Моя <b>збірка</b>');
      /* The name is one text span the language switcher leaves alone; no markup of it is made. */
      assert.deepEqual(await page.$$eval('#ttl *', els => els.map(e => [e.tagName, e.hasAttribute('data-noi18n'), e.textContent])),
        [['SPAN', true, 'Моя <b>збірка</b>']]);

      /* The wardrobe page hands its helpers to the wardrobe script (once its files are in). The table above
         opened the wardrobe, so its script is on its way: the stand-in replaces it only once it has come,
         or the script would replace the stand-in. */
      await until(() => page.evaluate(() => !!window.DalvoWardrobe), 'the wardrobe script');
      await page.evaluate(() => {
        window.DalvoWardrobe = { open: ctx => { window.__shared = Object.keys(ctx).sort(); } };
        document.querySelector('#rail [data-go="wardrobe"]').click();
      });
      const shared = await until(() => page.evaluate(() => window.__shared), 'the wardrobe helpers');
      assert.ok(['$', 'esc', 'knob', 'page', 'toast'].every(k => shared.includes(k)), String(shared));
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('skeleton: container order, eight page sections, drag region, four script files and no inline script; the wardrobe\'s files and the 3D viewer come with the wardrobe', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      const shape = await page.evaluate(() => ({
        win: [...document.querySelector('#win').children].map(e => e.id || e.className),
        pages: [...document.querySelectorAll('#stage > section')].map(e => e.dataset.page),
        scripts: [...document.scripts].map(s => s.getAttribute('src')),
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map(l => l.getAttribute('href')),
        inline: [...document.scripts].filter(s => !s.src || s.textContent.trim()).length,
        drag: [...document.querySelectorAll('[data-drag-region]')].map(e => e.id).filter(Boolean),
        top: [...document.querySelector('#top').querySelectorAll('#ttl, #srch, #updPill, #acct, #menu, #wMin, #wMax, #wClose')].map(e => e.id),
        lang: document.documentElement.lang,
        title: document.title
      }));
      assert.deepEqual(shape.win, ['pano', 'aurora', 'boot', 'app', 'cons', 'veil', 'toasts']);
      assert.deepEqual(shape.pages, ['home', 'instances', 'catalog', 'servers', 'friends', 'wardrobe', 'profile', 'settings']);
      assert.deepEqual(shape.scripts, ['boot.js', 'i18n-en.js', 'i18n.js', 'app.js']);
      assert.deepEqual(shape.sheets, ['fonts.css', 'styles.css']);
      assert.equal(shape.inline, 0);
      assert.deepEqual(shape.drag, ['top', 'ttl']);
      assert.deepEqual(shape.top, ['ttl', 'srch', 'updPill', 'acct', 'menu', 'wMin', 'wMax', 'wClose']);
      assert.equal(shape.lang, 'uk');
      assert.equal(shape.title, 'Dalvo Launcher');
      /* Only the wardrobe uses its script, its style sheet and the 3D viewer: they load when it first opens. */
      assert.equal(await page.evaluate(() => typeof window.DalvoWardrobe), 'undefined');
      assert.equal(await page.evaluate(() => typeof window.skinview3d), 'undefined');
      await page.click('#rail [data-go="wardrobe"]');
      await page.waitForFunction(() => typeof window.skinview3d === 'object' && document.querySelector('#page-wardrobe .wdCanvas'), undefined, { polling: 100 });
      assert.deepEqual(await page.evaluate(() => [...document.scripts].map(s => s.getAttribute('src'))),
        ['boot.js', 'i18n-en.js', 'i18n.js', 'app.js', 'wardrobe.js', 'vendor/skinview3d.bundle.js']);
      assert.equal(await page.evaluate(() => typeof window.DalvoWardrobe.open), 'function');
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('link[rel=stylesheet]')].map(l => l.getAttribute('href'))),
        ['fonts.css', 'styles.css', 'wardrobe.css']);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('segmented controls, switches, chips and button ripples', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(() => {
        document.querySelector('#page-home').innerHTML =
          '<div class="seg" id="sg"><i class="knob"></i><button class="on">Усі</button><button id="sg2">Із модами</button><button>Ванільні</button></div>' +
          '<button class="tg" id="tg1"></button><button class="fchip" id="fc1">Fabric</button><button class="btn" id="b1">Кнопка</button>';
      });
      await page.click('#sg2');
      const seg = await page.evaluate(() => {
        const b = document.querySelector('#sg2');
        const k = document.querySelector('#sg .knob');
        return {
          on: [...document.querySelectorAll('#sg > button.on')].map(x => x.textContent),
          width: k.style.width,
          expectWidth: b.offsetWidth + 'px',
          shift: k.style.transform,
          expectShift: `translateX(${b.offsetLeft}px)`
        };
      });
      assert.deepEqual(seg.on, ['Із модами']);
      assert.equal(seg.width, seg.expectWidth);
      assert.equal(seg.shift, seg.expectShift);

      await page.click('#tg1');
      await page.click('#fc1');
      assert.deepEqual(await page.evaluate(() => [tg1.classList.contains('on'), fc1.classList.contains('on')]), [true, true]);
      await page.click('#tg1');
      assert.equal(await page.evaluate(() => tg1.classList.contains('on')), false);

      /* The ripple lives well under a second: count its arrival as it happens, not by looking later. */
      await page.evaluate(() => {
        window.__ripples = 0;
        new MutationObserver(ms => {
          for (const m of ms) for (const n of m.addedNodes) if (n.classList && n.classList.contains('ripple')) window.__ripples++;
        }).observe(document.querySelector('#b1'), { childList: true });
      });
      await page.click('#b1');
      await until(() => page.evaluate(() => window.__ripples === 1), 'ripple added');
      await until(() => page.$$eval('#b1 .ripple', els => els.length === 0), 'ripple removed');
      assert.equal(await page.evaluate(() => window.__ripples), 1);
    } finally {
      await p.close();
    }
  });

  it('a browser without working local storage still starts and switches pages', async () => {
    const p = await suite.open({
      init: () => {
        const fail = () => { throw new DOMException('denied', 'SecurityError'); };
        Storage.prototype.getItem = fail;
        Storage.prototype.setItem = fail;
      }
    });
    const { page } = p;
    try {
      assert.equal(await page.textContent('#ttl'), 'Головна');
      await page.click('#rail [data-go="servers"]');
      assert.equal(await page.textContent('#ttl'), 'Сервери');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('starts on home, a stored page or the address fragment; the splash shows only without a fragment', async () => {
    const cases = [
      { storage: {}, hash: '', page: 'home', splash: true },
      { storage: { 'dv-page': 'servers' }, hash: '', page: 'servers', splash: true },
      { storage: { 'dv-page': 'friends' }, hash: '', page: 'home', splash: true },
      { storage: { 'dv-page': 'nowhere' }, hash: '', page: 'home', splash: true },
      { storage: { 'dv-page': 'servers' }, hash: 'friends', page: 'friends', splash: false },
      { storage: { 'dv-page': 'servers' }, hash: 'catalog', page: 'catalog', splash: false },
      { storage: { 'dv-page': 'servers' }, hash: 'app', page: 'servers', splash: false },
      { storage: {}, hash: 'unknown', page: 'home', splash: true }
    ];
    for (const c of cases) {
      const p = await suite.open({ storage: c.storage, hash: c.hash });
      const { page } = p;
      try {
        const label = JSON.stringify(c);
        assert.deepEqual(await visiblePages(page), [c.page], label);
        const boot = await page.$eval('#boot', el => el.className);
        if (c.splash) {
          assert.ok(!/\boff\b/.test(boot), label);
          await page.waitForSelector('#boot.out', { state: 'attached' });
          await until(() => page.$eval('#boot', el => getComputedStyle(el).pointerEvents === 'none'), 'splash stops taking input');
          await page.click('#rail [data-go="instances"]');
        } else {
          assert.ok(/\boff\b/.test(boot), label);
          assert.equal(await page.isVisible('#boot'), false, label);
        }
      } finally {
        await p.close();
      }
    }
  });

  it('loads settings, system information and version at start and applies the language', async () => {
    const p = await suite.open({ config: { settings: { language: 'en' } } });
    const { page } = p;
    try {
      await until(() => page.evaluate(() => __fake.callsOf('tray_language').length > 0), 'tray_language');
      const calls = await page.evaluate(() => __fake.calls.map(c => c.command));
      assert.deepEqual(calls.slice(0, 2), ['settings_get', 'system_info']);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('tray_language')), [{ lang: 'en' }]);
      assert.equal(await page.evaluate(() => window.__DV_VER), '2.0.26');
      assert.equal(await page.evaluate(() => __fake.hooks.system().recommended_ram_gb), 6);
      assert.equal(await page.textContent('#ttl'), 'Home');
      await page.click('#rail [data-go="instances"]');
      await until(async () => (await page.textContent('#ttl')) === 'Instances', 'translated title');
      assert.equal(await page.getAttribute('#wClose', 'aria-label'), 'Close');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    } finally {
      await p.close();
    }
  });

  it('rail: width button, grip drag and double click go through the settings writer', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await settingsLoaded(page);
      await railSettles(page, 78);
      assert.equal(await page.getAttribute('#railW', 'title'), 'Показати назви');

      await page.click('#railW');
      await railSettles(page, 224);
      assert.equal(await page.getAttribute('#railW', 'title'), 'Згорнути');
      await until(() => page.evaluate(() => __fake.callsOf('settings_set').length === 1), 'settings_set');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('settings_set')[0]), { changes: { rail_wide: true } });

      const grip = await page.$eval('#railGrip', el => {
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      const drag = async (toX, from = grip) => {
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(toX, from.y, { steps: 6 });
        await page.mouse.up();
      };

      /* Releasing at x = 400 stores the clamped width 280. */
      await drag(400);
      await railSettles(page, 280);
      await until(() => page.evaluate(() => __fake.callsOf('settings_set').length === 2), 'second settings_set');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('settings_set')[1]), { changes: { rail_w: 280, rail_wide: true } });

      /* Releasing at x = 100 gives the narrow rail. */
      const wideGrip = await page.$eval('#railGrip', el => {
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await drag(100, wideGrip);
      await railSettles(page, 78);
      await until(() => page.evaluate(() => __fake.callsOf('settings_set').length === 3), 'third settings_set');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('settings_set')[2]), { changes: { rail_wide: false } });

      /* A double click on the grip toggles back to the wide rail with the stored width. */
      await page.dblclick('#railGrip');
      await railSettles(page, 280);
      await until(() => page.evaluate(() => __fake.settings.rail_wide === true), 'stored rail_wide');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('rail width follows rail_w clamped to 170..280, 224 when unset, 78 when narrow', async () => {
    const p = await suite.open({ config: { settings: { rail_wide: true, rail_w: 500 } } });
    const { page } = p;
    try {
      await settingsLoaded(page);
      await railSettles(page, 280);
      const cases = [
        [true, 120, 170],
        [true, null, 224],
        [true, 201, 201],
        [true, 'wide', 224],
        [false, 250, 78]
      ];
      for (const [wide, w, width] of cases) {
        await page.evaluate(([a, b]) => {
          __fake.hooks.setS('rail_w', b);
          __fake.hooks.setS('rail_wide', a);
        }, [wide, w]);
        await railSettles(page, width);
        assert.equal(await page.$eval('#rail .rl', el => getComputedStyle(el).opacity === '0'), !wide, JSON.stringify([wide, w]));
      }
    } finally {
      await p.close();
    }
  });

  it('the held-back friends button only announces the page', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      assert.equal(await page.getAttribute('#rbFriends', 'data-go'), null);
      assert.equal(await page.getAttribute('#rbFriends', 'aria-label'), 'Друзі — скоро');
      await page.click('#rbFriends');
      assert.deepEqual(await toastTexts(page), [['Скоро', 'Друзі з’являться в наступних версіях']]);
      assert.ok(await page.$('#toasts .toast.k-star'));
      assert.equal(await page.textContent('#ttl'), 'Головна');
    } finally {
      await p.close();
    }
  });

  it('window buttons: minimise, maximise, and close by the close_button setting', async () => {
    const cases = [
      { close_button: 'tray', exitFails: false, calls: ['hide'], exit: 0 },
      { close_button: 'close', exitFails: false, calls: [], exit: 1 },
      { close_button: 'close', exitFails: true, calls: ['close'], exit: 1 }
    ];
    for (const c of cases) {
      const results = c.exitFails ? { app_exit: { error: 'no' } } : {};
      const p = await suite.open({ config: { settings: { close_button: c.close_button }, results } });
      const { page } = p;
      try {
        await settingsLoaded(page);
        await page.click('#wMin');
        await page.click('#wMax');
        await page.click('#wMax');
        assert.deepEqual(await page.evaluate(() => __fake.windowCalls), ['minimize', 'toggleMaximize', 'toggleMaximize']);
        await page.click('#wClose');
        const label = JSON.stringify(c);
        await until(() => page.evaluate(n => __fake.windowCalls.length === n, 3 + c.calls.length), label);
        await new Promise(r => setTimeout(r, 200));
        assert.deepEqual((await page.evaluate(() => __fake.windowCalls)).slice(3), c.calls, label);
        assert.equal(await page.evaluate(() => __fake.callsOf('app_exit').length), c.exit, label);
      } finally {
        await p.close();
      }
    }
  });

  it('without the shell the page still draws and every command fails with the fixed text', async () => {
    const p = await suite.open({ host: 'none' });
    const { page } = p;
    try {
      assert.equal(await page.evaluate(() => typeof window.__DALVO__), 'undefined');
      assert.equal(await page.textContent('#ttl'), 'Головна');
      await page.waitForSelector('#boot.out', { state: 'attached' });
      await until(() => page.$eval('#boot', el => getComputedStyle(el).pointerEvents === 'none'), 'splash gone');
      await page.click('#rail [data-go="servers"]');
      assert.equal(await page.textContent('#ttl'), 'Сервери');
      await page.click('#wMin');
      await page.click('#wMax');
      await page.click('#wClose');
      /* The settings writer's command fails with the fixed text, shown as an error notification. */
      await page.click('#railW');
      await until(async () => (await toastTexts(page)).length === 1, 'error notification');
      assert.deepEqual(await toastTexts(page), [['Не вдалося зберегти', 'Лаунчер відкрито без оболонки']]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('hook lists: every function registered under a known name runs; an unknown name is refused', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await settingsLoaded(page);
      const refused = await page.evaluate(() => {
        const h = __fake.hooks.hooks;
        const tryReg = (name, fn) => {
          try { h.register(name, fn); return null; } catch (e) { return e.message; }
        };
        window.__hookRuns = [];
        h.register('renderSettings', () => { window.__hookRuns.push('first'); throw new Error('a broken page'); });
        h.register('renderSettings', () => window.__hookRuns.push('second'));
        h.register('onSegPick', (seg, btn) => window.__hookRuns.push('seg:' + seg.id + ':' + btn.id));
        return {
          unknown: tryReg('renderSetings', () => {}),
          prototype: tryReg('toString', () => {}),
          notFunction: tryReg('renderSettings', 'renderSettings')
        };
      });
      assert.match(refused.unknown || '', /unknown hook "renderSetings"/);
      assert.match(refused.prototype || '', /unknown hook "toString"/);
      assert.match(refused.notFunction || '', /needs a function/);

      await page.click('#rail [data-go="home"]');
      await page.evaluate(() => {
        document.querySelector('#page-home').innerHTML =
          '<div class="seg" id="hs"><i class="knob"></i><button class="on" id="hs1">А</button><button id="hs2">Б</button></div>' +
          '<button id="toSet" data-go="settings">x</button>';
      });
      await page.click('#hs2');
      await page.click('#toSet');
      assert.deepEqual(await page.evaluate(() => window.__hookRuns), ['seg:hs:hs2', 'first', 'second']);
      assert.equal(await page.textContent('#ttl'), 'Налаштування');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('links to the web go through open_url; the browser menu opens only in text fields', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(() => {
        const top = document.querySelector('#top');
        for (const [id, href] of [['l1', 'https://example.org/a?b=1'], ['l2', 'http://example.org/plain']]) {
          const a = document.createElement('a');
          a.id = id;
          a.href = href;
          a.textContent = id;
          top.appendChild(a);
        }
        const f = document.createElement('input');
        f.id = 'field';
        top.appendChild(f);
      });
      await page.click('#l1');
      await page.click('#l2');
      await until(() => page.evaluate(() => __fake.callsOf('open_url').length === 2), 'open_url calls');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('open_url')), [
        { url: 'https://example.org/a?b=1' },
        { url: 'http://example.org/plain' }
      ]);
      assert.ok(page.url().endsWith('/index.html'));
      await new Promise(r => setTimeout(r, 200));
      assert.deepEqual(await toastTexts(page), [], 'a refused link shows nothing');

      const menu = sel => page.$eval(sel, el => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
      assert.equal(await menu('#stage'), true, 'blocked on page space');
      assert.equal(await menu('#field'), false, 'allowed in a text field');
    } finally {
      await p.close();
    }
  });

  /* Home is drawn from its own answers first: until the instance list is in, the page asks for nothing
     else (the 3 s fallback aside, so the look at the calls counts only when it came sooner than that). */
  it('start-up: server pings, news, the update check and the usage event wait for home\'s first frame', async () => {
    const later = ['ping_server', 'launcher_news', 'update_check', 'stats_ping'];
    const p = await suite.open({ config: { results: { instances_list: { hold: true } } } });
    const { page } = p;
    try {
      await settingsLoaded(page);
      await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'instances_list')), 'the instance list asked');
      /* A few frames for anything started at load to send its request. */
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
      const early = await page.evaluate(() => ({ at: performance.now(), asked: __fake.calls.map(c => c.command) }));
      if (early.at < 2500) assert.deepEqual(early.asked.filter(c => later.includes(c)), [], 'asked before home was drawn');
      await page.evaluate(() => __fake.release(__fake.held.findIndex(h => h.command === 'instances_list' && !h.done), { value: [] }));
      await until(() => page.evaluate(l => l.every(c => __fake.calls.some(x => x.command === c)), later), 'the deferred requests');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  /* boot.js, in the head, asks before the style sheets and the page script have loaded; the page takes
     those answers instead of asking again, and asks anew when it needs fresh ones (the game art's reload).
     A failed early answer is handled where it is taken, as a failed request always was. */
  it('start-up: the first requests leave before the page script loads and their answers are taken once', async () => {
    const INST = { id: 'a', name: 'Рання збірка', version: '1.21.1', loader: 'fabric', loader_version: '0.16.5' };
    const init = inst => {
      window.__seen = [];
      const note = (cmd, v) => {
        window.__seen.push({ cmd, scriptIn: !!document.querySelector('script[src="app.js"]') });
        return v;
      };
      window.__FAKE_FN__ = {
        system_info: () => note('system_info', { total_ram_gb: 15.6, recommended_ram_gb: 6, cpu_threads: 8 }),
        instances_list: () => note('instances_list', [inst])
      };
    };
    for (const c of [{ results: {} }, { results: { settings_get: { error: 'Немає' } }, failed: true }]) {
      const label = c.failed ? 'failed settings' : 'answers';
      const p = await suite.open({ config: { results: c.results }, init: `(${init})(${JSON.stringify(INST)})` });
      const { page } = p;
      try {
        await until(() => page.evaluate(() => __fake.callsOf('game_art').length > 0), 'game_art');
        await until(() => page.evaluate(() => __fake.callsOf('instances_list').length >= 2), 'the art\'s reload of the instances');
        const calls = await page.evaluate(() => __fake.calls.map(x => x.command));
        assert.deepEqual(calls.slice(0, 3), ['settings_get', 'system_info', 'instances_list'], label);
        assert.deepEqual(await page.evaluate(() => window.__seen.slice(0, 2)),
          [{ cmd: 'system_info', scriptIn: false }, { cmd: 'instances_list', scriptIn: false }], label);
        assert.equal(await page.textContent('#hName'), INST.name, label);
        assert.equal(await page.evaluate(() => __fake.hooks.system().recommended_ram_gb), 6, label);
        assert.equal(await page.evaluate(() => window.__DV_VER), '2.0.26', label);
        /* A few frames more: nothing asks for the instances a third time. */
        await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
        assert.equal(await page.evaluate(() => __fake.callsOf('instances_list').length), 2, label);
        assert.deepEqual(p.errors, [], label);
      } finally {
        await p.close();
      }
    }
  });
});
