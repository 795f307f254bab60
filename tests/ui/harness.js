/* Page-test harness: serves the embedded interface files through build/tests/serve_ui (the shell's own
   asset serving code), drives Debian's Chromium through playwright-core and loads a host stand-in.

   Environment: DALVO_SERVE_UI   path of the serve_ui program (default <source>/build/tests/serve_ui)
                DALVO_SOURCE_DIR the source tree (default: two folders up from here)
                DALVO_UI_STATIC=1 without serve_ui, serve the page with a small static server instead (for
                                  working on the page before the shell is built): the bundled scripts and
                                  the skin viewer from the build tree's ui/ folder (built alone with
                                  `cmake --build build --target ui_bundle`), the rest from ui/
                DALVO_UI_BUILD   that build folder (default <source>/build/ui)
                DALVO_UI_SHARD   k/n: run only the k-th of n shares of a file's cases (see shard) */
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');

const SOURCE_DIR = path.resolve(process.env.DALVO_SOURCE_DIR || path.join(__dirname, '..', '..'));
const SERVE_UI = process.env.DALVO_SERVE_UI || path.join(SOURCE_DIR, 'build', 'tests', 'serve_ui');
const UI_BUILD = path.resolve(process.env.DALVO_UI_BUILD || path.join(SOURCE_DIR, 'build', 'ui'));
/* Chromium's headless shell: the same engine without the browser's windowing layers, which cost a headless
   browser a fifth more CPU per case (DALVO_CHROMIUM may name a full Chromium instead). */
const CHROMIUM = process.env.DALVO_CHROMIUM || '/usr/bin/chromium-headless-shell';
const FAKE_HOST = path.join(__dirname, 'fake-host.js');
const LOOPBACK_HOST = path.join(__dirname, 'loopback-host.js');
const VIEWPORT = { width: 1180, height: 720 };

const haveServeUi = () => {
  try {
    fs.accessSync(SERVE_UI, fs.constants.X_OK);
    return true;
  } catch (e) {
    return false;
  }
};
const useStatic = () => !haveServeUi() && process.env.DALVO_UI_STATIC === '1';

/* Why the page tests cannot run here, or null when they can. With core, the tests need the real core
   behind serve_ui's loopback bridge, which the static stand-in cannot give. */
function skipReason({ core = false } = {}) {
  if (core && !haveServeUi()) {
    return `serve_ui not built (${SERVE_UI}): end-to-end page tests skipped; build the tree (ninja -C build) first`;
  }
  if (!haveServeUi() && !useStatic()) {
    return `serve_ui not built (${SERVE_UI}): page tests skipped; build the tree (ninja -C build) first`;
  }
  if (useStatic() && !['boot.js', 'app.js', 'wardrobe.js'].every(f => fs.existsSync(path.join(UI_BUILD, f)))) {
    return `page scripts not bundled (${UI_BUILD}): page tests skipped; run cmake --build build --target ui_bundle first`;
  }
  if (!fs.existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM}: page tests skipped`;
  try {
    require.resolve('playwright-core');
  } catch (e) {
    return 'playwright-core is not installed (run scripts/setup): page tests skipped';
  }
  return null;
}

/* ---------- Servers ---------- */

function startServeUi(extraArgs = [], env = null) {
  return new Promise((resolve, reject) => {
    const child = spawn(SERVE_UI, extraArgs, { stdio: ['ignore', 'pipe', 'pipe'], env: env ? Object.assign({}, process.env, env) : process.env });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`serve_ui printed no address within 30 s\n${out}\n${err}`));
    }, 30000);
    child.stdout.on('data', d => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          base: `http://127.0.0.1:${m[1]}`,
          close: () => new Promise(res => {
            if (child.exitCode !== null || child.signalCode !== null) return res();
            child.once('exit', () => res());
            child.kill('SIGTERM');
          })
        });
      }
    });
    child.stderr.on('data', d => { err += d; });
    child.once('exit', code => {
      clearTimeout(timer);
      reject(new Error(`serve_ui exited with ${code} before serving\n${out}\n${err}`));
    });
  });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.webp': 'image/webp', '.woff2': 'font/woff2', '.ttf': 'font/ttf', '.txt': 'text/plain; charset=utf-8'
};
function startStatic() {
  const ui = path.join(SOURCE_DIR, 'ui');
  /* A file of the build folder (the bundles, the skin viewer) wins over one of ui/; ui/src is not served. */
  const pick = p => {
    for (const root of [UI_BUILD, ui]) {
      const file = path.join(root, p);
      if (!file.startsWith(root + path.sep) || file.startsWith(path.join(ui, 'src') + path.sep)) continue;
      if (fs.existsSync(file) && !fs.statSync(file).isDirectory()) return file;
    }
    return path.join(ui, 'index.html');
  };
  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/+$/, '') || '/index.html';
    const file = pick(p);
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise(resolve => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise(res => server.close(() => res()))
      });
    });
  });
}

/* ---------- Browser ---------- */

async function launch() {
  const { chromium } = require('playwright-core');
  /* Playwright gives every launched browser a fresh temporary profile (its own --user-data-dir). */
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      /* Headless Chromium still preloads the address bar's pop-up pages in a renderer of their own,
         which animates while idle: about half a core per browser, for a bar no one sees. No back-forward
         cache either: it would keep a finished case's document alive in the page the next case reuses. */
      '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,BackForwardCache',
      /* WebGL (the wardrobe's 3D figures) through ANGLE on SwiftShader, the same with or without a GPU. */
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader'
    ]
  });
}

/* The core's service addresses: every registry name on a closed loopback port, under what the test's own
   --endpoints file says, so nothing the core does in a page test reaches past 127.0.0.1. */
const LOOPBACK_ENDPOINTS = path.join(SOURCE_DIR, 'tests', 'shell', 'loopback-endpoints.json');
function loopbackEndpoints(tmp, args) {
  const out = [...args];
  const at = out.indexOf('--endpoints');
  const own = at >= 0 ? JSON.parse(fs.readFileSync(out[at + 1], 'utf8')) : {};
  const merged = path.join(tmp, 'loopback-endpoints.json');
  fs.writeFileSync(merged, JSON.stringify({ ...JSON.parse(fs.readFileSync(LOOPBACK_ENDPOINTS, 'utf8')), ...own }));
  if (at >= 0) out[at + 1] = merged;
  else out.push('--endpoints', merged);
  return out;
}

/* One suite: a server and a browser for the whole test file. With core, serve_ui also runs the real
   core on a private data folder (suite.dataDir) behind its loopback bridge; coreArgs (or serveArgs, the same)
   are further serve_ui arguments (--endpoints FILE, --ca FILE, ...), coreEnv a function of the suite's
   temporary folder giving environment variables for serve_ui (HOME, XDG_DATA_HOME, ...). */
async function startSuite({ core = false, coreArgs = [], serveArgs = [], coreEnv = null } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dalvo-ui-'));
  const dataDir = path.join(tmp, 'data');
  fs.mkdirSync(dataDir);
  const server = core
    ? await startServeUi(['--core', '--data-dir', dataDir, ...loopbackEndpoints(tmp, [...coreArgs, ...serveArgs])],
        coreEnv ? coreEnv(tmp) : null)
    : useStatic() ? await startStatic() : await startServeUi();
  const browser = await launch();
  const idle = [];
  /* A page in its own context, with what every case gets (toast records, plain backdrops). The page's own
     addInitScript, route, on and once are tracked so that settle can take back what a case added. */
  const newTab = async (key, locale) => {
    const context = await browser.newContext({ viewport: VIEWPORT, locale });
    const tab = { key, context, outside: [], dirty: false, caseScripts: [], listeners: [] };
    await context.route('**/*', route => {
      const url = route.request().url();
      if (url.startsWith(server.base + '/')) return route.continue();
      tab.outside.push(url);
      return route.abort();
    });
    /* A loaded machine (one core, other work beside) can take far longer than the usual 30 s. */
    context.setDefaultTimeout(120000);
    context.setDefaultNavigationTimeout(120000);
    const page = await context.newPage();
    tab.page = page;
    await page.addInitScript(recordToasts);
    await page.addInitScript(plainBackdrops);
    tab.addInitScript = page.addInitScript.bind(page);
    page.addInitScript = async (...a) => {
      const d = await tab.addInitScript(...a);
      tab.caseScripts.push(d);
      return d;
    };
    for (const m of ['on', 'once', 'addListener']) {
      const own = page[m].bind(page);
      page[m] = (event, fn) => {
        tab.listeners.push([event, fn]);
        return own(event, fn);
      };
    }
    const media = page.emulateMedia.bind(page);
    page.emulateMedia = (...a) => {
      tab.dirty = true;
      return media(...a);
    };
    for (const m of ['install', 'pauseAt', 'runFor', 'fastForward', 'setFixedTime', 'setSystemTime', 'resume']) {
      const own = page.clock[m].bind(page.clock);
      page.clock[m] = (...a) => {
        tab.dirty = true;
        return own(...a);
      };
    }
    return tab;
  };
  /* After a case: the page leaves our document for a blank one with its storage emptied, its size, routes,
     listeners and the case's start-up scripts as a new page has them, and waits among the idle pages. A page
     that cannot be put back so is closed with its context. */
  const settle = async tab => {
    const { page, context } = tab;
    try {
      if (!tab.dirty && !page.isClosed() && page.url().startsWith(server.base + '/')) {
        for (const [event, fn] of tab.listeners.splice(0)) page.off(event, fn);
        await page.unrouteAll({ behavior: 'ignoreErrors' });
        await page.evaluate(() => {
          localStorage.clear();
          sessionStorage.clear();
        });
        await page.goto('about:blank');
        for (const d of tab.caseScripts.splice(0)) await d.dispose();
        const size = page.viewportSize();
        if (!size || size.width !== VIEWPORT.width || size.height !== VIEWPORT.height) await page.setViewportSize(VIEWPORT);
        await page.mouse.move(0, 0);
        if (context.pages().length === 1) {
          idle.push(tab);
          return;
        }
      }
    } catch (e) { /* closed below */ }
    await context.close().catch(() => {});
  };
  return {
    base: server.base,
    browser,
    tmp,
    dataDir,
    /* Opens the page: a fresh document in a page of its own, which no other open case shares.
       opts.host: 'fake' (default), 'loopback' (the real core; a core suite only) or 'none' (no shell)
       opts.config: the fake host's set-up (see fake-host.js)
       opts.hash: the address fragment; opts.storage: local-storage entries set before the page runs
       opts.clock: install a controllable clock before the page runs (else animation frames come at about
                   5 a second, see fewerFrames; opts.fullFrameRate keeps the browser's own rate);
       opts.locale: the browser's language;
       opts.init: a script (text or function) run in the page before anything else
       A page whose case is over goes back to the suite's idle pages (see settle) and the next case of the
       same language loads its document there: a new page costs its own renderer process, about half again
       what loading our document costs. A page a case has changed beyond what settle puts back (the clock,
       media emulation, the context itself) is closed instead. */
    async open(opts = {}) {
      const locale = opts.locale || 'uk-UA';
      const key = opts.clock ? null : locale;
      const at = key === null ? -1 : idle.findIndex(t => t.key === key);
      const tab = at >= 0 ? idle.splice(at, 1)[0] : await newTab(key, locale);
      const { page } = tab;
      const errors = [];
      const outside = [];
      tab.outside = outside;
      const onError = e => errors.push(e);
      page.on('pageerror', onError);
      tab.caseScripts = [];
      const add = async (...a) => { tab.caseScripts.push(await tab.addInitScript(...a)); };
      if (opts.clock) {
        await page.clock.install();
        tab.dirty = true;
      } else if (!opts.fullFrameRate) {
        await add(fewerFrames);
      }
      if (opts.init) await add(opts.init);
      if (opts.storage) {
        await add(items => {
          for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
        }, opts.storage);
      }
      const host = opts.host || (core ? 'loopback' : 'fake');
      if (host === 'fake') {
        await add(cfg => { window.__FAKE_HOST_CONFIG__ = cfg; }, opts.config || {});
        await add({ path: FAKE_HOST });
      } else if (host === 'loopback') {
        await add({ path: LOOPBACK_HOST });
      }
      const failed = [];
      const pending = new Map();
      const t0 = Date.now();
      const onRequest = r => pending.set(r, `${r.url()} asked at ${Date.now() - t0} ms`);
      const onResponse = r => { if (pending.has(r.request())) pending.set(r.request(), `${pending.get(r.request())}, answered ${r.status()} at ${Date.now() - t0} ms`); };
      const onFinished = r => pending.delete(r);
      const onFailed = r => {
        pending.delete(r);
        failed.push(`${r.url()} ${(r.failure() || {}).errorText || ''}`);
      };
      const watch = [['request', onRequest], ['response', onResponse], ['requestfinished', onFinished], ['requestfailed', onFailed]];
      for (const [event, fn] of watch) page.on(event, fn);
      const load = first => (first ? page.goto(server.base + '/index.html' + (opts.hash ? '#' + opts.hash : '')) : page.reload()).catch(e => {
        throw new Error(`${e.message}\nunfinished requests: ${[...pending.values()].join('\n') || 'none'}` +
          `\nfailed requests: ${failed.join('\n') || 'none'}`);
      });
      await load(true);
      /* The test server is not the shell: on a loaded machine the browser's network thread can go so long
         without running that the server gives up a connection the browser opened and had not used yet, and
         one of the page's own files fails to come ("socket not connected"). The page is then loaded again (a
         page without its script or style sheet tests nothing); a failure that stays is the case's to see. */
      const own = () => failed.filter(f => f.startsWith(server.base + '/') && !f.endsWith(' net::ERR_ABORTED'));
      for (let again = 0; again < 2 && own().length; again++) {
        console.error(`page load again: ${own().join(', ')}`);
        failed.length = 0;
        pending.clear();
        await load(false);
      }
      /* Polled on a timer: a headless page whose compositor is starved on a loaded machine can go a long time
         without an animation frame, and a frame-polled wait looks only when a frame comes. A page that never
         gets its hooks names its script errors and the requests that failed while it loaded. */
      const ready = host === 'fake' && !(opts.config && opts.config.noTestHooks)
        ? () => window.__fake && window.__fake.hooks
        : host === 'loopback' ? () => window.__loop && window.__loop.hooks && window.__loop.streamOpen : null;
      if (ready) {
        await page.waitForFunction(ready, undefined, { polling: 100 }).catch(async e => {
          const state = await Promise.race([
            page.evaluate(() => JSON.stringify({
              href: location.href, readyState: document.readyState, fake: typeof window.__fake,
              host: typeof window.__DALVO__, config: typeof window.__FAKE_HOST_CONFIG__,
              hooks: !!(window.__fake && window.__fake.hooks), boot: (document.getElementById('boot') || {}).className,
              scripts: [...document.scripts].map(s => s.src),
              loaded: performance.getEntriesByType('resource').map(r => `${r.name} ${Math.round(r.duration)}ms ${r.transferSize}B`)
            })),
            new Promise(r => setTimeout(() => r('no answer'), 10000))
          ]).catch(x => String(x));
          throw new Error(`${e.message}\npage errors: ${errors.map(x => String(x && x.stack || x)).join('\n') || 'none'}` +
            `\nfailed requests: ${failed.join('\n') || 'none'}\nunfinished requests: ${[...pending.values()].join('\n') || 'none'}` +
            `\npage state: ${state}`);
        });
      }
      for (const [event, fn] of watch) page.off(event, fn);
      await page.waitForSelector('#stage > .page.on', { state: 'attached' });
      let closing = null;
      return {
        page,
        /* A case that reaches for the context (permissions, its own routes, more pages) gets it to itself. */
        get context() {
          tab.dirty = true;
          return tab.context;
        },
        errors,
        outside,
        close: () => closing || (closing = (async () => {
          page.off('pageerror', onError);
          await settle(tab);
        })())
      };
    },
    async close() {
      await browser.close().catch(() => {});
      await server.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  };
}

/* Runs in a page without the test clock: animation frames come about 5 times a second instead of 60.
   A headless browser without a GPU composites every changed frame in software, and the home card's pixel
   landscape changes every frame: at 60 a second it kept most of a core busy for as long as home showed, per
   page, and still half a core at 15. Every callback still runs, in order, with one shared time stamp per
   frame, as in a browser. */
function fewerFrames() {
  const frame = window.requestAnimationFrame.bind(window);
  let waiting = new Map();
  let nextId = 1;
  let timer = 0;
  window.requestAnimationFrame = cb => {
    const id = nextId++;
    waiting.set(id, cb);
    if (!timer) {
      timer = setTimeout(() => frame(t => {
        timer = 0;
        const due = waiting;
        waiting = new Map();
        for (const fn of due.values()) fn(t);
      }), 200);
    }
    return id;
  };
  window.cancelAnimationFrame = id => { waiting.delete(id); };
}

/* Runs in every page before its own scripts: the style sheets' backdrop blurs become an identity backdrop
   filter. Every changed frame of a GPU-less headless browser is composited in software, and with the glass
   cards' blurs each one re-blurred the whole window: about half a core while home stood idle, for pixels no
   page test reads. The filter stays (so every box keeps the stacking context and the containing block its
   backdrop filter gives it); only what it draws changes. The real window's screenshots keep the blur. */
function plainBackdrops() {
  document.addEventListener('DOMContentLoaded', () => {
    const walk = rules => {
      for (const r of rules) {
        if (r.cssRules) walk(r.cssRules);
        const st = r.style;
        if (st && st.backdropFilter && st.backdropFilter !== 'none') {
          st.setProperty('backdrop-filter', 'opacity(1)', st.getPropertyPriority('backdrop-filter'));
        }
      }
    };
    for (const sheet of document.styleSheets) {
      try {
        walk(sheet.cssRules);
      } catch (e) { /* a sheet of another origin: none is served */ }
    }
  });
}

/* Runs in every page before its own scripts: keeps every toast card the page adds, so that a test can find
   a toast after it has closed itself (toasts close after a few seconds of real time, which a loaded machine
   can spend between two looks). The document is watched only until the toast stack is there. */
function recordToasts() {
  const cards = [];
  window.__toastCards = cards;
  const watch = box => new MutationObserver(recs => recs.forEach(r => r.addedNodes.forEach(n => {
    if (n.classList && n.classList.contains('toast')) cards.push(n);
  }))).observe(box, { childList: true });
  const find = new MutationObserver(() => {
    const box = document.getElementById('toasts');
    if (!box) return;
    find.disconnect();
    watch(box);
  });
  find.observe(document, { childList: true, subtree: true });
}
/* Every toast the page has shown so far, [title, line], as the cards read now (translated in English). */
const toastsSeen = page => page.evaluate(() => (window.__toastCards || []).map(n =>
  [(n.querySelector('.tTitle') || {}).textContent || '', (n.querySelector('.tSub') || {}).textContent || '']));

/* The cases of a file that this run takes: DALVO_UI_SHARD=k/n (set by ctest for a file it splits) keeps every
   n-th item from the k-th on; without it, all of them. */
function shard(items) {
  const m = /^(\d+)\/(\d+)$/.exec(process.env.DALVO_UI_SHARD || '');
  if (!m) return items;
  const [k, n] = [Number(m[1]), Number(m[2])];
  return items.filter((_, i) => i % n === k - 1);
}

/* Polls fn until it returns a truthy value (generous, for a loaded machine). */
async function until(fn, what = 'condition', timeout = 120000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise(r => setTimeout(r, 50));
  }
}

/* A late answer to a closed dialog: the player closes the dialog that asked (held call number asked()
   returns), opens the feedback form, then the answer comes; the form must stay, with no error in it. */
async function lateAnswerLeavesFeedback(page, asked, answer) {
  await page.click('#modal [data-x]');
  await page.click('#rbFeedback');
  await page.waitForSelector('#modal #fbText');
  const i = await asked();
  /* Released, then a task later: every handler of the answer has run by then. */
  await page.evaluate(async ([n, a]) => {
    __fake.release(n, a);
    await new Promise(r => setTimeout(r, 0));
  }, [i, answer]);
  assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), true, JSON.stringify(answer));
  assert.ok(await page.$('#modal #fbText'), 'the feedback form stays');
  assert.equal(await page.evaluate(() => { const e = document.querySelector('#modal .mErr'); return e ? e.textContent : ''; }), '');
  await page.click('#modal [data-x]');
}

/* The Ukrainian texts and labels left under a selector (for a page shown in English), leaving out names and
   outside texts: whatever is marked data-noi18n, chat message texts, project descriptions, the console. */
const cyrillicLeft = (page, selector) => page.evaluate(sel => {
  const UK = /[А-Яа-яЇїІіЄєҐґ]/;
  const OUTSIDE = '[data-noi18n], .frTxt, .pbody, #consBody, script, style';
  const left = [];
  for (const root of document.querySelectorAll(sel)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = root; n; n = walker.nextNode()) {
      const el = n.nodeType === Node.ELEMENT_NODE ? n : n.parentElement;
      if (el && el.closest(OUTSIDE)) continue;
      if (n.nodeType === Node.TEXT_NODE) {
        if (UK.test(n.nodeValue)) left.push(n.nodeValue.trim());
      } else {
        for (const a of ['title', 'aria-label', 'placeholder', 'alt']) {
          const v = n.getAttribute(a);
          if (v && UK.test(v)) left.push(`${a}=${v}`);
        }
      }
    }
  }
  return left;
}, selector);

/* An init script for cases that measure the final layout: no transition or animation in between. */
function noMotion() {
  const s = document.createElement('style');
  s.textContent = '*,*::before,*::after{transition:none!important;animation:none!important}';
  document.addEventListener('DOMContentLoaded', () => document.head.append(s));
}

module.exports = {
  skipReason, startSuite, shard, until, toastsSeen, lateAnswerLeavesFeedback, cyrillicLeft, noMotion, SOURCE_DIR, SERVE_UI
};
