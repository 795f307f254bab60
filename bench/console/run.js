/* Console drawer benchmark (prints figures; never a test).

   The drawer is open on a running game while 100,000 "game-log" lines arrive the way the shell delivers
   them (about 5,000 per task). Printed per language (Ukrainian, English): animation-frame intervals
   (p50, p95, max) during the flood and for the idle page over as long, long tasks (count, longest),
   the drain time (last line sent -> last row drawn), the most rows ever held, and the JS heap growth
   after garbage collection. Targets: p95 interval <= 2x idle p95, none over 100 ms, drained within 1 s,
   never over 1,500 rows, heap growth under 10 MB. The deliveries themselves (each line parsed once and
   handed to every listener, as the shell does) are timed too, and the long tasks other than deliveries are
   the page's own.

   With --core it also runs over serve_ui --core with the launch tests' loopback world and its test game
   printing 100,000 lines (needs build/tests/serve_ui and build/tests/launch_world).

   With --no-glass the glass panels' backdrop blur is switched off: headless Chromium draws it in software, and
   over the page's moving hero each frame then costs some 200 ms even on the idle page, which hides the
   drawer's own cost.

   Run: node bench/console/run.js [--core] [--no-glass]
   (from the source tree, after cmake --build build --target serve_ui launch_world) */
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startSuite, until, SOURCE_DIR } = require('../../tests/ui/harness');

const LINES = 100000;
const PER_TASK = 5000;
const INSTANCES = [{ id: 'bench', name: 'Bench', version: '1.20.1', loader: 'fabric', loader_version: '0.15', last_played: 0, played_secs: 0, icon: 1, image: null, banner: null, overrides: {} }];

const pct = (xs, p) => {
  if (!xs.length) return 0;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const f1 = v => Math.round(v * 10) / 10;
const NO_GLASS = process.argv.includes('--no-glass');
const GLASS_OFF = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
const label = lang => `${lang === 'en' ? 'English' : 'Ukrainian'}${NO_GLASS ? ' (glass off)' : ''}`;

/* Page-side probes: frame intervals, long tasks, the most rows held, and when a given last line shows. */
function probes() {
  window.__bench = { frames: [], long: [], longAt: [], deliveries: [], maxRows: 0, on: false };
  const b = window.__bench;
  let last = 0;
  const tick = t => {
    if (b.on && last) b.frames.push(t - last);
    last = t;
    const body = document.getElementById('consBody');
    if (body && body.childElementCount > b.maxRows) b.maxRows = body.childElementCount;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver(list => {
      if (b.on) for (const e of list.getEntries()) { b.long.push(e.duration); b.longAt.push([e.startTime, e.duration]); }
    }).observe({ type: 'longtask', buffered: false });
  } catch (e) { /* no long-task timing */ }
}

async function heap(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const r = await cdp.send('Runtime.getHeapUsage');
  return r.usedSize;
}

async function measureIdle(page, ms) {
  await page.evaluate(() => { __bench.frames = []; __bench.long = []; __bench.on = true; });
  await new Promise(r => setTimeout(r, ms));
  return page.evaluate(() => { __bench.on = false; return { frames: __bench.frames, long: __bench.long }; });
}

function report(label, idle, run) {
  const idleP95 = pct(idle.frames, 95);
  console.log(`${label}`);
  console.log(`  idle   frames ${idle.frames.length}  p50 ${f1(pct(idle.frames, 50))} ms  p95 ${f1(idleP95)} ms  max ${f1(Math.max(0, ...idle.frames))} ms  long tasks ${idle.long.length}`);
  console.log(`  flood  frames ${run.frames.length}  p50 ${f1(pct(run.frames, 50))} ms  p95 ${f1(pct(run.frames, 95))} ms  max ${f1(Math.max(0, ...run.frames))} ms` +
    `  long tasks ${run.long.length} (longest ${f1(Math.max(0, ...run.long))} ms)`);
  if (run.deliveries) {
    console.log(`  deliveries ${run.deliveries.length}  p50 ${f1(pct(run.deliveries, 50))} ms  max ${f1(Math.max(0, ...run.deliveries))} ms` +
      `  long tasks other than deliveries ${run.own.length} (longest ${f1(Math.max(0, ...run.own))} ms)`);
  }
  console.log(`  drain ${f1(run.drain)} ms after the last line  rows at most ${run.maxRows}  heap growth ${f1(run.heap / 1048576)} MB`);
  /* The drain is not measured over the real core (NaN): that target is left out there. */
  const ok = pct(run.frames, 95) <= 2 * idleP95 && Math.max(0, ...run.frames) <= 100 && (Number.isNaN(run.drain) || run.drain <= 1000) &&
    run.maxRows <= 1500 && run.heap < 10 * 1048576;
  console.log(`  targets ${ok ? 'met' : 'NOT met'}`);
}

async function fakeRun(suite, lang) {
  const p = await suite.open({
    init: probes,
    config: { settings: { language: lang }, results: { instances_list: { value: INSTANCES }, games_running: { value: ['bench'] }, game_log: { value: [] } } }
  });
  const { page } = p;
  try {
    await until(() => page.evaluate(() => !!(__fake.hooks && __fake.hooks.settings().close_button)));
    if (NO_GLASS) await page.addStyleTag({ content: GLASS_OFF });
    await page.evaluate(() => __fake.hooks.api.syncInst());
    await page.evaluate(() => __fake.hooks.hooks.call('openConsole', 'bench'));
    await until(() => page.evaluate(() => document.getElementById('cons').classList.contains('on')));
    await new Promise(r => setTimeout(r, 1000));
    const cdp = await page.context().newCDPSession(page);
    const before = await heap(page, cdp);
    const t0 = Date.now();
    const sent = await page.evaluate(([n, per]) => new Promise(resolve => {
      /* The lines' texts are made before the flood: the shell makes them off the page. */
      let texts = [];
      for (let k = 0; k < n; k++) texts.push(JSON.stringify({ id: 'bench', level: k % 50 ? 'INFO' : 'WARN', time: '12:00:00', thread: 'Render thread', text: `[Render thread/INFO]: line ${k} of the flood, with some words to make it as long as a real one` }));
      let i = 0;
      const task = () => {
        const t0 = performance.now();
        const end = Math.min(n, i + per);
        /* As the shell: each line's payload is parsed once from its text and shared by the listeners. */
        for (; i < end; i++) __fake.deliver('game-log', JSON.parse(texts[i]));
        __bench.deliveries.push([t0, performance.now() - t0]);
        if (i < n) setTimeout(task, 0);
        else {
          texts = null;
          resolve(performance.now());
        }
      };
      /* Measured from the next frame on: making the texts is no frame of the flood. */
      requestAnimationFrame(() => requestAnimationFrame(() => {
        __bench.frames = []; __bench.long = []; __bench.longAt = []; __bench.deliveries = []; __bench.maxRows = 0; __bench.on = true;
        setTimeout(task, 0);
      }));
    }), [LINES, PER_TASK]);
    const drawn = await page.evaluate(n => new Promise(resolve => {
      const want = `[Render thread/INFO]: line ${n - 1} of the flood, with some words to make it as long as a real one`;
      const look = () => {
        const b = document.getElementById('consBody');
        const last = b && b.lastElementChild && b.lastElementChild.querySelector('.cx');
        if (last && last.textContent === want) resolve(performance.now());
        else requestAnimationFrame(look);
      };
      look();
    }), LINES);
    const floodMs = Date.now() - t0;
    await new Promise(r => setTimeout(r, 500));
    const run = await page.evaluate(() => {
      __bench.on = false;
      /* A long task that is one of the deliveries (the parsing and the listeners of 5,000 lines) is told
         apart from the rest: the page's frames and its other work. */
      const own = __bench.longAt.filter(([at, dur]) => !__bench.deliveries.some(([t0, d]) => t0 >= at - 1 && t0 + d <= at + dur + 1)).map(x => x[1]);
      return { frames: __bench.frames, long: __bench.long, own, deliveries: __bench.deliveries.map(x => x[1]), maxRows: __bench.maxRows };
    });
    run.drain = drawn - sent;
    run.heap = (await heap(page, cdp)) - before;
    const idle = await measureIdle(page, Math.max(2000, floodMs));
    report(`fake host, ${label(lang)}: ${LINES} lines in ${floodMs} ms`, idle, run);
  } finally {
    await p.close();
  }
}

function startWorld(file) {
  const tool = process.env.DALVO_LAUNCH_WORLD || path.join(SOURCE_DIR, 'build', 'tests', 'launch_world');
  return new Promise((resolve, reject) => {
    const child = spawn(tool, [file], { stdio: ['pipe', 'pipe', 'inherit'] });
    child.stdout.once('data', () => resolve({ close: () => new Promise(res => { child.once('exit', res); child.stdin.end(); }) }));
    child.once('exit', code => reject(new Error(`launch_world exited with ${code}`)));
  });
}

async function coreRun(lang) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-bench-'));
  const endpoints = path.join(tmp, 'endpoints.json');
  const world = await startWorld(endpoints);
  const suite = await startSuite({ core: true, coreArgs: ['--endpoints', endpoints] });
  try {
    const p = await suite.open({ init: probes });
    const { page } = p;
    const invoke = (c, a) => page.evaluate(([x, y]) => __DALVO__.invoke(x, y), [c, a || {}]);
    await until(() => page.evaluate(() => !!__loop.hooks.settings().close_button));
    await invoke('settings_set', { changes: { language: lang, console_on_launch: true, stats: false } });
    await invoke('account_add_offline', { name: 'Bench' });
    const inst = await invoke('instance_create', { name: 'Bench', version: '1.0', loader: 'vanilla', loaderVersion: null, icon: null });
    const game = (await invoke('game_dir_get')).path;
    const lines = ['out Sound engine started', 'sleep 3000'];
    for (let i = 0; i < LINES; i++) lines.push(`out [Render thread/INFO]: line ${i} of the flood, with some words to make it as long as a real one`);
    lines.push('wait');
    fs.writeFileSync(path.join(game, 'instances', inst.id, 'fake-game.txt'), lines.join('\n') + '\n');
    await page.reload();
    await until(() => page.evaluate(() => !!(__loop.hooks && __loop.hooks.settings().close_button)));
    await page.evaluate(() => __loop.hooks.api.syncInst());
    if (NO_GLASS) await page.addStyleTag({ content: GLASS_OFF });
    const cdp = await page.context().newCDPSession(page);
    await page.click('#hPlay');
    await until(() => page.evaluate(() => document.getElementById('cons').classList.contains('on')), 'console', 300000);
    /* The loopback host keeps every event it relayed (for the end-to-end tests): that record is the test
       host's memory and garbage collection, not the page's, so it keeps nothing during the flood. */
    await page.evaluate(() => { __loop.events = { push() {} }; });
    const before = await heap(page, cdp);
    await page.evaluate(() => { __bench.frames = []; __bench.long = []; __bench.maxRows = 0; __bench.on = true; });
    const t0 = Date.now();
    const want = `[Render thread/INFO]: line ${LINES - 1} of the flood, with some words to make it as long as a real one`;
    await until(() => page.evaluate(w => {
      const b = document.getElementById('consBody');
      const last = b && b.lastElementChild && b.lastElementChild.querySelector('.cx');
      return !!last && last.textContent === w;
    }, want), 'the last line', 600000);
    const floodMs = Date.now() - t0;
    const run = await page.evaluate(() => { __bench.on = false; return { frames: __bench.frames, long: __bench.long, maxRows: __bench.maxRows }; });
    run.drain = NaN;
    run.heap = (await heap(page, cdp)) - before;
    await invoke('game_stop', { id: inst.id }).catch(() => {});
    const idle = await measureIdle(page, Math.max(2000, Math.min(floodMs, 20000)));
    report(`real core, ${label(lang)}: ${LINES} lines drawn ${floodMs} ms after the drawer opened (drain not separable here)`, idle, run);
    await p.close();
  } finally {
    await suite.close();
    await world.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

(async () => {
  const suite = await startSuite();
  try {
    for (const lang of ['uk', 'en']) await fakeRun(suite, lang);
  } finally {
    await suite.close();
  }
  if (process.argv.includes('--core')) for (const lang of ['uk', 'en']) await coreRun(lang);
})().catch(e => {
  console.error(e);
  process.exit(1);
});
