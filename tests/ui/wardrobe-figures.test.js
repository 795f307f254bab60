/* The wardrobe's 3D figures: proof that a figure is really drawn (a pure magenta skin shows magenta pixels
   on the stage and on its card), the quick start, fingerprints and the statue cache, the live views' frame
   limits and WebGL contexts, and turning by hand. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');
const kit = require('./wardrobe-kit');

const { mine, OFFLINE, init, MAGENTA, wd } = kit;
const skip = skipReason();
if (skip) console.log(`# ${skip}`);

describe('wardrobe figures', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const openWardrobe = o => kit.openWardrobe(suite, o);

  it('a drawn figure: a magenta skin shows magenta on the stage and on its card', async () => {
    const p = await openWardrobe({ acc: OFFLINE, mine: [mine('m1', 'Пурпур')], pictures: { '/g/skins/lib/m1.png': { color: '#ff00ff' } } });
    const { page, errors } = p;
    try {
      await until(() => page.evaluate(() => window.__gl.length >= 1), 'a WebGL context');
      assert.equal(await page.textContent('.wdName'), 'Пурпур');
      const stage = await until(async () => {
        const n = await page.$eval('.wdCanvas', new Function('el', `return ${MAGENTA}(el)`));
        return n > 500 ? n : 0;
      }, 'magenta on the stage');
      assert.ok(stage > 500);
      await until(() => page.$('.wdCard[data-id="m1"] .wdPic.ready img'), 'the card statue');
      const card = await page.$eval('.wdCard[data-id="m1"] img', new Function('el', `return ${MAGENTA}(el)`));
      assert.ok(card > 300, `magenta pixels on the card: ${card}`);
      /* A default (blue) card shows no magenta. */
      await until(() => page.$('.wdCard[data-id="default-wide-steve"] .wdPic.ready img'), 'the steve statue');
      assert.equal(await page.$eval('.wdCard[data-id="default-wide-steve"] img', new Function('el', `return ${MAGENTA}(el)`)), 0);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('quick start: the last skin is on the stage before the lists arrive, with its name', async () => {
    const last = { path: '/g/skins/lib/q1.png', model: 'slim', cape: null, name: 'Остання <b>' };
    const p = await suite.open({
      init, storage: { 'dv-wd-last': JSON.stringify(last), 'dv-wd-mode': 'fly' },
      config: { results: { skins_list: { pending: true }, profile_wardrobe: { pending: true } } }
    });
    const { page, errors } = p;
    try {
      await page.evaluate(() => { __fake.images['/g/skins/lib/q1.png'] = window.__skin('#ff00ff', { slim: true }); });
      /* The greeting lasts 1.6 s of frames, which a loaded machine can spend before the figure is seen
         drawn: what counts is that it began, so the page's state records the largest value it took. */
      await page.evaluate(() => {
        const seam = window.__DALVO__.__wdTestHooks;
        window.__greetMax = 0;
        window.__DALVO__.__wdTestHooks = h => {
          seam(h);
          const st = h().st;
          let v = st.greet;
          Object.defineProperty(st, 'greet', {
            configurable: true,
            get: () => v,
            set: x => { v = x; window.__greetMax = Math.max(window.__greetMax, x); }
          });
        };
      });
      await page.evaluate(() => __fake.hooks.go('wardrobe'));
      await until(async () => (await page.textContent('.wdName').catch(() => '')) === 'Остання <b>', 'the stored name');
      await until(async () => (await page.$eval('.wdCanvas', new Function('el', `return ${MAGENTA}(el)`))) > 500, 'the last skin drawn');
      assert.equal(await page.$$eval('.wdCard', els => els.length), 0);
      assert.equal(await wd(page, w => [w.st.shownPath, w.st.shownModel, w.st.mode].join()), '/g/skins/lib/q1.png,slim,idle');
      assert.ok(await page.evaluate(() => window.__greetMax > 0), 'the figure greeted');
      assert.equal(await page.$eval('.wdMode.on', e => e.dataset.mode), 'idle');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('fingerprints and the statue cache: 48 entries oldest first, old caches deleted, slim and classic apart', async () => {
    const seeded = {};
    for (let i = 0; i < 48; i++) seeded[`k${i}c`] = 'data:image/webp;base64,AAAA';
    const lib = [mine('t1', 'Один'), mine('t2', 'Другий', { model: 'slim' })];
    const p = await openWardrobe({
      acc: OFFLINE, mine: lib,
      storage: { 'dv-wd-thumbs-4': JSON.stringify(seeded), 'dv-wd-thumbs': '{}', 'dv-wd-thumbs-3': '{"a":1}' },
      pictures: { '/g/skins/lib/t1.png': { color: '#777777' }, '/g/skins/lib/t2.png': { color: '#777777' } }
    });
    const { page, errors } = p;
    try {
      assert.deepEqual(await wd(page, w => [w.wdHash(''), w.wdHash('a')]), ['45h0', '3t3a1']);
      await until(() => page.$('.wdCard[data-id="t2"] .wdPic.ready'), 'statues');
      await until(() => page.$$eval('.wdPic.ready', els => els.length === 11), 'every statue');
      const stored = await page.evaluate(() => ({
        keys: Object.keys(JSON.parse(localStorage.getItem('dv-wd-thumbs-4'))),
        old: [localStorage.getItem('dv-wd-thumbs'), localStorage.getItem('dv-wd-thumbs-3')]
      }));
      assert.deepEqual(stored.old, [null, null]);
      assert.equal(stored.keys.length, 48);
      /* The same picture as classic and as slim: two keys, both among the newest. */
      const hash = await wd(page, (w, path) => w.wdHash(w.wdData.get(path)), '/g/skins/lib/t1.png');
      assert.ok(stored.keys.includes(hash + 'c') && stored.keys.includes(hash + 's'));
      assert.ok(!stored.keys.includes('k0c'));
      /* Storing again moves a key to the newest place; a 49th drops the oldest. */
      const order = await wd(page, w => {
        const first = Object.keys(JSON.parse(localStorage.getItem(w.TH_VER)))[0];
        w.thStore(first, 'data:image/webp;base64,BBBB');
        const a = Object.keys(JSON.parse(localStorage.getItem(w.TH_VER)));
        w.thStore('zz-new', 'data:image/webp;base64,CCCC');
        const b = Object.keys(JSON.parse(localStorage.getItem(w.TH_VER)));
        return { first, a, b };
      });
      assert.equal(order.a[47], order.first);
      assert.equal(order.a.length, 48);
      assert.equal(order.b.length, 48);
      assert.equal(order.b[47], 'zz-new');
      assert.equal(order.b[46], order.first);
      assert.ok(!order.b.includes(order.a[0]));
      /* An unreadable stored cache counts as empty; a full storage leaves the memory cache working. */
      const broken = await wd(page, async w => {
        localStorage.setItem(w.TH_VER, '{not json');
        w.thStore('x1c', 'data:image/webp;base64,DDDD');
        return Object.keys(JSON.parse(localStorage.getItem(w.TH_VER)));
      });
      assert.deepEqual(broken, ['x1c']);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('frames: at most 30 a second (20 in light mode), none on another page, none on the stage under the editor; one editor view', async () => {
    const p = await openWardrobe({ acc: OFFLINE, mine: [mine('f1', 'Кадр')], clock: true });
    const { page, errors } = p;
    const frames = () => wd(page, w => [w.st.viewer.frames, w.st.edView ? w.st.edView.frames : 0]);
    const gaps = () => wd(page, w => {
      const s = w.st.viewer.stamps.slice(-40);
      return s.slice(1).map((t, i) => t - s[i]);
    });
    try {
      await page.clock.runFor(500);
      const [a] = await frames();
      await page.clock.runFor(1000);
      const [b] = await frames();
      assert.ok(b - a >= 20 && b - a <= 1000 / (1000 / 30 - 3) + 1, `frames in 1 s: ${b - a}`);
      assert.ok(Math.min(...(await gaps())) >= 1000 / 30 - 3);
      /* Light mode: 20 a second. */
      await page.evaluate(() => document.documentElement.classList.add('lite'));
      await page.clock.runFor(200);
      const [c] = await frames();
      await page.clock.runFor(1000);
      const [d] = await frames();
      assert.ok(d - c >= 12 && d - c <= 1000 / (1000 / 20 - 3) + 1, `light frames in 1 s: ${d - c}`);
      assert.ok(Math.min(...(await gaps()).slice(-10)) >= 1000 / 20 - 3);
      await page.evaluate(() => document.documentElement.classList.remove('lite'));
      /* Another page: no frames once the watch has run. */
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.clock.runFor(700);
      const [e] = await frames();
      await page.clock.runFor(1500);
      assert.equal((await frames())[0], e);
      await page.evaluate(() => __fake.hooks.go('wardrobe'));
      await page.clock.runFor(1000);
      assert.ok((await frames())[0] > e);
      /* The editor: its preview draws, the stage does not; 20 openings make no new WebGL context. */
      const glBefore = await page.evaluate(() => window.__gl.length);
      await page.click('.wdAdd');
      await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor');
      await page.clock.runFor(100);
      const [s0, e0] = await frames();
      await page.clock.runFor(1000);
      const [s1, e1] = await frames();
      assert.equal(s1, s0);
      assert.ok(e1 - e0 >= 20, `editor frames: ${e1 - e0}`);
      const glEditor = await page.evaluate(() => window.__gl.length);
      assert.equal(glEditor, glBefore + 1);
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press('Escape');
        await page.clock.runFor(300);
        await page.click(i % 2 ? '.wdAdd' : '.wdNickBtn');
        await until(() => page.$('#wdEdBack.on .wdEdName'), 'editor again');
      }
      assert.equal(await page.evaluate(() => window.__gl.length), glEditor);
      assert.equal(await page.$$eval('.wdEdCanvas', els => els.length), 1);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('turning: a drag turns, a flick keeps turning and slows, a rest stops, the turntable after 4 s, double clicks', async () => {
    const p = await openWardrobe({ acc: OFFLINE, mine: [mine('r1', 'Оберт')], clock: true });
    const { page, errors } = p;
    const angle = () => wd(page, w => w.st.viewer.sv.playerWrapper.rotation.y);
    const v = () => wd(page, w => w.st.viewer.rot.v);
    const box = await page.$eval('.wdCanvas', e => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    const drag = async (dx, steps, restMs) => {
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      for (let i = 1; i <= steps; i++) {
        await page.clock.runFor(16);
        await page.mouse.move(box.x + (dx * i) / steps, box.y);
      }
      if (restMs) await page.clock.runFor(restMs);
      await page.mouse.up();
    };
    try {
      await page.clock.runFor(500);
      /* A slow drag with a rest of 100 ms: the figure turned by the drag and then stands still. */
      const a0 = await angle();
      await drag(100, 10, 100);
      const a1 = await angle();
      assert.ok(Math.abs(a1 - a0 - 1.2) < 0.05, `turned ${a1 - a0}`);
      assert.equal(await v(), 0);
      await page.clock.runFor(1500);
      assert.ok(Math.abs((await angle()) - a1) < 1e-6);
      /* 4 s after the last touch the turntable starts, ramping in to 0.28 rad/s. */
      await page.clock.runFor(3500);
      const t0 = await angle();
      await page.clock.runFor(1000);
      const t1 = await angle();
      await page.clock.runFor(1000);
      const t2 = await angle();
      assert.ok(t1 > t0 && t2 - t1 > 0.2 && t2 - t1 < 0.3, `turntable ${t1 - t0} ${t2 - t1}`);
      /* A flick keeps turning and slows down (clamped to 9 rad/s). */
      await drag(-200, 4, 0);
      const f0 = await angle();
      const v0 = await v();
      assert.ok(v0 < -1 && v0 >= -9, `flick speed ${v0}`);
      await page.clock.runFor(300);
      const f1 = await angle();
      const v1 = await v();
      assert.ok(f1 < f0 - 0.3, `kept turning ${f1 - f0}`);
      assert.ok(Math.abs(v1) < Math.abs(v0));
      /* Double clicks: to the back, then to the front. */
      await page.clock.runFor(500);
      await page.mouse.dblclick(box.x, box.y);
      await page.clock.runFor(2000);
      const norm = x => ((x % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
      assert.ok(Math.abs(norm(await angle()) - norm(Math.PI + 0.3)) < 0.05, `back ${norm(await angle())}`);
      await page.mouse.dblclick(box.x, box.y);
      await page.clock.runFor(2000);
      assert.ok(Math.abs(norm(await angle()) - norm(-0.3)) < 0.05, `front ${norm(await angle())}`);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });
});
