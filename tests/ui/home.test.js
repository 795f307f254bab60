/* The home page and the play flow on the fake host with the page's clock: launch steps and labels, the
   window line and its fallback, cancelling, stopping, one game at a time, the window after a game,
   the card marks, and outside texts kept as text. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');
const { EVIL, openHome, makeCurrent, game, progress, log, emit, calls, windowCalls, toasts, btnText, btnState } = require('./play-fixtures');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const OK = { launch_cancel: { value: null }, game_stop: { value: null } };
const PENDING = Object.assign({ launch: { pending: true } }, OK);
const tick = (page, ms) => page.clock.runFor(ms);

describe('home page and play flow', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('a launch with all files present steps 420 ms apart, never 100 % before running, and ends on a window line', async () => {
    /* The picker on the game's main menu: Play joins no server. */
    const p = await openHome(suite, { settings: { while_playing: 'minimize' }, results: PENDING, storage: { 'dv-srv': '' } });
    const { page } = p;
    try {
      assert.equal(await page.textContent('#hName'), 'Fabric Pack');
      await page.click('#hPlay');
      assert.deepEqual(await calls(page, 'launch'), [{ id: 'fab', server: null, ramGb: 6 }]);
      assert.equal(await btnText(page), 'Зачекайте…');
      assert.equal(await page.isVisible('#hStop'), true);
      await progress(page, 'game', 0, 0);
      await progress(page, 'assets', 0, 0);
      await progress(page, 'java', 0, 0);
      await progress(page, 'start', 1, 1);
      const seen = [await btnText(page)];
      for (let i = 0; i < 4; i++) {
        await tick(page, 420);
        seen.push(await btnText(page));
      }
      assert.deepEqual(seen, ['Запуск 25%', 'Запуск 25%', 'Запуск 50%', 'Запуск 99%', 'Запуск 99%']);
      assert.equal(await page.textContent('[data-hcard="fab"] .hcS'), 'Запускається · 99%');
      await tick(page, 3000);
      assert.equal(await btnText(page), 'Запуск 99%');
      /* The spinner keeps turning: only the label changes while starting. */
      const spin = await page.$('#hPlay .spin');
      await game(page, 'fab', 'running');
      await tick(page, 420);
      assert.equal(await btnText(page), 'Запускаємо…');
      assert.equal(await page.$eval('#hPlay', b => b.style.getPropertyValue('--pct')), '100%');
      assert.equal(await spin.evaluate(s => s.isConnected), true);
      assert.equal(await page.textContent('[data-hcard="fab"] .hcS'), 'Завантажується');
      assert.deepEqual(await windowCalls(page), []);
      await log(page, 'van', 'LWJGL Version: 3.3.1');
      await tick(page, 1000);
      assert.equal(await btnText(page), 'Запускаємо…', 'another instance\'s window line');
      await log(page, 'fab', '[Render thread/INFO]: Backend library: LWJGL version 3.3.3');
      await tick(page, 420);
      assert.equal(await btnState(page), 'stop');
      assert.equal(await btnText(page), 'Вийти з гри');
      assert.equal(await page.isVisible('#hStop'), false);
      assert.deepEqual(await windowCalls(page), ['minimize']);
      assert.equal(await page.textContent('#hEye'), 'Гра запущена');
      assert.equal(await page.textContent('[data-hcard="fab"] .hcS'), 'грає зараз');
      /* Besides the start-up ping, the game start sends one "game" ping. */
      assert.deepEqual((await calls(page, 'stats_ping')).filter(c => c.event !== 'start'), [{ event: 'game', nick: null }]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a vanilla instance steps by thirds and ignores the Forge stages', async () => {
    const p = await openHome(suite, { results: PENDING, current: 'van' });
    const { page } = p;
    try {
      await page.click('#hPlay');
      assert.deepEqual(await page.evaluate(() => __fake.hooks.api.LS.keys), ['files', 'java', 'start', 'load', 'open']);
      await progress(page, 'game', 1, 2);
      assert.equal(await btnText(page), 'Запуск 17%');
      await progress(page, 'forge-libs', 1, 2);
      await tick(page, 840);
      assert.equal(await btnText(page), 'Запуск 17%');
      await progress(page, 'java', 1, 4);
      await tick(page, 420);
      assert.equal(await btnText(page), 'Запуск 42%');
      await progress(page, 'start', 1, 1);
      await tick(page, 420);
      assert.equal(await btnText(page), 'Запуск 99%');
    } finally {
      await p.close();
    }
  });

  it('the percentage never runs backwards: the shown step keeps its fraction when the game starts running', async () => {
    /* [instance, progress events before "running", the label right after them] */
    const cases = [
      ['van', [['game', 1, 1]], 'Запуск 33%'],
      ['fab', [['game', 1, 2]], 'Запуск 13%'],
      ['fab', [['game', 1, 1], ['java', 1, 1], ['forge', 1, 1], ['start', 1, 1]], 'Запуск 25%']
    ];
    for (const [id, events, first] of cases) {
      const p = await openHome(suite, { results: PENDING, current: id });
      const { page } = p;
      try {
        await page.click('#hPlay');
        for (const [stage, done, total] of events) await progress(page, stage, done, total);
        assert.equal(await btnText(page), first, id);
        await game(page, id, 'running');
        const pct = async () => {
          const t = await btnText(page);
          assert.notEqual(t, 'Зачекайте…', `${id}: ${first}`);
          const fill = parseFloat(await page.$eval('#hPlay', b => b.style.getPropertyValue('--pct')));
          return t === 'Запускаємо…' ? 100 : Math.max(Number((/(\d+)%/.exec(t) || [])[1]), fill);
        };
        const seen = [await pct()];
        while (seen[seen.length - 1] < 100) {
          await tick(page, 420);
          seen.push(await pct());
        }
        assert.deepEqual(seen.slice().sort((a, b) => a - b), seen, `${id}: ${seen}`);
        assert.equal(seen[0], Number(/(\d+)%/.exec(first)[1]), `${id}: ${seen}`);
      } finally {
        await p.close();
      }
    }
  });

  it('while a launch is tracked the compact card shows its status beside a readable version, and the play row stays on one line', async () => {
    const p = await openHome(suite, { results: PENDING, clock: true });
    const { page } = p;
    try {
      for (const lang of ['uk', 'en']) {
        await page.evaluate(l => window.I18N.set(l), lang);
        for (const [w, h] of [[960, 600], [1180, 720]]) {
          await page.setViewportSize({ width: w, height: h });
          /* Measured once the page's entry animations (the cards rising in) have run out. */
          const title = async () => {
            await page.evaluate(() => Promise.all(document.getAnimations()
              .filter(a => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
              .map(a => a.finished.catch(() => {}))));
            return page.$eval('#hName', e => e.getBoundingClientRect().top);
          };
          const before = await title();
          if (!(await page.evaluate(() => __fake.hooks.api.LS.id))) {
            await page.click('#hPlay');
            await progress(page, 'game', 1, 4);
            /* The console button shows too once the drawer was opened for the instance. */
            await page.evaluate(() => { __fake.hooks.hooks.call('openConsole', 'fab'); __fake.hooks.hooks.call('toggleConsole', 'fab'); });
          }
          const row = await page.$$eval('.hRow > *:not([hidden])', els => els.map(e => { const r = e.getBoundingClientRect(); return [e.id, Math.round(r.top + r.height / 2)]; }));
          assert.equal(new Set(row.map(r => r[1])).size, 1, `${lang} ${w}: ${JSON.stringify(row)}`);
          assert.ok(row.some(r => r[0] === 'hCons') && row.some(r => r[0] === 'hStop'), JSON.stringify(row));
          assert.equal(await title(), before, `${lang} ${w}: the title stays`);
          /* The status on the line, whole or (short of room) ending in its ellipsis; the version whole or in
             its short form. */
          const st = await page.$eval('[data-hcard="fab"]', c => {
            const s = c.querySelector('.hcS'), v = c.querySelector('.hcVer');
            const shown = s.getBoundingClientRect().right <= c.querySelector('.hcT').getBoundingClientRect().right + 1 &&
              (s.scrollWidth <= s.clientWidth + 1 || getComputedStyle(s).textOverflow === 'ellipsis');
            return [s.textContent, shown, v.scrollWidth <= v.clientWidth + 1 ? v.textContent : 'cut'];
          });
          assert.equal(st[0], lang === 'uk' ? 'Запускається · 6%' : 'Starting · 6%', `${lang} ${w}`);
          assert.ok(st[1], `${lang} ${w}: the status leaves its line`);
          assert.ok(['1.20.1', '1.20'].includes(st[2]), `${lang} ${w}: the version reads "${st[2]}"`);
        }
      }
    } finally {
      await p.close();
    }
  });

  it('without a window line the tracking ends 90 s after running; a window line before running is ignored', async () => {
    for (const [mode, op] of [['minimize', 'minimize'], ['tray', 'hide']]) {
      const p = await openHome(suite, { settings: { while_playing: mode }, results: PENDING });
      const { page } = p;
      try {
        await page.click('#hPlay');
        await progress(page, 'start', 1, 1);
        await log(page, 'fab', 'Sound engine started');
        await tick(page, 2000);
        await game(page, 'fab', 'running');
        await tick(page, 420);
        await page.clock.fastForward(88000);
        await tick(page, 500);
        assert.equal(await btnText(page), 'Запускаємо…', mode);
        assert.deepEqual(await windowCalls(page), [], mode);
        await page.clock.fastForward(1200);
        await tick(page, 500);
        assert.equal(await btnState(page), 'stop', mode);
        assert.deepEqual(await windowCalls(page), [op], mode);
      } finally {
        await p.close();
      }
    }
  });

  it('the red button before Java cancels the launch without asking; just as the game starts it stops it', async () => {
    let p = await openHome(suite, { results: Object.assign({ launch: { delay: 3000, error: '__cancelled' } }, OK) });
    let page = p.page;
    try {
      await page.click('#hPlay');
      assert.equal(await page.getAttribute('#hStop', 'title'), 'Скасувати запуск');
      assert.equal(await page.textContent('#hStop'), '■ Зупинити Minecraft');
      await page.click('#hStop');
      assert.equal(await page.evaluate(() => document.getElementById('veil').classList.contains('on')), false);
      assert.equal((await calls(page, 'launch_cancel')).length, 1);
      assert.equal(await page.textContent('#hStop'), 'Зупиняємо…');
      assert.equal(await page.$eval('#hStop', b => b.disabled), true);
      await page.click('#hStop', { force: true });
      assert.equal((await calls(page, 'launch_cancel')).length, 1);
      await tick(page, 3000);
      await until(async () => (await toasts(page)).length === 1, 'cancel toast');
      assert.deepEqual(await toasts(page), [['Запуск скасовано', 'Fabric Pack', 'stop']]);
      assert.equal(await btnText(page), 'Грати');
      assert.equal(await page.isVisible('#hStop'), false);
    } finally {
      await p.close();
    }

    p = await openHome(suite, { results: PENDING });
    page = p.page;
    try {
      await page.click('#hPlay');
      await progress(page, 'start', 1, 1);
      await page.click('#hStop');
      await game(page, 'fab', 'running');
      assert.deepEqual(await calls(page, 'game_stop'), [{ id: 'fab' }]);
      assert.equal(await btnState(page), 'stopping');
      assert.equal(await page.isVisible('#hStop'), false);
      await game(page, 'fab', 'exited');
      await tick(page, 850);
      assert.equal(await btnText(page), 'Зупиняємо…');
      await tick(page, 100);
      assert.equal(await btnText(page), 'Грати');
      assert.deepEqual((await toasts(page)).map(t => t[0]), ['Гру зупинено']);
    } finally {
      await p.close();
    }
  });

  it('stopping a game shows "Зупиняємо…" for at least 900 ms; without confirm_stop there is no dialog; a failure is undone', async () => {
    let p = await openHome(suite, { results: Object.assign({ games_running: { value: ['fab'] } }, OK) });
    let page = p.page;
    try {
      await until(async () => (await btnState(page)) === 'stop', 'running game');
      assert.equal(await btnText(page), 'Вийти з гри');
      assert.equal(await page.isVisible('#hCons'), true);
      await page.click('#hPlay');
      assert.equal(await page.textContent('#modal h2'), 'Зупинити гру?');
      assert.equal(await page.textContent('#modal .stopTxt'), '«Fabric Pack» закриється одразу. Якщо ти в одиночному світі, останні хвилини можуть не зберегтися.');
      await page.click('#modal [data-x]');
      assert.deepEqual(await calls(page, 'game_stop'), []);
      await page.click('#hPlay');
      await page.click('#stopGo');
      assert.deepEqual(await calls(page, 'game_stop'), [{ id: 'fab' }]);
      assert.equal(await btnText(page), 'Зупиняємо…');
      assert.equal(await page.$eval('[data-hcard="fab"]', c => c.classList.contains('running')), true);
      await game(page, 'fab', 'exited');
      await tick(page, 800);
      assert.equal(await btnState(page), 'stopping');
      assert.deepEqual(await toasts(page), []);
      await tick(page, 150);
      assert.equal(await btnState(page), 'normal');
      assert.deepEqual(await toasts(page), [['Гру зупинено', 'Fabric Pack', 'stop']]);
      await page.click('#hPlay');
      assert.equal((await calls(page, 'game_stop')).length, 1, 'a press after the end starts, not stops');
    } finally {
      await p.close();
    }

    p = await openHome(suite, { settings: { confirm_stop: false }, results: { games_running: { value: ['fab'] }, game_stop: { error: EVIL } } });
    page = p.page;
    try {
      await until(async () => (await btnState(page)) === 'stop', 'running game');
      await page.click('#hPlay');
      assert.equal(await page.evaluate(() => document.getElementById('veil').classList.contains('on')), false);
      assert.deepEqual(await calls(page, 'game_stop'), [{ id: 'fab' }]);
      await until(async () => (await toasts(page)).length === 1, 'failure toast');
      assert.deepEqual(await toasts(page), [['Не вдалося зупинити', EVIL, 'error']]);
      assert.equal(await btnState(page), 'stop');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await p.close();
    }
  });

  it('while one game runs or is being launched every other play button is blocked and a press only toasts why', async () => {
    /* Another instance's launch being prepared: "запускається", until its window opens. */
    let p = await openHome(suite, { results: PENDING, current: 'van' });
    let page = p.page;
    try {
      await page.click('#hPlay');
      await progress(page, 'game', 1, 4);
      await makeCurrent(page, 'fab');
      await until(async () => (await btnState(page)) === 'blocked', 'blocked button');
      assert.equal(await btnText(page), 'Гра вже запускається');
      await page.click('#hPlay');
      assert.deepEqual(await toasts(page), [['Гра вже запускається', 'Одночасно можна грати лише в одну збірку. Дочекайся запуску або скасуй його.', 'error']]);
      assert.deepEqual(await calls(page, 'launch'), [{ id: 'van', server: 'mc.dalvo.example', ramGb: 6 }]);
      await game(page, 'van', 'running');
      await tick(page, 420);
      assert.equal(await btnText(page), 'Гра вже запускається', 'running, its window not yet open');
      await log(page, 'van', '[Render thread/INFO]: Backend library: LWJGL version 3.3.3');
      await tick(page, 3000);
      assert.equal(await btnState(page), 'blocked');
      assert.equal(await btnText(page), 'Гра вже запущена');
    } finally {
      await p.close();
    }

    p = await openHome(suite, { results: { games_running: { value: ['van'] }, launch: { pending: true } } });
    page = p.page;
    try {
      await until(async () => (await btnState(page)) === 'blocked', 'blocked button');
      assert.equal(await btnText(page), 'Гра вже запущена');
      assert.equal(await page.getAttribute('#hPlay', 'title'), 'Одночасно можна грати лише в одну збірку');
      await page.click('#hPlay');
      assert.deepEqual(await toasts(page), [['Гра вже запущена', 'Одночасно можна грати лише в одну збірку. Спершу вийди з тієї гри.', 'error']]);
      assert.deepEqual(await calls(page, 'launch'), []);
      assert.equal(await page.getAttribute('[data-hplay="van"]', 'title'), 'Вийти з гри');
      assert.equal(await page.textContent('[data-hcard="van"] .hcS'), 'грає зараз');
      /* The running card's round button asks to stop its game. */
      await page.click('[data-hplay="van"]');
      assert.equal(await page.textContent('#modal h2'), 'Зупинити гру?');
      assert.match(await page.textContent('#modal .stopTxt'), /^«Vanilla»/);
    } finally {
      await p.close();
    }
  });

  it('a crash shows the window whatever after_game says and never exits; "close" exits only when no game is left', async () => {
    for (const after of ['nothing', 'close']) {
      const p = await openHome(suite, {
        settings: { after_game: after, console_on_crash: undefined },
        results: { games_running: { value: ['fab'] }, crash_analyze: { value: { kind: 'unknown', title: 'Гра впала', detail: 'd', mods: [], missing: [], report: null, tail: [] } } }
      });
      const { page } = p;
      try {
        await until(async () => (await btnState(page)) === 'stop', 'running game');
        await game(page, 'fab', 'crashed');
        await until(() => page.$('#modal .crash'), 'crash window');
        assert.deepEqual(await windowCalls(page), ['show', 'unminimize', 'setFocus'], after);
        assert.deepEqual(await calls(page, 'app_exit'), [], after);
        assert.deepEqual(await calls(page, 'crash_analyze'), [{ id: 'fab', since: 0 }]);
        assert.equal(await page.evaluate(() => document.getElementById('cons').classList.contains('on')), true, 'console on crash by default');
      } finally {
        await p.close();
      }
    }
    const table = [
      ['close', [['fab', 'exited', []], ['van', 'exited', [{}]]], []],
      ['show', [['fab', 'exited', []]], ['show', 'unminimize', 'setFocus']],
      ['nothing', [['fab', 'exited', []]], []]
    ];
    for (const [after, steps, win] of table) {
      const p = await openHome(suite, { settings: { after_game: after }, results: { games_running: { value: ['fab', 'van'] } } });
      const { page } = p;
      try {
        await until(() => page.$('[data-hcard="van"].running'), 'running games');
        for (const [id, state, exits] of steps) {
          await game(page, id, state);
          assert.deepEqual(await calls(page, 'app_exit'), exits, `${after} ${id}`);
        }
        assert.deepEqual((await windowCalls(page)).slice(0, 3), win, after);
        assert.equal(await page.evaluate(() => document.getElementById('cons').classList.contains('on')), false);
        assert.deepEqual(await calls(page, 'crash_analyze'), []);
      } finally {
        await p.close();
      }
    }
  });

  it('a failed launch toasts its text as text and frees the button; an untracked game toasts "Гра запущена"', async () => {
    const p = await openHome(suite, { results: { launch: { error: EVIL } }, current: 'evil' });
    const { page } = p;
    try {
      assert.equal(await page.textContent('#hName'), EVIL);
      assert.equal(await page.textContent('[data-hcard="evil"] .hcN'), EVIL);
      await page.click('#hPlay');
      await until(async () => (await toasts(page)).length === 1, 'failure toast');
      assert.deepEqual(await toasts(page), [['Не вдалося запустити', EVIL, 'error']]);
      assert.equal(await btnText(page), 'Грати');
      await page.click('#hPlay');
      assert.equal((await calls(page, 'launch')).length, 2);
      await tick(page, 6000);
      await game(page, 'evil', 'running');
      assert.deepEqual((await toasts(page)).map(t => t.slice(0, 2)), [['Гра запущена', EVIL]]);
      assert.equal(await btnState(page), 'stop');
      await page.click('#hPlay');
      assert.match(await page.textContent('#modal .stopTxt'), /^«<img src=x/);
      assert.equal(await page.$('#page-home img[src="x"], #modal img[src="x"], #toasts img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await p.close();
    }
  });

  it('without an account Play opens the sheet; a picked server is named on the hero and replaced by "game-server"', async () => {
    /* Stand-ins for the account and servers pages where they are not part of the page. */
    const standIns = (page, acc) => page.evaluate(a => {
      const h = __fake.hooks.hooks;
      window.__sheet = 0;
      h.register('accountSheet', () => { window.__sheet++; });
      if (!h.has('activeAcc')) h.register('activeAcc', () => a);
      if (!h.has('selectedServer')) h.register('selectedServer', () => localStorage.getItem('dv-srv'));
      if (!h.has('SRV')) h.register('SRV', () => [{ n: 'Friends <b>', ip: 'mc.friends.test' }]);
    }, acc);
    let p = await openHome(suite, { results: Object.assign({}, PENDING, { accounts_list: { value: { active: null, accounts: [] } } }) });
    let page = p.page;
    try {
      await standIns(page, null);
      await page.click('#hPlay');
      await until(async () => (await toasts(page)).length > 0, 'guard toast');
      assert.deepEqual(await toasts(page), [['Спершу додай акаунт', 'Microsoft або офлайн-нік', 'error']]);
      assert.ok(await page.evaluate(() => window.__sheet) >= 1);
      assert.deepEqual(await calls(page, 'launch'), []);
    } finally {
      await p.close();
    }

    p = await openHome(suite, {
      results: PENDING,
      settings: { servers: [{ n: 'Friends <b>', ip: 'mc.friends.test', instId: null }] },
      storage: { 'dv-srv': 'mc.friends.test' }
    });
    page = p.page;
    try {
      await standIns(page, { id: 'acc1', name: 'Steve' });
      await page.click('#hPlay');
      assert.deepEqual(await calls(page, 'launch'), [{ id: 'fab', server: 'mc.friends.test', ramGb: 6 }]);
      await game(page, 'fab', 'running');
      /* Besides the start-up ping, the game start sends one "game" ping. */
      assert.deepEqual((await calls(page, 'stats_ping')).filter(c => c.event !== 'start'), [{ event: 'game', nick: null }]);
      await log(page, 'fab', 'OpenAL initialized.');
      await tick(page, 3000);
      assert.equal(await page.textContent('#hEye'), 'Граєш на сервері Friends <b>');
      assert.equal(await page.textContent('#hPick small'), 'Зараз на сервері');
      assert.equal(await page.$eval('#hPick', b => b.disabled), true);
      await emit(page, 'game-server', { id: 'fab', host: 'Play.Dalvo.Example:25565' });
      assert.equal(await page.textContent('#hEye'), 'Граєш на сервері Dalvo Group');
      await emit(page, 'game-server', { id: 'fab', host: 'other.test' });
      assert.equal(await page.textContent('#hEye'), 'Граєш на сервері other.test');
    } finally {
      await p.close();
    }
  });

  it('instances-page cards and buttons are marked in place through the shared data attributes', async () => {
    const p = await openHome(suite, { results: PENDING });
    const { page } = p;
    try {
      /* The instances page's own grid and the instance page of fab (its play and stop buttons). */
      await page.evaluate(() => {
        __fake.hooks.hooks.call('renderInst');
        __fake.hooks.hooks.call('openDetail', 'fab');
        __fake.hooks.go('home');
        __fake.hooks.hooks.call('markCards');
        __fake.hooks.hooks.call('playState');
      });
      await until(() => page.$('#iGrid [data-card="fab"]'), 'instances grid');
      const marks = ['starting', 'running', 'stopping'];
      const card = sel => page.$eval(sel, (el, m) => ({ cls: [...el.classList].filter(c => m.includes(c)).join(' '), chip: el.querySelector('.cLive').textContent, foot: el.querySelector('.cFoot1').textContent, ov: el.querySelector('[data-cardplay]').title, hidden: el.querySelector('[data-cardplay]').hidden }), marks);
      assert.deepEqual(await card('[data-card="fab"]'), { cls: '', chip: '', foot: 'Ще не грав', ov: 'Грати', hidden: false });
      const chipNode = await page.$('[data-card="fab"] .cLive');
      await page.click('#hPlay');
      await until(async () => (await calls(page, 'launch')).length === 1, 'launch');
      await progress(page, 'game', 1, 4);
      await until(async () => (await card('[data-card="fab"]')).cls === 'starting', 'starting mark');
      assert.deepEqual(await card('[data-card="fab"]'), { cls: 'starting', chip: 'Запускається · 6%', foot: 'Запускається', ov: 'Грати', hidden: true });
      assert.equal(await page.textContent('[data-playbtn="fab"]'), 'Запуск 6%');
      assert.equal(await chipNode.evaluate(n => n.isConnected), true, 'marked in place');
      assert.equal(await page.$eval('[data-stopbtn="fab"]', b => b.hidden), false);
      assert.equal(await page.textContent('[data-stopbtn="fab"]'), '■ Зупинити');
      assert.equal(await page.textContent('[data-card="van"] .cFoot1'), 'Ще не грав');
      await game(page, 'fab', 'running');
      await log(page, 'fab', 'Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas');
      await tick(page, 3000);
      assert.deepEqual(await card('[data-card="fab"]'), { cls: 'running', chip: 'Грає зараз', foot: 'Гра запущена', ov: 'Вийти з гри', hidden: false });
      assert.equal(await page.textContent('[data-playbtn="fab"]'), 'Зупинити');
      assert.equal(await page.$eval('[data-stopbtn="fab"]', b => b.hidden), true);
      await page.evaluate(() => __fake.hooks.hooks.call('cardPlay', 'fab'));
      await page.click('#stopGo');
      assert.equal(await page.textContent('[data-card="fab"] .cLive'), 'Зупиняємо…');
      assert.equal(await page.textContent('[data-playbtn="fab"]'), 'Зупиняємо…');
    } finally {
      await p.close();
    }
  });

  it('in English the page\'s texts are translated, and instance names and log lines are not', async () => {
    const named = [{ id: 'n', name: 'Новини', version: '1.20.1', loader: 'vanilla', last_played: 0, played_secs: 0, icon: 1, image: null, banner: null, overrides: {} }];
    const p = await openHome(suite, {
      instances: named,
      settings: { language: 'en' },
      results: { games_running: { value: ['n'] }, game_log: { value: [{ id: 'n', level: 'INFO', time: '1', thread: 't', text: 'Грати' }] } }
    });
    const { page } = p;
    try {
      await until(async () => (await page.textContent('#hEye')) === 'Game running', 'English hero line');
      assert.equal(await page.textContent('#hName'), 'Новини');
      assert.deepEqual(await page.$$eval('#hChips .chip', c => c.map(x => x.textContent)), ['Vanilla 1.20.1', 'Not played yet', '0 min in game']);
      assert.equal(await page.textContent('[data-hcard="n"] .hcN'), 'Новини');
      await page.click('#hCons');
      await until(() => page.$('#consBody .cl'), 'console line');
      await until(async () => (await page.textContent('#cons .cTitle')) === 'Console · Новини', 'English console head');
      assert.equal(await page.textContent('#consBody .cx'), 'Грати');
      assert.equal(await page.textContent('#hPlay'), 'Quit the game');
    } finally {
      await p.close();
    }
  });

  it('small texts: ago, the line of the last play, play time, memory', async () => {
    const p = await openHome(suite, { instances: [], settings: { ram_gb: 0 } });
    const { page } = p;
    try {
      assert.equal(await page.textContent('#hName'), 'Створи першу збірку');
      assert.equal(await page.textContent('#hPlay'), 'Грати');
      assert.equal(await page.textContent('#hCards'), '+Нова збіркабудь-яка версія і лоадер');
      const r = await page.evaluate(() => {
        const api = __fake.hooks.api;
        const now = Math.floor(Date.now() / 1000);
        return {
          ago: [0, null, now - 10, now - 3599, now - 3600, now - 86399, now - 86400, now - 86400 * 2 - 5].map(api.ago),
          last: [0, null, now - 10, now - 86400].map(api.lastPlayed),
          played: [0, 59, 90, 3599, 3600, 5400, 36000].map(api.playedTxt),
          ram: api.ramGb(),
          domain: ['dalvo.example', 'MC.Dalvo.Example:25565', 'dalvo.example.evil.test', 'notdalvo.example'].map(api.onMakerDomain)
        };
      });
      assert.deepEqual(r.ago, ['ще не грав', 'ще не грав', 'щойно', 'щойно', '1 год тому', '23 год тому', 'учора', '2 дн. тому']);
      /* "Грав" leads the line only when there was a play. */
      assert.deepEqual(r.last, ['Ще не грав', 'Ще не грав', 'Грав щойно', 'Грав учора']);
      assert.deepEqual(r.played, ['0 хв', '1 хв', '2 хв', '60 хв', '1 год', '1,5 год', '10 год']);
      assert.equal(r.ram, 6);
      assert.deepEqual(r.domain, [true, true, false, false]);
    } finally {
      await p.close();
    }
  });

  it('the server column stands beside the hero from 980 px up and under it below, never past the window', async () => {
    const p = await openHome(suite, { clock: false });
    const { page } = p;
    try {
      for (const [width, height, stacked] of [[1180, 720, false], [981, 640, false], [960, 600, true]]) {
        await page.setViewportSize({ width, height });
        const m = await page.evaluate(() => new Promise(r => requestAnimationFrame(() => {
          const box = s => document.querySelector(s).getBoundingClientRect();
          const st = document.getElementById('stage');
          r({ hero: box('#hero'), side: box('.hSide'), over: st.scrollWidth - st.clientWidth });
        })));
        const at = `${width}×${height}`;
        if (stacked) assert.ok(m.side.top >= m.hero.bottom && Math.abs(m.side.left - m.hero.left) < 1, `${at}: under the hero`);
        else assert.ok(m.side.left >= m.hero.right && Math.abs(m.side.top - m.hero.top) < 1, `${at}: beside the hero`);
        assert.equal(m.over, 0, `${at}: no sideways scroll`);
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
