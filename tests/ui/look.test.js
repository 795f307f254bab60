/* The page's look: themes, accent, effects, interface size, background and game art, instance icons and
   banners, the hero card's landscape, and the shipped fonts. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, noMotion } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const ART = {
  panorama: ['/g/art/new/0.png', '/g/art/new/1.png'],
  blocks: ['/g/art/b/stone.png', '/g/art/b/grass_block_side.png'],
  block_tops: ['/g/art/b/stone.png', '/g/art/b/grass_block_top.png'],
  block_sides: ['/g/art/b/stone.png', '/g/art/b/grass_block_side.png'],
  panoramas: [
    { id: 'new', label: 'Minecraft 26.3', files: ['/g/art/new/0.png', '/g/art/new/1.png', '/g/art/new/2.png'] },
    { id: 'old', label: 'Minecraft 1.20.1', files: ['/g/art/old/0.png', '/g/art/old/1.png'] }
  ]
};
const src = p => 'dvasset://localhost/' + encodeURIComponent(p);
const url = p => `url("${src(p)}")`;

const loaded = page => until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
/* The art asked for, and (with art) taken in. */
const artIn = (page, withArt = true) =>
  until(() => page.evaluate(w => __fake.callsOf('game_art').length > 0 && (!w || __fake.hooks.api.art.panoramas.length > 0), withArt), 'art');
/* The look as the page shows it: theme attribute, a palette variable, the accent, the classes, the zoom. */
const look = page => page.evaluate(() => {
  const root = document.documentElement;
  const cs = getComputedStyle(root);
  return {
    theme: root.getAttribute('data-theme'),
    night: cs.getPropertyValue('--night').trim(),
    acc: cs.getPropertyValue('--acc').trim(),
    ink: cs.getPropertyValue('--acc-ink').trim(),
    noanim: root.classList.contains('noanim'),
    lite: root.classList.contains('lite'),
    zoom: document.body.style.zoom,
    consFont: document.querySelector('#cons').style.getPropertyValue('--cons-font'),
    wrap: document.querySelector('#cons').classList.contains('wrap')
  };
});
const bg = page => page.evaluate(() => {
  const root = document.documentElement;
  const pano = document.querySelector('#pano');
  const strip = document.querySelector('#panoStrip');
  return {
    cls: ['bgPic', 'bgFill'].filter(c => root.classList.contains(c)),
    fill: pano.style.background,
    pan: strip.classList.contains('pan'),
    imgs: Array.from(strip.querySelectorAll('img')).map(i => i.getAttribute('src')),
    pics: Array.from(strip.querySelectorAll('div')).map(d => [d.className, d.style.backgroundImage]),
    boxes: Array.from(strip.querySelectorAll('div')).map(d => {
      const r = d.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom];
    })
  };
});
/* Run in the page before its scripts: every game-art picture is one flat white picture, so what the window
   shows over it is the shades alone. */
function whiteArt() {
  /* Larger than the window: a picture scaled up blends its last row with what lies past its edge. */
  const c = document.createElement('canvas');
  c.width = 3000;
  c.height = 1500;
  const g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, c.width, c.height);
  const white = c.toDataURL('image/png');
  let host;
  Object.defineProperty(window, '__DALVO__', {
    configurable: true,
    get: () => host,
    set(h) {
      const own = h.convertFileSrc;
      h.convertFileSrc = path => (String(path).startsWith('/g/art/') ? white : own(path));
      host = h;
    }
  });
}
/* In the page: of a photograph (PNG, base64) of the hero's inside, the mean grey level (of the channels) of its
   bottom-left and top-right corners (24 px squares), the largest change of grey between neighbouring pixels,
   and the most it darkens from one pixel to its neighbour on the right or above. Or, with points, the colours
   of those pixels. */
async function greys([png, points]) {
  const bytes = Uint8Array.from(atob(png), ch => ch.charCodeAt(0));
  const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const [w, h] = [bmp.width, bmp.height];
  const g = new OffscreenCanvas(w, h).getContext('2d');
  g.drawImage(bmp, 0, 0);
  const { data } = g.getImageData(0, 0, w, h);
  if (points) return points.map(([x, y]) => Array.from(data.slice(4 * (y * w + x), 4 * (y * w + x) + 3)));
  const grey = (x, y) => (data[4 * (y * w + x)] + data[4 * (y * w + x) + 1] + data[4 * (y * w + x) + 2]) / 3;
  const mean = (x0, y0) => {
    let sum = 0;
    for (let y = y0; y < y0 + 24; y++) for (let x = x0; x < x0 + 24; x++) sum += grey(x, y);
    return sum / 576;
  };
  let step = 0;
  let darker = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = grey(x, y);
      if (x > 0) {
        step = Math.max(step, Math.abs(v - grey(x - 1, y)));
        darker = Math.max(darker, grey(x - 1, y) - v);
      }
      if (y > 0) {
        step = Math.max(step, Math.abs(v - grey(x, y - 1)));
        darker = Math.max(darker, v - grey(x, y - 1));
      }
    }
  }
  return { bottomLeft: mean(0, h - 24), topRight: mean(w - 24, 0), step, darker };
}
/* In the page: of a photograph of the window (PNG, base64) without the texts, the lowest contrast ratio of a
   text's colour ({rgb, runs}) against the pixels of its glyph runs. */
async function contrastIn([png, { rgb, runs }]) {
  const bytes = Uint8Array.from(atob(png), ch => ch.charCodeAt(0));
  const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const g = new OffscreenCanvas(bmp.width, bmp.height).getContext('2d');
  g.drawImage(bmp, 0, 0);
  const { data, width } = g.getImageData(0, 0, bmp.width, bmp.height);
  const lin = v => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  const lum = (r, gr, b) => 0.2126 * lin(r) + 0.7152 * lin(gr) + 0.0722 * lin(b);
  const fg = lum(...rgb.match(/[\d.]+/g).slice(0, 3).map(Number));
  let min = Infinity;
  for (const [x0, y0, x1, y1] of runs) {
    for (let y = Math.max(0, y0); y < Math.min(bmp.height, y1); y++) {
      for (let x = Math.max(0, x0); x < Math.min(width, x1); x++) {
        const i = 4 * (y * width + x);
        const bg = lum(data[i], data[i + 1], data[i + 2]);
        min = Math.min(min, (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05));
      }
    }
  }
  return min;
}
const setAll = (page, changes) => page.evaluate(ch => {
  for (const [k, v] of Object.entries(ch)) __fake.hooks.setS(k, v);
}, changes);

describe('page look', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('theme × accent × animations and effects give the palette, accent variables and classes', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await loaded(page);
      const table = [
        [{ theme: 'minecraft', accent: 0, animations: true, lite: false }, { theme: null, night: '#070914', acc: '#2bf2a6', ink: '#03150d', noanim: false, lite: false }],
        [{ theme: 'dark', accent: 1, animations: false, lite: false }, { theme: 'dark', night: '#0f1013', acc: '#4f6dff', ink: '#fff', noanim: true, lite: false }],
        [{ theme: 'oled', accent: 9, animations: true, lite: true }, { theme: 'oled', night: '#000', acc: '#ffd23f', ink: '#1a1300', noanim: false, lite: true }],
        [{ theme: 'light', accent: 6, animations: false, lite: true }, { theme: 'light', night: '#eef1f7', acc: '#ff9a3d', ink: '#1f0f00', noanim: true, lite: true }],
        [{ theme: 'bogus', accent: -1, animations: true, lite: false }, { theme: null, night: '#070914', acc: '#ff9a3d', ink: '#1f0f00', noanim: false, lite: false }],
        [{ theme: 'dark', accent: 'x', animations: true, lite: false }, { theme: 'dark', night: '#0f1013', acc: '#2bf2a6', ink: '#03150d', noanim: false, lite: false }]
      ];
      for (const [settings, want] of table) {
        await setAll(page, settings);
        const got = await look(page);
        for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${JSON.stringify(settings)}: ${k}`);
      }
      /* Interface size and the console's font and wrapping. */
      await setAll(page, { ui_scale: 125, console_font: 16, console_wrap: true });
      let got = await look(page);
      assert.deepEqual([got.zoom, got.consFont, got.wrap], ['1.25', '16px', true]);
      await setAll(page, { ui_scale: null, console_font: null, console_wrap: false });
      got = await look(page);
      assert.deepEqual([got.zoom, got.consFont, got.wrap], ['1', '12px', false]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('in the light theme the hero stays dark, and every text in it keeps a readable contrast (4.5:1) there', async () => {
    const p = await suite.open({ config: { results: { instances_list: { value: [{ id: 'a', name: 'Alpha', version: '1.21', loader: 'fabric',
      loader_version: '1', created: 1, last_played: 1, played_secs: 60, icon: 1, image: null, banner: null, overrides: {} }] } } } });
    const { page } = p;
    try {
      await loaded(page);
      await until(() => page.$('#hPick .spTx small'), 'server picker');
      for (const accent of [0, 6]) {
        await setAll(page, { theme: 'light', accent, animations: false });
        /* Against the lighter end of the hero's gradient. */
        const low = await page.evaluate(() => {
          const lum = c => {
            const m = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)/.exec(c);
            const ch = v => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
            return 0.2126 * ch(+m[1]) + 0.7152 * ch(+m[2]) + 0.0722 * ch(+m[3]);
          };
          const back = lum('rgb(27, 33, 80)');
          const out = [];
          for (const el of document.querySelectorAll('.heroIn *')) {
            const own = [...el.childNodes].some(n => n.nodeType === Node.TEXT_NODE && n.nodeValue.trim());
            /* The play button has its own accent colour under its text. */
            if (!own || !el.getClientRects().length || el.closest('.btn.pri')) continue;
            const ratio = (Math.max(lum(getComputedStyle(el).color), back) + 0.05) / (Math.min(lum(getComputedStyle(el).color), back) + 0.05);
            if (ratio < 4.5) out.push(`${el.textContent.trim()}: ${ratio.toFixed(2)}`);
          }
          return out;
        });
        assert.deepEqual(low, [], `accent ${accent}`);
      }
      assert.equal(await page.textContent('#hPick .spTx small'), 'Заходимо на сервер');
    } finally {
      await p.close();
    }
  });

  /* The current instance's name: a long one (its end reaches toward the card's bright side) and a very long
     one of many lines (up to the card's top). */
  const named = name => ({ instances_list: { value: [{ id: 'a', name, version: '1.21', loader: 'fabric', loader_version: '1', created: 1, last_played: 1,
    played_secs: 60, icon: 1, image: null, banner: null, overrides: {} }] } });
  const NAMES = ['<img src=x onerror=alert(1)>', 'Виживання з друзями на вихідних — збірка з модами на будівництво, техніку, магію та пригоди'];
  it('over a picture the window\'s veil goes from 55 % to 92 %, and the hero card has one shade, darkest behind its texts and clearing toward the top right, without an edge, under which a name of any length reads 3:1 over white', async () => {
    const p = await suite.open({
      init: `(${whiteArt})();(${noMotion})();`,
      config: { settings: { animations: false, background: 'pano' }, results: Object.assign({ game_art: { value: ART } }, named(NAMES[0])) }
    });
    const { page } = p;
    const shot = async (clip, points) => page.evaluate(greys, [(await page.screenshot({ type: 'png', clip })).toString('base64'), points || null]);
    const hide = css => page.evaluate(c => {
      let s = document.getElementById('__hide');
      if (!s) {
        s = document.createElement('style');
        s.id = '__hide';
        document.head.appendChild(s);
      }
      s.textContent = c;
    }, css);
    const drawn = () => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    try {
      await loaded(page);
      await artIn(page);
      await until(() => page.$('#hero.pic .heroIn'), 'the hero with its picture');
      await until(() => page.$('#pano.on .still'), 'the still panorama');
      /* Both pictures decoded before anything is photographed. */
      await page.evaluate(() => Promise.all(['#heroBg', '#panoStrip .still'].map(sel => {
        const img = new Image();
        img.src = /url\("(.*)"\)/.exec(document.querySelector(sel).style.backgroundImage)[1];
        return img.decode();
      })));
      for (const [n, name] of NAMES.entries()) {
        if (n) {
          await page.evaluate(r => { __fake.set('instances_list', r.instances_list); return __fake.hooks.api.syncInst(); }, named(name));
          await until(async () => (await page.textContent('#hName')) === name, 'the new name');
        }
        for (const theme of ['minecraft', 'light']) {
          await setAll(page, { theme });
          for (const [width, height] of [[960, 600], [1180, 720], [1920, 1080]]) {
            const at = `${theme} ${width}x${height} "${name.slice(0, 12)}…"`;
            await page.setViewportSize({ width, height });
            await hide('');
            await drawn();
            /* The title's glyph runs, then the picture behind them with every text of the hero hidden: the
               title's colour against the worst pixel of its runs (3:1, its size being large). */
            const title = await page.$eval('#hName', e => {
              const r = document.createRange();
              r.selectNodeContents(e);
              return { rgb: getComputedStyle(e).color, runs: [...r.getClientRects()].map(x => [x.left, x.top, x.right, x.bottom].map(Math.round)) };
            });
            await hide('.heroIn > * { visibility: hidden !important; }');
            await drawn();
            const ratio = await page.evaluate(contrastIn, [(await page.screenshot({ type: 'png' })).toString('base64'), title]);
            assert.ok(ratio >= 3, `${at}: the title reads ${ratio.toFixed(2)}:1 over a white picture`);
            if (n) continue;
            /* The hero without what stands in it, inside its rounded border. */
            const box = await page.$eval('#hero', e => e.getBoundingClientRect().toJSON());
            const { bottomLeft, topRight, step, darker } = await shot({ x: box.x + 24, y: box.y + 24, width: Math.floor(box.width - 48), height: Math.floor(box.height - 48) });
            assert.ok(bottomLeft <= 255 * 0.3, `${at}: dark behind the texts (${bottomLeft.toFixed(1)})`);
            assert.ok(topRight >= 255 * 0.65, `${at}: the picture shows at the top right (${topRight.toFixed(1)})`);
            /* No edge: from one pixel to the next the shade changes by a few levels at most; and it never
               darkens going right or up. */
            assert.ok(step <= 6, `${at}: an edge inside the hero (${step} levels between neighbours)`);
            assert.ok(darker <= 3, `${at}: the shade darkens toward the top right (${darker})`);
            if (theme !== 'minecraft') continue;
            /* The window over the white picture, without the application (nor the shadow of the console drawer
               below the window): the veil's colour (7 9 20) at 55 % on the first row, 92 % on the last, straight
               in between. */
            await hide('#app, #boot, #cons { opacity: 0 !important; }');
            await drawn();
            const rows = [0, height >> 1, height - 1];
            const got = await shot({ x: 0, y: 0, width, height }, rows.map(y => [width >> 1, y]));
            rows.forEach((y, i) => {
              const a = 0.55 + 0.37 * (y + 0.5) / height;
              const want = [7, 9, 20].map(v => 255 * (1 - a) + v * a);
              assert.ok(got[i].every((v, c) => Math.abs(v - want[c]) <= 3), `${at}: row ${y} is ${got[i]}, not ${want.map(Math.round)}`);
            });
          }
        }
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('sliders, check boxes and colour pickers in a dialog take the theme\'s colours, not the browser\'s own look', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await loaded(page);
      await page.evaluate(() => __fake.hooks.modal('<h2>Т</h2><input type="range" id="r" min="0" max="10" value="5">' +
        '<label><input type="checkbox" id="c0"> ні</label><label><input type="checkbox" id="c1" checked> так</label>' +
        '<input type="color" id="k" value="#ff0000">'));
      /* Read once the theme's colour transitions have run out. */
      const controls = () => page.evaluate(async () => {
        await Promise.all(document.getAnimations().filter(a => {
          const t = a.effect && a.effect.getComputedTiming();
          return t && Number.isFinite(t.endTime);
        }).map(a => a.finished.catch(() => {})));
        const cs = id => getComputedStyle(document.getElementById(id));
        const rgb = v => { const d = document.createElement('i'); d.style.color = v; document.body.append(d); const c = getComputedStyle(d).color; d.remove(); return c; };
        const root = getComputedStyle(document.documentElement);
        return {
          looks: ['r', 'c0', 'c1', 'k'].map(id => cs(id).appearance),
          checkedFill: cs('c1').backgroundColor === rgb(root.getPropertyValue('--acc').trim()),
          uncheckedFill: cs('c0').backgroundColor,
          pickerFrame: cs('k').backgroundColor,
          scheme: root.colorScheme
        };
      });
      const seen = {};
      for (const [theme, scheme] of [['minecraft', 'dark'], ['dark', 'dark'], ['oled', 'dark'], ['light', 'light']]) {
        await setAll(page, { theme });
        const got = await controls();
        assert.deepEqual(got.looks, ['none', 'none', 'none', 'none'], theme);
        assert.equal(got.checkedFill, true, `${theme}: a ticked box is filled with the accent`);
        assert.equal(got.scheme, scheme, theme);
        seen[theme] = got;
      }
      /* An empty box and the picker's frame follow the theme's surface: light in the light theme, dark elsewhere. */
      assert.notEqual(seen.light.uncheckedFill, seen.dark.uncheckedFill);
      assert.notEqual(seen.light.pickerFrame, seen.oled.pickerFrame);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('"system" follows the colour scheme and changes at once when it does', async () => {
    const p = await suite.open({ config: { settings: { theme: 'system' } } });
    const { page } = p;
    try {
      await loaded(page);
      await page.emulateMedia({ colorScheme: 'dark' });
      await until(async () => (await look(page)).theme === 'dark', 'dark');
      assert.equal((await look(page)).night, '#0f1013');
      await page.emulateMedia({ colorScheme: 'light' });
      await until(async () => (await look(page)).theme === 'light', 'light');
      assert.equal((await look(page)).night, '#eef1f7');
      /* Another theme ignores the system. */
      await setAll(page, { theme: 'oled' });
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal((await look(page)).theme, 'oled');
    } finally {
      await p.close();
    }
  });

  it('background values with game art; other themes show none', async () => {
    const p = await suite.open({ config: { results: { game_art: { value: ART } } } });
    const { page } = p;
    try {
      await loaded(page);
      await artIn(page);
      const newSet = ART.panoramas[0].files.map(src);
      const oldSet = ART.panoramas[1].files.map(src);
      const table = [
        [{ background: 'pano' }, { cls: ['bgPic'], pan: true, imgs: [...newSet, ...newSet], pics: [] }],
        [{ background: 'pano:old' }, { cls: ['bgPic'], pan: true, imgs: [...oldSet, ...oldSet], pics: [] }],
        [{ background: 'pano:nope' }, { cls: ['bgPic'], pan: true, imgs: [...newSet, ...newSet], pics: [] }],
        [{ background: 'pano:old', animations: false }, { cls: ['bgPic'], pan: false, imgs: [], pics: [['still', url('/g/art/old/1.png')]] }],
        [{ background: 'pano', animations: false }, { cls: ['bgPic'], pan: false, imgs: [], pics: [['still', url('/g/art/new/1.png')]] }],
        [{ background: 'shot:/g/shots/a "b".png', animations: true }, { cls: ['bgPic'], pan: false, imgs: [], pics: [['shot', url('/g/shots/a "b".png')]] }],
        [{ background: 'col:2' }, { cls: ['bgFill'], pan: false, imgs: [], pics: [] }],
        [{ background: 'grad:1' }, { cls: ['bgFill'], pan: false, imgs: [], pics: [] }],
        [{ background: 'night' }, { cls: [], pan: false, imgs: [], pics: [] }],
        [{ background: 'col:-1' }, { cls: ['bgFill'], pan: false, imgs: [], pics: [] }],
        [{ background: 'col:abc' }, { cls: [], pan: false, imgs: [], pics: [] }],
        [{ background: 'grad:99' }, { cls: ['bgFill'], pan: false, imgs: [], pics: [] }],
        [{ background: 'pano', theme: 'dark' }, { cls: [], pan: false, imgs: [], pics: [] }],
        [{ background: 'col:2', theme: 'light' }, { cls: [], pan: false, imgs: [], pics: [] }]
      ];
      for (const [settings, want] of table) {
        await setAll(page, Object.assign({ theme: 'minecraft', animations: true }, settings));
        const got = await bg(page);
        const label = JSON.stringify(settings);
        assert.deepEqual(got.cls, want.cls, label);
        assert.equal(got.pan, want.pan, label);
        assert.deepEqual(got.imgs, want.imgs, label);
        assert.deepEqual(got.pics, want.pics, label);
        /* A still picture or a screenshot fills the window (to a hair: the screenshot's slow zoom is measured
           mid-way, where its box lands a fraction of a pixel off the window's edges). */
        for (const r of got.boxes) {
          assert.ok(r[0] <= 0.01 && r[1] <= 0.01 && r[2] >= 1179.99 && r[3] >= 719.99, `${label}: the picture covers the window ${r}`);
        }
        if (settings.background === 'col:2' && !settings.theme) assert.match(got.fill, /rgb\(11, 51, 40\)/, label);
        if (settings.background === 'grad:1') assert.match(got.fill, /rgb\(255, 122, 69\)/, label);
        if (settings.background === 'col:-1') assert.match(got.fill, /rgb\(31, 41, 51\)/, label);
        if (settings.background === 'grad:99') assert.match(got.fill, /rgb\(26, 16, 51\)/, label);
      }
      /* A change that touches none of its inputs leaves the layer alone. */
      await setAll(page, { theme: 'minecraft', background: 'pano' });
      await page.evaluate(() => { document.querySelector('#panoStrip img').dataset.mark = '1'; });
      await setAll(page, { accent: 3, ui_scale: 110 });
      assert.equal(await page.evaluate(() => document.querySelector('#panoStrip img').dataset.mark), '1');
      /* The hero card shows the chosen set's second picture, not the landscape. */
      await page.evaluate(() => __fake.hooks.go('home'));
      await setAll(page, { background: 'pano:old' });
      assert.deepEqual(await page.evaluate(() => [document.querySelector('#hero').classList.contains('pic'), document.querySelector('#heroBg').style.backgroundImage]),
        [true, url('/g/art/old/1.png')]);
      await until(async () => !(await page.evaluate(() => __fake.hooks.api.heroRunning())), 'no landscape with a panorama');
      /* Pictures go to the shell's local picture scheme, nothing else leaves the page. */
      assert.deepEqual(p.outside.filter(u => !u.startsWith('dvasset://localhost/')), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a chosen downloaded panorama missing at start is downloaded again; while it cannot be, a notification says so', async () => {
    const LOCAL = ART.panoramas[0];
    const DL = { id: 'dl:1.16.5', label: 'Minecraft 1.16.5', files: [0, 1, 2, 3].map(n => `/g/art/panoramas/1.16.5/panorama_${n}.png`) };
    const art = sets => Object.assign({}, ART, { panorama: sets.length ? ART.panorama : [], panoramas: sets });
    /* The core's own text without a connection. */
    const OFFLINE = { error: 'Немає зв\'язку з Mojang — панорама завантажиться, коли з\'явиться інтернет' };
    /* [language, the sets on disk at start, the download's answer, the downloads asked for,
        the notification [title, line] or null, the still picture shown or null] */
    const cases = [
      ['uk', [LOCAL], OFFLINE, ['1.16.5'], ['Фон: панорама Minecraft 1.16.5 недоступна', OFFLINE.error], '/g/art/new/1.png'],
      ['en', [], OFFLINE, ['1.16.5'], ['Background: the Minecraft 1.16.5 panorama is unavailable',
        'No connection to Mojang — the panorama will download once you\'re back online'], null],
      ['uk', [LOCAL], { value: [LOCAL, DL] }, ['1.16.5'], null, DL.files[1]],
      ['uk', [LOCAL, DL], OFFLINE, [], null, DL.files[1]]
    ];
    for (const [language, sets, answer, fetches, note, still] of cases) {
      const what = `${language}, ${sets.map(x => x.id)} on disk, download ${'error' in answer ? 'fails' : 'works'}`;
      const p = await suite.open({
        config: { settings: { language, background: 'pano:dl:1.16.5', animations: false }, results: { game_art: { value: art(sets) }, panorama_fetch: answer } },
        /* Every notification as it is added: one that closed itself still counts. */
        init: () => {
          window.__toastCards = [];
          addEventListener('DOMContentLoaded', () => new MutationObserver(recs => recs.forEach(r => r.addedNodes.forEach(n => {
            if (n.classList && n.classList.contains('toast')) window.__toastCards.push(n);
          }))).observe(document.querySelector('#toasts'), { childList: true }));
        }
      });
      const { page } = p;
      const shown = () => page.evaluate(() => {
        const s = document.querySelector('#panoStrip .still');
        return s ? decodeURIComponent(s.style.backgroundImage) : null;
      });
      const toasts = () => page.evaluate(() => window.__toastCards.map(n =>
        [n.querySelector('.tTitle').textContent, (n.querySelector('.tSub') || {}).textContent || '']));
      try {
        await artIn(page, sets.length > 0);
        if (fetches.length) await until(async () => (await page.evaluate(() => __fake.callsOf('panorama_fetch').length)) > 0, `fetched: ${what}`);
        if (note) await until(async () => (await toasts()).some(t => t[0] === note[0] && t[1] === note[1]), `notification: ${what}`);
        if (still) await until(async () => (await shown() || '').includes(still), `the picture: ${what}`);
        /* The first page was painted (the work that waits for it has begun) and the art is in: a download
           would have been asked for by now, so none is on its way. */
        await until(() => page.evaluate(() => __fake.callsOf('stats_ping').length > 0), `first frame: ${what}`);
        await page.evaluate(() => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))));
        assert.deepEqual(await page.evaluate(() => __fake.callsOf('panorama_fetch').map(a => a.version)), fetches, what);
        assert.deepEqual(await toasts(), note ? [note] : [], what);
        if (!still) assert.equal(await shown(), null, what);
        assert.equal(await page.evaluate(() => __fake.hooks.settings().background), 'pano:dl:1.16.5', what);
        assert.deepEqual(p.errors, [], what);
      } finally {
        await p.close();
      }
    }
  });

  it('without game art: plain aurora, letter icons, and the landscape runs only while home shows', async () => {
    const p = await suite.open({ config: { results: { game_art: { error: 'Немає гри' } } } });
    const { page } = p;
    try {
      await loaded(page);
      await artIn(page, false);
      assert.deepEqual(await bg(page), { cls: [], fill: '', pan: false, imgs: [], pics: [], boxes: [] });
      await page.evaluate(() => __fake.hooks.go('home'));
      await until(() => page.evaluate(() => __fake.hooks.api.heroRunning()), 'landscape runs');
      const drawn = () => page.evaluate(() => {
        const c = document.querySelector('#heroCv');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 0) lit++;
        return lit;
      });
      await until(async () => (await drawn()) > 0, 'landscape drawn');
      await page.evaluate(() => __fake.hooks.go('servers'));
      await until(async () => !(await page.evaluate(() => __fake.hooks.api.heroRunning())), 'landscape stops off home');
      await page.evaluate(() => __fake.hooks.go('home'));
      await until(() => page.evaluate(() => __fake.hooks.api.heroRunning()), 'landscape runs again on home');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('instance icons and banners', async () => {
    for (const withArt of [false, true]) {
      const p = await suite.open({ config: { results: { game_art: withArt ? { value: ART } : { error: 'x' } } } });
      const { page } = p;
      try {
        await artIn(page, withArt);
        const icons = await page.evaluate(() => {
          const api = __fake.hooks.api;
          const box = document.createElement('div');
          const one = inst => {
            box.innerHTML = api.iconHtml(inst);
            const el = box.firstElementChild;
            return {
              cls: el.className,
              text: el.textContent,
              lc: el.style.getPropertyValue('--lc'),
              pic: el.style.backgroundImage,
              faces: Array.from(el.querySelectorAll('.cf')).map(f => f.className + ' ' + f.style.getPropertyValue('--tx'))
            };
          };
          return [
            one({ id: 'a', name: '  заміс ', icon: 10 }),
            one({ id: 'b', name: '', icon: 0 }),
            one({ id: 'c', name: '<b>x</b>', icon: 1 }),
            one({ id: 'd', name: 'Pic', icon: 3, image: '/g/i/"x".png' })
          ];
        });
        if (!withArt) {
          assert.deepEqual(icons.slice(0, 3).map(i => [i.cls, i.text, i.lc]), [
            ['iIco let', 'З', '#9b6bff'], ['iIco let', '?', '#2bf2a6'], ['iIco let', '<', '#4f6dff']]);
        } else {
          /* Block 10 modulo 2 blocks = block 0 (stone); icon 1 is the grass block with its tinted top. */
          assert.equal(icons[0].cls, 'iIco blk');
          assert.deepEqual(icons[0].faces, [`cf top ${url('/g/art/b/stone.png')}`, `cf left ${url('/g/art/b/stone.png')}`, `cf right ${url('/g/art/b/stone.png')}`]);
          assert.deepEqual(icons[2].faces, [`cf top grass ${url('/g/art/b/grass_block_top.png')}`,
            `cf left ${url('/g/art/b/grass_block_side.png')}`, `cf right ${url('/g/art/b/grass_block_side.png')}`]);
        }
        assert.deepEqual([icons[3].cls, icons[3].pic], ['iIco pic', url('/g/i/"x".png')]);

        const pals = await page.evaluate(() => {
          const api = __fake.hooks.api;
          return {
            pal: [api.banPal({ banner: 'pal:3' }), api.banPal({ banner: 'pal:-1' }), api.banPal({ banner: 'pal:x' }), api.banPal({ banner: 'pal:25' })],
            grad: api.banPal({ banner: 'grad:#112233,#aabbcc' }),
            single: [api.banPal({ id: 'abc', banner: 'grad:#112233' }), api.banPal({ id: 'abc' })],
            same: [api.banPal({ id: 'k-1', name: 'A' }), api.banPal({ id: 'k-1', name: 'B' })],
            byName: [api.banPal({ name: 'Світ' }), api.banPal({ id: '', name: 'Світ' })]
          };
        });
        assert.deepEqual(pals.pal, [['#1fa2ff', '#12357a'], ['#e08a52', '#5a2f1b'], ['#12c48b', '#0b4f6c'], ['#7b3fe4', '#24145f']]);
        assert.deepEqual(pals.grad, ['#112233', '#aabbcc']);
        assert.deepEqual(pals.single[0], pals.single[1]);
        assert.deepEqual(pals.same[0], pals.same[1]);
        assert.deepEqual(pals.byName[0], pals.byName[1]);
        /* h = 0; h = h·31 + code over "abc" = 96354; 96354 mod 12 = 6. */
        assert.deepEqual(pals.single[1], ['#8bd650', '#1e6b3a']);

        const ban = await page.evaluate(() => {
          const box = document.createElement('div');
          box.innerHTML = __fake.hooks.api.banHtml({ id: 'abc' });
          const a = box.firstElementChild;
          box.innerHTML = __fake.hooks.api.banHtml({ id: 'abc', banner: 'img:/g/"b".png' });
          const b = box.firstElementChild;
          return [a.style.getPropertyValue('--ba'), a.style.getPropertyValue('--bb'), !!a.querySelector('.banGrid'), b.style.backgroundImage, !!b.querySelector('.banGrid')];
        });
        assert.deepEqual(ban, ['#8bd650', '#1e6b3a', true, url('/g/"b".png'), false]);
      } finally {
        await p.close();
      }
    }
  });

  it('uses the shipped fonts and reaches nothing outside the page', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(async () => {
        await document.fonts.load('15px Onest', 'Привіт');
        await document.fonts.load('600 12px "JetBrains Mono"', 'abc');
        return Array.from(document.fonts).filter(f => f.status === 'loaded').map(f => f.family.replace(/"/g, ''));
      });
      assert.ok(fonts.includes('Onest'), String(fonts));
      assert.ok(fonts.includes('JetBrains Mono'), String(fonts));
      assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Onest/);
      assert.deepEqual(p.outside, []);
    } finally {
      await p.close();
    }
  });
  it('a shown page fades in and shifts up; its parts rise in 0.06 s apart; none of it without animations', async () => {
    for (const animations of [true, false]) {
      const p = await suite.open({ config: { settings: { animations } } });
      const { page } = p;
      try {
        await until(() => page.evaluate(a => __fake.hooks.settings().animations === a, animations), 'settings');
        await page.evaluate(() => __fake.hooks.go('servers'));
        const look = await page.evaluate(() => {
          const pg = document.querySelector('#page-servers');
          const parts = Array.from(pg.children).map(c => getComputedStyle(c));
          const s = getComputedStyle(pg);
          return [s.animationName, s.animationDuration, parts.map(c => [c.animationName, c.animationDuration, c.animationDelay])];
        });
        if (animations) {
          assert.deepEqual(look, ['pageFade, pageShift', '0.35s, 0.5s', [['riseIn', '0.6s', '0s'], ['riseIn', '0.6s', '0.06s']]]);
        } else {
          assert.equal(look[0], 'none');
          assert.ok(look[2].every(([name]) => name === 'none'), JSON.stringify(look));
        }
      } finally {
        await p.close();
      }
    }
  });
});
