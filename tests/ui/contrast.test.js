/* Text contrast on the pages where text stands on pictures, landscapes and tinted glass: home with its hero
   (a long name) and its news, the catalog with a vanilla target's warning, with an installed project and with
   Modrinth not answering, an instance's page with its banner and its content rows (mods, one of them switched
   off and one with an update; resource packs and shaders), the instance list and an instance's menu,
   settings with its accounts, the console drawer, the administration page's statistics, the wardrobe and its
   skin editor, the profile, the account menu and the servers page with a pinned server, in every theme, in
   both languages, at 960x600 and 1180x720, and where the window shows a picture, once more under an overcast
   white sky at 1920x1080. Every visible text reaches 4.5:1 (3:1 for large text: 24 px, or 18.66 px bold)
   against the worst pixel behind it, and so does the placeholder of every empty field (the search fields of
   the catalog, the servers, the instance list, the settings and the content tab among them). So do the focus
   marks of the skin editor's buttons, and the marks of a switched-off content row's switch and "✕" read at
   least 0.8 of the same controls' marks on a row that is on (at 1180x720, in every theme).

   How it is measured: the page's texts are listed with their colours and the boxes of their glyph runs (cut
   to the boxes that clip them and to the window); then every text and text decoration is made transparent and
   the window is photographed, so the picture holds only what stands behind the texts; each text's colour,
   composited over each pixel of its boxes (its own alpha and its ancestors' opacity), is compared with that
   pixel by the relative-luminance contrast ratio, and the worst pixel counts. A placeholder is listed with
   its field's ::placeholder colour and the box its glyphs take: the field's content box from its start, as
   wide as the placeholder's text is in the field's font (measured on a canvas), one line high, centred in an
   input and from the top in a textarea. Controls that are switched off (and shown faded) are left out, and so
   are content rows that are switched off, as is what the player typed into a field and what another element
   covers. A focus mark is listed with its outline's colour and the band the outline takes around its
   control, and measured the same way, on a photograph without the marks. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, shard } = require('./harness');
const kit = require('./wardrobe-kit');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const THEMES = ['minecraft', 'dark', 'oled', 'light'];
const SIZES = [[960, 600], [1180, 720]];
/* Under the overcast sky (the Minecraft theme, the one that shows the picture): full HD, the tallest window,
   where the window's veil is thinnest at a given distance from the top. (The hero's shade over a white
   picture is measured by the look test at every size.) */
const OVERCAST_SIZES = [[1920, 1080]];
const LANGS = [['uk', 'uk-UA'], ['en', 'en-US']];

const inst = (id, name, loader, version, extra) => Object.assign({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '0.15.11', created: 1, last_played: 1700000000,
  played_secs: 7260, icon: 1, image: null, banner: null, overrides: {}
}, extra || {});
const INSTS = [inst('fab', 'Фабрика', 'fabric', '1.20.1'), inst('van', 'Ванілька', 'vanilla', '1.21', { icon: 3 })];
const hit = (id, title) => ({
  project_id: id, slug: id, title, author: 'someone', description: 'about ' + title, icon_url: null, downloads: 12400000,
  categories: ['optimization', 'fabric'], display_categories: ['optimization', 'library', 'fabric']
});
const acc = (id, kind, name) => ({ id, kind, name, uuid: id.padEnd(32, '0') });
/* Signed in, with an account of each kind (the menu lists the others, settings all of them). */
const ACCOUNTS = { accounts_list: { value: { active: 'm1', accounts: [acc('m1', 'microsoft', 'Notch'), acc('e1', 'elyby', 'ElyGuy'), acc('o1', 'offline', 'Steve_UA')] } } };
/* A game folder's art: two panorama sets (the pictures are drawn in the page, see daylight). */
const ART = {
  panorama: ['/g/art/p/0.png', '/g/art/p/1.png'], blocks: [], block_tops: [], block_sides: [],
  panoramas: [{ id: 'p', label: 'Minecraft 1.21', files: ['/g/art/p/0.png', '/g/art/p/1.png', '/g/art/p/2.png'] }]
};
const RESULTS = {
  instances_list: { value: INSTS },
  mr_search: { value: { hits: [hit('P1', 'Sodium'), hit('P2', 'Lithium'), hit('P3', 'Iris Shaders')], total: 3 } },
  mc_versions: { value: { latest_release: '1.21', latest_snapshot: '24w1a', versions: [{ id: '1.21', kind: 'release', released: '2024-06-13' }] } },
  content_list: { value: [] },
  game_art: { value: ART },
  skins_list: { value: { defaults: kit.DEFAULTS, mine: [], active: {} } },
  profile_wardrobe: { value: { kind: kit.OFFLINE.kind, name: kit.OFFLINE.name } }
};

/* Run in the page before its scripts: the host's file addresses of the art become a daylight panorama drawn
   here (a bright sky with white clouds over grass, stone and water: the lightest and darkest a game picture
   holds), so the backgrounds and the hero show a picture. window.__overcast() gives the same picture under
   an overcast sky, white at its top row and near-white below, with the same pure-white clouds. */
function daylight() {
  let pic = null;
  const draw = (overcast = false) => {
    const c = document.createElement('canvas');
    c.width = 512;
    c.height = 256;
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, 150);
    sky.addColorStop(0, overcast ? '#fff' : '#6f9cf0');
    sky.addColorStop(1, overcast ? '#eef1f5' : '#d6e6ff');
    g.fillStyle = sky;
    g.fillRect(0, 0, 512, 150);
    g.fillStyle = '#fff';
    for (let i = 0; i < 14; i++) g.fillRect((i * 97) % 512, 8 + ((i * 53) % 110), 40 + ((i * 31) % 60), 10 + ((i * 7) % 14));
    const ground = ['#5d9e3a', '#7a5a3a', '#7f7f7f', '#1d2a4a', '#e6d9a3'];
    for (let x = 0; x < 32; x++) {
      for (let y = 9 + ((x * 13) % 3); y < 16; y++) {
        g.fillStyle = ground[(x + y * 3) % ground.length];
        g.fillRect(16 * x, 16 * y, 16, 16);
      }
    }
    return c.toDataURL('image/png');
  };
  window.__overcast = () => draw(true);
  let host;
  Object.defineProperty(window, '__DALVO__', {
    configurable: true,
    get: () => host,
    set(h) {
      const own = h.convertFileSrc;
      h.convertFileSrc = p => (String(p).startsWith('/g/art/') ? (pic = pic || draw()) : own(p));
      host = h;
    }
  });
}

/* In the page: the visible texts, each with its colour (alpha times the opacity of its ancestors), whether
   it is large, and the boxes of its glyph runs that show (cut to what clips them and to the window); and the
   placeholders of the empty fields, listed the same way. */
function listTexts() {
  const out = [];
  const W = innerWidth;
  const H = innerHeight;
  const rgba = c => {
    const m = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/? ?([\d.]+%?))?\)/.exec(c);
    if (!m) return null;
    const a = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : +m[4];
    return [+m[1], +m[2], +m[3], a];
  };
  /* A control that is switched off is left out, unless it still shows at full strength (a state such as an
     installed project's "✓ Встановлено"); so is a content row whose file is switched off (its parts at half
     strength). */
  const shows = el => {
    if (el.closest('.ctRow.off')) return false;
    const off = el.closest(':disabled, [aria-disabled="true"], .disabled');
    if (off && +getComputedStyle(off).opacity < 1) return false;
    return el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  };
  /* The colour drawn (the text fill colour where one is set), its alpha times the opacity of el and its
     ancestors, and the box that clips el (the window cut by every ancestor that clips). */
  const paint = (cs, el) => {
    const fill = cs.webkitTextFillColor && cs.webkitTextFillColor !== cs.color ? cs.webkitTextFillColor : cs.color;
    const col = rgba(fill);
    if (!col) return null;
    let alpha = col[3];
    let clip = [0, 0, W, H];
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      alpha *= +s.opacity;
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible' || s.contain.includes('paint')) {
        const r = a.getBoundingClientRect();
        clip = [Math.max(clip[0], r.left), Math.max(clip[1], r.top), Math.min(clip[2], r.right), Math.min(clip[3], r.bottom)];
      }
    }
    return { rgb: col.slice(0, 3), alpha, clip };
  };
  /* The boxes (left, top, right, bottom) cut to the clip, without those that another element covers (the
     console drawer over home). */
  const boxesOf = (rects, clip, el) => {
    const boxes = [];
    for (const r of rects) {
      const b = [Math.max(r[0], clip[0]), Math.max(r[1], clip[1]), Math.min(r[2], clip[2]), Math.min(r[3], clip[3])].map(Math.round);
      if (b[2] - b[0] < 2 || b[3] - b[1] < 2) continue;
      const top = document.elementFromPoint((b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
      if (top && !el.contains(top) && !top.contains(el)) continue;
      boxes.push(b);
    }
    return boxes;
  };
  const isLarge = cs => {
    const size = parseFloat(cs.fontSize) * (parseFloat(getComputedStyle(document.body).zoom) || 1);
    return size >= 24 || (size >= 18.66 && +cs.fontWeight >= 700);
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.nodeValue.trim()) continue;
    const el = n.parentElement;
    if (!el || el.closest('script, style, textarea, input, select option, [hidden], #toasts')) continue;
    if (!shows(el)) continue;
    const cs = getComputedStyle(el);
    const ink = paint(cs, el);
    if (!ink || ink.alpha < 0.05) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const boxes = boxesOf([...range.getClientRects()].map(r => [r.left, r.top, r.right, r.bottom]), ink.clip, el);
    if (!boxes.length) continue;
    const id = el.id ? '#' + el.id : el.className && typeof el.className === 'string' ? el.tagName.toLowerCase() + '.' + el.className.trim().split(/\s+/).join('.') : el.tagName.toLowerCase();
    out.push({ text: n.nodeValue.trim().slice(0, 40), where: id, rgb: ink.rgb, alpha: ink.alpha, large: isLarge(cs), boxes });
  }
  /* A placeholder's glyphs stand in its field's content box, from its start, as wide as the text is in the
     field's font (measured on a canvas): on one line centred in an input's box, on as many lines as it needs
     from the top of a textarea's. */
  const pen = document.createElement('canvas').getContext('2d');
  for (const el of document.querySelectorAll('input:placeholder-shown, textarea:placeholder-shown')) {
    if (!el.placeholder.trim() || el.value || el.closest('[hidden], #toasts') || !shows(el)) continue;
    const cs = getComputedStyle(el);
    const ps = getComputedStyle(el, '::placeholder');
    const ink = paint(ps, el);
    if (!ink) continue;
    ink.alpha *= +ps.opacity;
    if (ink.alpha < 0.05) continue;
    const z = el.currentCSSZoom || 1;
    const px = v => (parseFloat(v) || 0) * z;
    const r = el.getBoundingClientRect();
    const box = [r.left + px(cs.borderLeftWidth) + px(cs.paddingLeft), r.top + px(cs.borderTopWidth) + px(cs.paddingTop),
      r.right - px(cs.borderRightWidth) - px(cs.paddingRight), r.bottom - px(cs.borderBottomWidth) - px(cs.paddingBottom)];
    pen.font = `${ps.fontStyle} ${ps.fontWeight} ${ps.fontSize} ${ps.fontFamily}`;
    pen.letterSpacing = ps.letterSpacing === 'normal' ? '0px' : ps.letterSpacing;
    const wide = pen.measureText(el.placeholder).width * z;
    const line = ps.lineHeight === 'normal' ? px(ps.fontSize) * 1.2 : px(ps.lineHeight);
    const room = box[2] - box[0];
    const w = Math.min(wide, room);
    const x0 = cs.textAlign === 'center' ? box[0] + (room - w) / 2 : ['right', 'end'].includes(cs.textAlign) ? box[2] - w : box[0];
    const tall = el.tagName === 'TEXTAREA' ? line * Math.max(1, Math.ceil(wide / Math.max(room, 1))) : line;
    const y0 = el.tagName === 'TEXTAREA' ? box[1] : (box[1] + box[3] - line) / 2;
    const glyphs = [x0, Math.max(y0, box[1]), x0 + w, Math.min(y0 + tall, box[3])];
    const boxes = boxesOf([glyphs], ink.clip, el);
    if (!boxes.length) continue;
    const where = el.tagName.toLowerCase() + (el.id ? '#' + el.id : el.classList.length ? '.' + [...el.classList].join('.') : '') + '::placeholder';
    out.push({ text: el.placeholder.trim().slice(0, 40), where, rgb: ink.rgb, alpha: ink.alpha, large: isLarge(ps), boxes });
  }
  return out;
}

/* In the page: every text and what is drawn in the text's colour made transparent, with no transition. */
const HIDE = `*, *::before, *::after, *::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important;
  text-shadow: none !important; caret-color: transparent !important; text-decoration-color: transparent !important;
  transition: none !important; }`;

/* In the page: the control sel given the focus (where it stands: the window does not scroll) and its focus
   mark listed like a text: the outline's colour (its alpha times the opacity of the control and its
   ancestors) and the band it takes around the control's border box (from its offset out to its offset and
   width), cut to what clips the control and to the window; null when the control shows no mark. */
function listMark(sel) {
  const el = document.querySelector(sel);
  if (!el) return null;
  el.focus({ preventScroll: true });
  if (!el.matches(':focus-visible')) return null;
  const cs = getComputedStyle(el);
  /* rgb(a) or, for a mixed colour, color(srgb r g b / a) with channels from 0 to 1. */
  const m = /^(rgba?\(|color\(srgb )([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/? ?([\d.]+%?))?\)/.exec(cs.outlineColor);
  const z = el.currentCSSZoom || 1;
  const off = (parseFloat(cs.outlineOffset) || 0) * z;
  const w = (parseFloat(cs.outlineWidth) || 0) * z;
  if (!m || cs.outlineStyle === 'none' || w < 1) return null;
  const unit = m[1] === 'color(srgb ' ? 255 : 1;
  const rgb = [+m[2] * unit, +m[3] * unit, +m[4] * unit];
  let alpha = m[5] === undefined ? 1 : m[5].endsWith('%') ? parseFloat(m[5]) / 100 : +m[5];
  let clip = [0, 0, innerWidth, innerHeight];
  for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
    const s = getComputedStyle(a);
    alpha *= +s.opacity;
    if (a !== el && (s.overflowX !== 'visible' || s.overflowY !== 'visible' || s.contain.includes('paint'))) {
      const r = a.getBoundingClientRect();
      clip = [Math.max(clip[0], r.left), Math.max(clip[1], r.top), Math.min(clip[2], r.right), Math.min(clip[3], r.bottom)];
    }
  }
  const r = el.getBoundingClientRect();
  const [l, t, rt, b] = [r.left - off, r.top - off, r.right + off, r.bottom + off];
  const bands = [[l - w, t - w, rt + w, t], [l - w, b, rt + w, b + w], [l - w, t, l, b], [rt, t, rt + w, b]];
  const boxes = bands.map(x => [Math.max(x[0], clip[0]), Math.max(x[1], clip[1]), Math.min(x[2], clip[2]), Math.min(x[3], clip[3])].map(Math.round))
    .filter(x => x[2] > x[0] && x[3] > x[1]);
  return boxes.length ? { where: sel, rgb, alpha, boxes } : null;
}

/* In the page: the lowest ratio each item (a text or a mark) reaches against the pixels of its boxes in the
   picture png (base64): its colour, composited over the pixel with its alpha, against the pixel. */
async function lowest([png, texts]) {
  const bytes = Uint8Array.from(atob(png), ch => ch.charCodeAt(0));
  const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const cv = new OffscreenCanvas(bmp.width, bmp.height);
  const g = cv.getContext('2d');
  g.drawImage(bmp, 0, 0);
  const { data, width } = g.getImageData(0, 0, bmp.width, bmp.height);
  const lin = v => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  const lum = (r, gr, b) => 0.2126 * lin(r) + 0.7152 * lin(gr) + 0.0722 * lin(b);
  const low = [];
  for (const t of texts) {
    let min = Infinity;
    for (const [x0, y0, x1, y1] of t.boxes) {
      for (let y = Math.max(0, y0); y < Math.min(bmp.height, y1); y++) {
        for (let x = Math.max(0, x0); x < Math.min(width, x1); x++) {
          const i = 4 * (y * width + x);
          const [r, gr, b] = [data[i], data[i + 1], data[i + 2]];
          const a = t.alpha;
          const fg = lum(t.rgb[0] * a + r * (1 - a), t.rgb[1] * a + gr * (1 - a), t.rgb[2] * a + b * (1 - a));
          const bg = lum(r, gr, b);
          const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
          if (ratio < min) min = ratio;
        }
      }
    }
    low.push(min);
  }
  return low;
}

/* The window photographed under the style css (every text made transparent unless told). */
async function photo(page, css = HIDE) {
  await page.evaluate(c => {
    const s = document.createElement('style');
    s.id = '__hideText';
    s.textContent = c;
    document.head.appendChild(s);
  }, css);
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  await page.evaluate(() => document.getElementById('__hideText').remove());
  return png;
}

/* The texts of the window as it stands now that miss their ratio. */
async function measure(page) {
  /* Two frames: what a theme or size change starts is drawn. */
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => document.fonts.ready.then(() => Promise.all([...document.images].filter(i => !i.complete)
    .map(i => new Promise(r => { i.onload = i.onerror = r; })))));
  /* The texts must stand where they were listed when the window is photographed: a layout that moved in
     between (a late font or answer) is listed and photographed again. */
  const where = list => JSON.stringify(list.map(t => [t.where, t.text, t.boxes]));
  for (let attempt = 1; ; attempt++) {
    const texts = await page.evaluate(listTexts);
    const png = await photo(page);
    if (attempt === 5 || where(await page.evaluate(listTexts)) === where(texts)) {
      const mins = await page.evaluate(lowest, [png, texts]);
      return texts.flatMap((t, i) => {
        const need = t.large ? 3 : 4.5;
        return mins[i] < need ? [`${t.where} "${t.text}" ${mins[i].toFixed(2)} < ${need}`] : [];
      });
    }
  }
}

/* The focus marks of a page's controls that miss what they need: marks is a list of [what, the control's
   selector, the least its mark reads: a ratio, or [a share, the selector of a control whose mark it must
   reach that share of]]. Each control gets the focus as from the keyboard (a key pressed first, so that the
   focus shows its mark); the window is then photographed without its marks and texts, and each mark's colour
   compared with what stands behind its band, as a text's is. */
async function focusMarks(page, marks) {
  const sels = [...new Set(marks.flatMap(([, sel, need]) => (Array.isArray(need) ? [sel, need[1]] : [sel])))];
  const items = [];
  for (const sel of sels) {
    await page.keyboard.press('Shift');
    items.push(await page.evaluate(listMark, sel));
  }
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = await photo(page, HIDE + ' *, *::before, *::after { outline-color: transparent !important; }');
  const shown = items.filter(Boolean);
  const mins = await page.evaluate(lowest, [png, shown]);
  const ratio = sel => {
    const i = shown.findIndex(t => t.where === sel);
    return i < 0 ? null : mins[i];
  };
  const low = [];
  for (const [what, sel, need] of marks) {
    const own = ratio(sel);
    const ref = Array.isArray(need) ? ratio(need[1]) : need;
    if (own === null || ref === null) low.push(`${own === null ? what : need[1]} shows no focus mark`);
    else if (Array.isArray(need) ? own < need[0] * ref : own < ref) {
      low.push(`the focus mark of ${what} ${own.toFixed(2)} < ${Array.isArray(need) ? `${need[0]} of ${ref.toFixed(2)}` : ref}`);
    }
  }
  return low;
}

/* The instance menu of a card (a change of the window's size closes it, so it is opened again before each
   look). */
const instanceMenu = async page => {
  if (await page.$('#ctx:not([hidden])')) return;
  await page.click('.icard[data-card="fab"] .icName', { button: 'right' });
  await until(() => page.$('#ctx:not([hidden]) [data-m]'), 'instance menu');
};
/* The news cards' links, at the foot of home, scrolled into the window. */
const newsInView = async page => {
  await until(() => page.$('.ncard .nCta'), 'news links');
  await page.evaluate(() => document.querySelector('.ncard .nCta').scrollIntoView({ block: 'center' }));
};
const heroChips = page => until(() => page.evaluate(() => document.querySelectorAll('#hChips .chip').length > 0), 'hero chips');
/* What the instance "fab" holds, per kind: a mod without an icon, one with its own picture and an update
   waiting, and one switched off; two resource packs and a shader. */
const CONTENT = {
  mod: [
    { file: 'sodium-0.5.jar', enabled: true, title: 'Sodium', icon: null, version: '0.5', project_id: 'P1', size: 1000 },
    { file: 'ultra-2.0.jar', enabled: true, title: 'Ultra', icon: '/g/art/p/0.png', version: '2.0', project_id: 'P4', size: 3500000 },
    { file: 'old-1.0.jar', enabled: false, title: 'Old', icon: null, version: '1.0', project_id: 'P5', size: 2048 }
  ],
  resourcepack: [
    { file: 'Faithful 32x.zip', enabled: true, title: 'Faithful 32x', icon: null, version: '1.21', project_id: 'R1', size: 24000000 },
    { file: 'plain.zip', enabled: true, title: '', icon: null, version: null, project_id: null, size: 300 }
  ],
  shader: [{ file: 'complementary-r5.2.zip', enabled: true, title: 'Complementary Shaders', icon: null, version: 'r5.2', project_id: 'S1', size: 600000 }]
};
const UPDATES = { mod: [{ file: 'ultra-2.0.jar', title: 'Ultra', from: '2.0', to: '2.1', version_id: 'v21' }] };
/* Shows a content tab of the open instance page and waits for its rows and its update. A tab looks its updates
   up by itself only on its first showing in the page's life, and forgets them when another tab shows: it is
   made to look again. */
const contentTab = (tab, kind) => async page => {
  await page.evaluate(() => __fake.hooks.api.content.auto.clear());
  await page.click(`#instDetail [data-tab="${tab}"]`);
  const titles = CONTENT[kind].map(r => r.title || r.file).join('|');
  await until(() => page.evaluate(t => [...document.querySelectorAll('#dTab .ctRow b')].map(b => b.textContent).join('|') === t, titles),
    `${kind} rows`);
  if (UPDATES[kind]) await until(() => page.$('#dTab .ctRow [data-up]'), 'the update button');
};
/* The owner's game name of this build (the administration page shows only to that account): asked of a page
   before the cases run. */
let OWNER = '';
/* [name, address fragment, what is done once the page is open, answers of its own (or what gives them),
   {settings of its own, what is done again before each look, further views measured under the overcast sky:
   [name, what shows it], the first being the view it opens with}] */
const PAGES = [
  /* The current instance with a long name: the hero's title reaches toward the card's bright side. */
  ['home', 'home', heroChips, { instances_list: { value: [inst('long', '<img src=x onerror=alert(1)>', 'fabric', '1.20.1'), ...INSTS] } }],
  ['home with the hero\'s landscape (no game art)', 'home', heroChips, { game_art: { error: 'Гру не знайдено' } }],
  ['home scrolled to the news', 'home', heroChips, null, { each: newsInView }],
  ['catalog (vanilla target)', 'catalog', async page => {
    await until(() => page.$('#catInst option[value="van"]'), 'targets');
    await page.selectOption('#catInst', 'van');
    await until(() => page.$('#catNote.warn'), 'vanilla warning');
    await until(() => page.$('#catGrid .ccard'), 'cards');
  }],
  /* The error line stands on the veil itself. */
  ['catalog when Modrinth does not answer', 'catalog', page => until(() => page.$('#catGrid .catEmpty.err'), 'the error line'),
    { mr_search: { error: 'Немає зв\'язку з Modrinth' } }],
  /* Its rows can stand before the picture's bright sky (a tall window). The other content tabs are measured
     under the overcast sky; the page then goes back to its mods. */
  ['instance page', 'instances', async page => {
    await until(() => page.$('#iGrid .icard[data-card]'), 'instance grid');
    await page.evaluate(([content, updates]) => {
      __fake.handle('content_list', a => ({ value: content[a.kind] || [] }));
      __fake.handle('content_updates', a => ({ value: updates[a.kind] || [] }));
    }, [CONTENT, UPDATES]);
    await page.evaluate(() => __fake.hooks.api.openDetail('fab'));
    await until(() => page.$('#instDetail .dChips .chip'), 'instance page');
    await contentTab('Моди', 'mod')(page);
  }, null, { views: [['mods', contentTab('Моди', 'mod')], ['resource packs', contentTab('Ресурспаки', 'resourcepack')],
    ['shaders', contentTab('Шейдери', 'shader')]],
  /* A switched-off row is faded, but the focus marks of its controls read nearly as on a row that is on. */
  marks: [['the switch of a switched-off row', '#dTab .ctRow.off [data-sw]', [0.8, '#dTab .ctRow:not(.off) [data-sw]']],
    ['"✕" of a switched-off row', '#dTab .ctRow.off [data-rm]', [0.8, '#dTab .ctRow:not(.off) [data-rm]']]] }],
  ['settings', 'settings', page => until(() => page.$('#page-settings.on'), 'settings')],
  ['console drawer', 'home', async page => {
    await until(() => page.$('#hPlay'), 'home');
    await page.evaluate(() => {
      __fake.hooks.hooks.call('openConsole', 'fab');
      for (const [level, text] of [['INFO', 'Loading Minecraft 1.20.1 with Fabric'], ['WARN', 'Mod sodium uses an old mixin'],
        ['ERROR', 'Could not load a resource pack'], ['INFO', 'Сервер: приєднання…']]) {
        __fake.emit('game-log', { id: 'fab', level, time: '10:00:01', thread: 'main', text });
      }
    });
    await until(async () => (await page.$$('#cons.on #consBody .cl .ct')).length === 4, 'console rows');
  }],
  ['administration page', 'settings', async page => {
    await until(() => page.$('.setNav [data-sp="admin"]'), 'the owner\'s settings page');
    await page.evaluate(() => {
      __fake.hooks.hooks.call('pickSettingsPage', 'admin');
      __fake.hooks.go('settings');
    });
    await page.waitForSelector('.adm');
    await page.dispatchEvent('[data-adm="in"]', 'click');
    await until(() => page.$('.admBars > i > span'), 'statistics');
  }, () => ({
    accounts_list: { value: { active: 'o', accounts: [{ id: 'o', kind: 'microsoft', name: OWNER, uuid: '0'.repeat(32) }] } },
    stats_login: { value: null },
    admin_login: { value: OWNER },
    stats_get: { value: {
      installs: 12345, today: 7, active7: 40, active30: 90, new7: 3, games: 1000000,
      days: [1, 2, 3, 4, 5, 6, 7].map(d => ({ day: `2026-12-0${d}`, active: 3 * d, games: d })),
      versions: [{ version: '1.0', n: 2000 }], dalvoPlayers7: 1,
      dalvo: [{ nick: 'Alex', joins: 3, lastSeen: new Date(Date.now() - 3600 * 1000).toISOString() }]
    } }
  })],
  ['wardrobe', 'home', async page => {
    await page.evaluate(acc => { window.__acc = acc; }, kit.OFFLINE);
    await page.evaluate(() => __fake.hooks.go('wardrobe'));
    await until(async () => (await kit.cards(page)).length > 0, 'wardrobe cards');
  }],
  /* The skin editor of a new skin: a dark window in every theme, with its two fields empty. */
  ['wardrobe\'s skin editor', 'home', async page => {
    await page.evaluate(acc => { window.__acc = acc; }, kit.OFFLINE);
    await page.evaluate(() => __fake.hooks.go('wardrobe'));
    await until(() => page.$('#page-wardrobe .wdAdd'), 'the closet');
    await page.click('#page-wardrobe .wdAdd');
    await until(() => page.evaluate(() => {
      const back = document.querySelector('.wdEdBack.on');
      return !!(back && back.querySelector('.wdNick') && getComputedStyle(back).opacity === '1');
    }), 'the skin editor');
  }, null, { marks: [['the editor\'s "✕"', '.wdEd .wdX', 4.5], ['the editor\'s "Знайти"', '.wdEd .wdFind', 4.5]] }],
  /* A new player's profile: no time played and no last game yet. */
  ['profile', 'profile', async page => {
    await until(() => page.$('#page-profile.on .pTile'), 'profile tiles');
    await until(async () => (await page.textContent('#profName')) === 'Notch', 'profile name');
  }, Object.assign({ instances_list: { value: [inst('new', 'Нова', 'fabric', '1.20.1', { played_secs: 0, last_played: 0 })] } }, ACCOUNTS)],
  ['account menu', 'home', async page => {
    await until(async () => (await page.textContent('#acct')).includes('Notch'), 'the active account');
    await page.click('#acct');
    await until(() => page.$('#menu:not([hidden]) .mi.danger'), 'account menu');
  }, ACCOUNTS],
  ['servers page (one pinned)', 'servers', page => until(() => page.$('#srvList .sCard .sStar.on'), 'servers'), {
    ping_server: { value: { online: 3, max: 20, version: '1.21.4', motd: 'A Minecraft Server', favicon: null, ping_ms: 15, protocol: 767, forge: false } }
  }, { settings: { servers: [{ n: 'Альфа', ip: 'a.test', instId: null }, { n: 'Бета', ip: 'b.test', instId: 'fab' }], home_server: 'a.test' } }],
  ['instance list', 'instances', page => until(() => page.$('#iGrid .icard[data-card="van"]'), 'instance grid')],
  ['settings, accounts', 'settings', async page => {
    await until(() => page.$('.setNav [data-sp="accounts"]'), 'settings');
    await page.dispatchEvent('.setNav [data-sp="accounts"]', 'click');
    await until(() => page.$('.accRow .accOn'), 'account rows');
  }, ACCOUNTS],
  ['catalog with an installed project', 'catalog', async page => {
    await until(() => page.$('#catInst option[value="fab"]'), 'targets');
    await page.selectOption('#catInst', 'fab');
    await until(() => page.$('#catGrid .ccard .cAct.done'), 'installed card');
  }, { content_list: { value: [{ file: 'sodium.jar', enabled: true, title: 'Sodium', icon: null, version: '1', project_id: 'P1', size: 1 }] } }],
  ['instance menu', 'instances', async page => {
    await until(() => page.$('#iGrid .icard[data-card="fab"]'), 'instance grid');
    await instanceMenu(page);
  }, null, { each: instanceMenu }]
];

describe('text contrast', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
    const p = await suite.open();
    OWNER = await p.page.evaluate(() => __fake.hooks.api.owner);
    await p.close();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  for (const [[lang, locale], [name, hash, ready, own, extra = {}]] of shard(LANGS.flatMap(l => PAGES.map(pg => [l, pg])))) {
    it(`${name}, ${lang}: every text reaches 4.5:1 (large 3:1) in every theme at 960x600 and 1180x720, and under an overcast sky at 1920x1080`, async () => {
      const p = await suite.open({
        hash, locale,
        init: `(${kit.init})();(${daylight})();`,
        config: {
          settings: Object.assign({ language: lang, animations: false, background: 'pano' }, extra.settings),
          results: Object.assign({}, RESULTS, typeof own === 'function' ? own() : own)
        }
      });
      const { page } = p;
      try {
        await ready(page);
        const low = [];
        for (const theme of THEMES) {
          await page.evaluate(t => __fake.hooks.setS('theme', t), theme);
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            if (extra.each) await extra.each(page);
            for (const l of await measure(page)) low.push(`${theme} ${width}x${height}: ${l}`);
          }
          /* The focus marks, at the last size (in one language: they do not change with it). */
          if (extra.marks && lang === 'uk') for (const l of await focusMarks(page, extra.marks)) low.push(`${theme} ${SIZES.at(-1).join('x')}: ${l}`);
          if (!(await page.evaluate(() => document.documentElement.classList.contains('bgPic')))) continue;
          /* The window's picture and the hero's under the overcast sky. */
          await page.evaluate(() => {
            const url = window.__overcast();
            const s = document.createElement('style');
            s.id = '__overcastSky';
            s.textContent = `#panoStrip > *, #heroBg { background-image: url("${url}") !important; }`;
            document.head.appendChild(s);
            const img = new Image();
            img.src = url;
            return img.decode();
          });
          for (const [width, height] of OVERCAST_SIZES) {
            await page.setViewportSize({ width, height });
            if (extra.each) await extra.each(page);
            for (const l of await measure(page)) low.push(`${theme} overcast ${width}x${height}: ${l}`);
            /* The page's further views (views[0] is the one it opened with, and goes back to). */
            const [first, ...others] = extra.views || [];
            for (const [view, show] of others) {
              await show(page);
              for (const l of await measure(page)) low.push(`${theme} overcast ${width}x${height}, ${view}: ${l}`);
            }
            if (others.length) await first[1](page);
          }
          await page.evaluate(() => document.getElementById('__overcastSky').remove());
        }
        assert.deepEqual(low, []);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }
});
