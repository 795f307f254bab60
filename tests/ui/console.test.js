/* The console drawer on the fake host with the page's clock: the newest 1,500 lines, lines of other
   instances, following the bottom, filter and copy, a stale game_log answer, and log texts as text. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');
const { EVIL, openHome, game, log, emit, calls, toasts } = require('./play-fixtures');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const line = (i, level = 'INFO', id = 'fab') => ({ id, level, time: '10:00:00', thread: 'main', text: 'line ' + i });
const lines = (n, from = 0) => Array.from({ length: n }, (_, i) => line(from + i));
const rows = page => page.$$eval('#consBody > .cl', els => els.map(e => e.querySelector('.cx').textContent));
const frame = page => page.clock.runFor(50);
const isOpen = page => page.evaluate(() => document.getElementById('cons').classList.contains('on'));
const atBottom = page => page.$eval('#consBody', b => b.scrollHeight - b.scrollTop - b.clientHeight < 2);

describe('console drawer', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('opens with the newest 1,500 lines, keeps 1,500 under a flood, and shows no other instance\'s line', async () => {
    const p = await openHome(suite, { results: { games_running: { value: ['fab'] }, game_log: { value: lines(2000) } } });
    const { page } = p;
    try {
      await until(() => page.isVisible('#hCons'), 'console button of a running game');
      await page.click('#hCons');
      await until(async () => (await rows(page)).length === 1500, 'the buffered lines');
      const first = await rows(page);
      assert.equal(first[0], 'line 500');
      assert.equal(first[1499], 'line 1999');
      assert.equal(await atBottom(page), true);
      assert.deepEqual(await calls(page, 'game_log'), [{ id: 'fab' }]);
      assert.equal(await page.textContent('#cons .cTitle'), 'Консоль · Fabric Pack');
      assert.equal(await page.textContent('#cons .cState'), 'гра працює');
      assert.equal(await page.getAttribute('#cons', 'aria-label'), 'Консоль гри');

      await page.evaluate(() => {
        for (let i = 0; i < 4000; i++) __fake.emit('game-log', { id: 'fab', level: 'INFO', time: '10:00:01', thread: 'main', text: 'flood ' + i });
        __fake.emit('game-log', { id: 'van', level: 'INFO', time: '10:00:01', thread: 'main', text: 'other instance' });
      });
      assert.equal((await rows(page)).length, 1500, 'nothing drawn before the frame');
      await page.clock.runFor(1000);
      const after = await rows(page);
      assert.equal(after.length, 1500);
      assert.equal(after[0], 'flood 2500');
      assert.equal(after[1499], 'flood 3999');
      assert.equal(after.includes('other instance'), false);
      assert.equal(await atBottom(page), true);

      await game(page, 'fab', 'exited');
      assert.equal(await page.textContent('#cons .cState'), 'гра закрита');
      await page.click('#consX');
      assert.equal(await isOpen(page), false);
      await log(page, 'fab', 'while closed');
      await frame(page);
      assert.equal((await rows(page)).includes('while closed'), false);
      assert.equal(await page.isVisible('#hCons'), true, 'the console button stays for the instance last shown');
    } finally {
      await p.close();
    }
  });

  it('a flood spread over many frames settles on the newest 1,500 lines in order; a single line then shows in the next frame', async () => {
    const p = await openHome(suite, { results: { games_running: { value: ['fab'] }, game_log: { value: lines(100) } } });
    const { page } = p;
    try {
      await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'fab'));
      await until(async () => (await rows(page)).length === 100, 'the buffered lines');
      let sent = 0;
      for (let round = 0; round < 8; round++) {
        sent = await page.evaluate(from => {
          for (let i = from; i < from + 1200; i++) __fake.emit('game-log', { id: 'fab', level: 'INFO', time: '10:00:01', thread: 'main', text: 'flood ' + i });
          return from + 1200;
        }, sent);
        await page.clock.runFor(16);
        assert.ok((await rows(page)).length <= 1500, 'never more than 1,500 rows');
      }
      await page.clock.runFor(2000);
      const after = await rows(page);
      assert.deepEqual(after, Array.from({ length: 1500 }, (_, i) => 'flood ' + (sent - 1500 + i)));
      assert.equal(await atBottom(page), true);
      await log(page, 'fab', 'calm');
      await frame(page);
      const last = await rows(page);
      assert.equal(last.length, 1500);
      assert.equal(last[1499], 'calm');
      assert.equal(last[0], 'flood ' + (sent - 1499));
    } finally {
      await p.close();
    }
  });

  it('scrolling up stops following new lines; back at the bottom it follows again', async () => {
    const p = await openHome(suite, { results: { game_log: { value: lines(300) } } });
    const { page } = p;
    try {
      await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'fab'));
      await until(async () => (await rows(page)).length === 300, 'lines');
      await page.$eval('#consBody', b => { b.scrollTop = 100; });
      await log(page, 'fab', 'new 1');
      await frame(page);
      assert.equal(await page.$eval('#consBody', b => b.scrollTop), 100);
      await page.$eval('#consBody', b => { b.scrollTop = b.scrollHeight - b.clientHeight - 30; });
      await log(page, 'fab', 'new 2');
      await frame(page);
      assert.equal(await atBottom(page), true);
    } finally {
      await p.close();
    }
  });

  it('"Помилки" and "Попередження" hide rows, and "Копіювати" copies only what shows; levels are cut to 5', async () => {
    const log5 = [
      { id: 'fab', level: 'INFO', time: '1', thread: 't', text: 'info' },
      { id: 'fab', level: 'WARNING', time: '2', thread: 't', text: 'warning' },
      { id: 'fab', level: 'WARN', time: '3', thread: 't', text: 'warn' },
      { id: 'fab', level: 'ERROR', time: '4', thread: 't', text: 'error' },
      { id: 'fab', level: 'FATAL', time: '5', thread: 't', text: 'fatal' },
      { id: 'fab', time: '6', thread: 't', text: 'no level' }
    ];
    const p = await openHome(suite, { results: { game_log: { value: log5 }, instance_folder: { error: EVIL } } });
    const { page } = p;
    try {
      await page.evaluate(() => {
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: t => { window.__copied = t; return Promise.resolve(); } } });
        __fake.hooks.hooks.call('openConsole', 'fab');
      });
      await until(async () => (await rows(page)).length === 6, 'lines');
      assert.deepEqual(await page.$$eval('#consBody .cv', els => els.map(e => e.textContent)), ['INFO', 'WARNI', 'WARN', 'ERROR', 'FATAL', 'INFO']);
      const visible = () => page.$$eval('#consBody > .cl', els => els.filter(e => getComputedStyle(e).display !== 'none').map(e => e.querySelector('.cx').textContent));
      const table = [
        ['Помилки', ['error', 'fatal'], '4 ERROR error\n5 FATAL fatal'],
        ['Попередження', ['warn', 'error', 'fatal'], '3 WARN warn\n4 ERROR error\n5 FATAL fatal'],
        ['Усе', ['info', 'warning', 'warn', 'error', 'fatal', 'no level'], null]
      ];
      for (const [btn, want, copied] of table) {
        await page.click(`#cons .cSeg button:text-is("${btn}")`);
        assert.deepEqual(await visible(), want, btn);
        if (copied) {
          await page.click('#consCopy');
          await until(() => page.evaluate(() => window.__copied !== undefined), 'copy');
          assert.equal(await page.evaluate(() => window.__copied), copied, btn);
          await page.evaluate(() => { window.__copied = undefined; });
        }
      }
      assert.deepEqual((await toasts(page))[0], ['Лог скопійовано', 'Можна вставити в чат підтримки', 'done']);
      await page.click('#consDir');
      assert.deepEqual(await calls(page, 'instance_folder'), [{ id: 'fab', sub: 'logs' }]);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося відкрити теку'), 'folder toast');
      assert.deepEqual((await toasts(page)).find(t => t[0] === 'Не вдалося відкрити теку'), ['Не вдалося відкрити теку', EVIL, 'error']);
    } finally {
      await p.close();
    }
  });

  it('a stale game_log answer is dropped; live lines during the wait follow the batch without repeats', async () => {
    const p = await openHome(suite, { results: { game_log: { delay: 5000, value: [line('old', 'INFO', 'fab')] } } });
    const { page } = p;
    try {
      await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'fab'));
      await page.evaluate(b => __fake.set('game_log', { delay: 1000, value: b }), [line(1, 'INFO', 'van'), line(2, 'INFO', 'van'), line(3, 'INFO', 'van')]);
      await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'van'));
      for (const i of [2, 3, 4]) await emit(page, 'game-log', line(i, 'INFO', 'van'));
      await log(page, 'fab', 'not this one');
      await frame(page);
      assert.deepEqual(await rows(page), [], 'live lines wait for the batch');
      await page.clock.runFor(1000);
      await until(async () => (await rows(page)).length > 0, 'batch');
      assert.deepEqual(await rows(page), ['line 1', 'line 2', 'line 3', 'line 4']);
      await page.clock.runFor(5000);
      assert.deepEqual(await rows(page), ['line 1', 'line 2', 'line 3', 'line 4']);
      assert.equal(await page.textContent('#cons .cTitle'), 'Консоль · Vanilla');
    } finally {
      await p.close();
    }
  });

  it('a long line scrolls sideways, or wraps when wrapping is on', async () => {
    const long = 'word '.repeat(200) + 'end';
    for (const wrap of [false, true]) {
      const p = await openHome(suite, { settings: { console_wrap: wrap }, results: { game_log: { value: [line(0), { ...line(1), text: long }] } } });
      const { page } = p;
      try {
        await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'fab'));
        await until(async () => (await rows(page)).length === 2, 'lines');
        /* Measured once the drawer has slid in: while it moves, the rows' boxes carry the slide's fraction. */
        await page.evaluate(() => Promise.all(document.querySelector('#cons').getAnimations().map(a => a.finished)));
        const m = await page.$eval('#consBody', b => {
          const [one, two] = b.querySelectorAll('.cl');
          return { sideways: b.scrollWidth - b.clientWidth, one: one.getBoundingClientRect().height, two: two.getBoundingClientRect().height };
        });
        if (wrap) {
          assert.ok(m.sideways <= 0, `no sideways scroll with wrapping (${m.sideways} px)`);
          assert.ok(m.two > 2 * m.one, `the long line takes several rows (${m.two} px against ${m.one} px)`);
        } else {
          assert.ok(m.sideways > 500, `the long line scrolls sideways (${m.sideways} px)`);
          assert.equal(m.two, m.one);
        }
      } finally {
        await p.close();
      }
    }
  });

  it('the console button toggles the drawer; log texts, levels and names stay text', async () => {
    const p = await openHome(suite, {
      current: 'evil',
      results: { games_running: { value: ['evil'] }, game_log: { value: [{ id: 'evil', level: '<b>x</b>', time: '<i>t</i>', thread: 't', text: EVIL }] } }
    });
    const { page } = p;
    try {
      await until(() => page.isVisible('#hCons'), 'console button');
      await page.click('#hCons');
      await until(async () => (await rows(page)).length === 1, 'line');
      assert.equal(await isOpen(page), true);
      assert.deepEqual(await rows(page), [EVIL]);
      assert.equal(await page.textContent('#consBody .ct'), '<i>t</i>');
      assert.equal(await page.textContent('#cons .cTitle'), 'Консоль · ' + EVIL);
      assert.equal(await page.$('#cons img, #cons b:not(.cTitle), #cons i:not(.knob):not(.cDot)'), null);
      await page.click('#hCons');
      assert.equal(await isOpen(page), false);
      await page.click('#hCons');
      assert.equal(await isOpen(page), true);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await p.close();
    }
  });
});
