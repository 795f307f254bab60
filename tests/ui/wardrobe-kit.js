/* Shared by the wardrobe's page tests: skin fixtures, the page's stand-ins (WebGL context count, skin
   pictures, notifications, the account functions the wardrobe is opened with) and helpers. */
'use strict';
const { until } = require('./harness');

const CHARS = ['steve', 'alex', 'ari', 'efe', 'kai', 'makena', 'noor', 'sunny', 'zuri'];
const DEFAULTS = CHARS.flatMap(c => [
  { id: `default-wide-${c}`, name: c[0].toUpperCase() + c.slice(1), model: 'classic', path: `/g/skins/default/wide/${c}.png`, source: 'default' },
  { id: `default-slim-${c}`, name: c[0].toUpperCase() + c.slice(1), model: 'slim', path: `/g/skins/default/slim/${c}.png`, source: 'default' }
]);
/* The default characters kept, in order, with the model each is shown in. */
const KEPT = ['default-wide-steve', 'default-slim-alex', 'default-wide-ari', 'default-slim-efe', 'default-wide-kai',
  'default-slim-makena', 'default-slim-noor', 'default-wide-sunny', 'default-wide-zuri'];
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const mine = (id, name, extra = {}) => Object.assign({ id, name, model: 'classic', path: `/g/skins/lib/${id}.png`, source: 'file', cape: null }, extra);
const OFFLINE = { id: 'a-off', kind: 'offline', name: 'Brenn', uuid: '0'.repeat(32) };
const MS = { id: 'a-ms', kind: 'microsoft', name: 'Notch', uuid: '1'.repeat(32) };
const ELY = { id: 'a-ely', kind: 'elyby', name: 'Elyan', uuid: '2'.repeat(32) };

/* Run in the page before its scripts: counts the canvases that got a WebGL context, makes skin pictures
   (a colour per skin; slim ones with the unused right-arm back columns clear; legacy 64×32), and stands
   in for the account menu through the account functions the wardrobe is opened with. */
function init() {
  window.__gl = [];
  const get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    const c = get.call(this, kind, ...rest);
    if (c && /webgl/.test(String(kind)) && !window.__gl.includes(this)) window.__gl.push(this);
    return c;
  };
  window.__skin = (color, { slim = false, legacy = false, shade = null } = {}) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = legacy ? 32 : 64;
    const g = c.getContext('2d');
    g.fillStyle = color;
    g.fillRect(0, 0, 64, c.height);
    if (shade) {
      g.fillStyle = shade;
      g.fillRect(0, 0, 8, 8);
    }
    if (slim) g.clearRect(54, 20, 2, 12);
    return c.toDataURL('image/png');
  };
  /* Every notification shown (they close themselves, so a loaded machine could miss them). */
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(list => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.classList && n.classList.contains('toast')) {
            window.__toasts.push([n.querySelector('.tTitle').textContent, (n.querySelector('.tSub') || {}).textContent || '']);
          }
        }
      }
    }).observe(document.getElementById('toasts'), { childList: true });
  });
  window.__acc = null;
  window.__sheet = 0;
  window.__heads = 0;
  window.__worn = [];
  let real;
  Object.defineProperty(window, 'DalvoWardrobe', {
    configurable: true,
    get: () => real,
    set(v) {
      const open = v.open;
      real = Object.assign({}, v, {
        open: ctx => open(Object.assign({}, ctx, {
          activeAcc: () => window.__acc,
          accountSheet: () => { window.__sheet++; },
          heads: () => { window.__heads++; },
          skinWorn: (name, data) => window.__worn.push([name, data.slice(0, 22)])
        }))
      });
    }
  });
}
/* Counts the magenta pixels of a picture (a canvas or an img) in the page. */
const MAGENTA = `(el => {
  const c = document.createElement('canvas');
  c.width = el.width || el.naturalWidth;
  c.height = el.height || el.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(el, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i], gr = d[i + 1], b = d[i + 2];
    if (r > 90 && b > 90 && gr < 0.45 * Math.min(r, b) && Math.abs(r - b) < 0.35 * Math.max(r, b)) n++;
  }
  return n;
})`;

const toasts = page => page.evaluate(() => window.__toasts);
const cards = page => page.$$eval('#page-wardrobe .wdCard', els => els.map(e => e.dataset.id));
const calls = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);
const wd = (page, fn, arg) => page.evaluate(([f, a]) => new Function('w', 'a', `return (${f})(w(), a)`)(__fake.wd, a), [fn.toString(), arg]);


/* Opens the page with a fake host: skins (the library and extra pictures by path, as colours), the
   account, the profile. Returns the page once the closet is drawn. */
async function openWardrobe(suite, o = {}) {
  const p = await suite.open({
    init,
    clock: o.clock,
    storage: o.storage,
    config: {
      settings: o.settings,
      results: Object.assign({
        skins_list: { value: { defaults: DEFAULTS, mine: o.mine || [], active: o.active || {} } },
        profile_wardrobe: { value: o.profile || { kind: o.acc ? o.acc.kind : 'none', name: o.acc ? o.acc.name : undefined } }
      }, o.results || {})
    }
  });
  const { page } = p;
  await page.evaluate(([acc, colours, lib]) => {
    window.__acc = acc;
    for (const d of document.__defs || []) void d;
    const paint = (path, spec) => { __fake.images[path] = window.__skin(spec.color, spec); };
    for (const [path, spec] of Object.entries(colours)) paint(path, spec);
    for (const s of lib) if (!(s.path in __fake.images)) paint(s.path, { color: '#3060c0', slim: s.model === 'slim' });
  }, [o.acc || null, o.pictures || {}, (o.mine || []).concat(DEFAULTS)]);
  if (o.clock) await page.clock.pauseAt(new Date(Date.now() + 60000));
  await page.evaluate(() => __fake.hooks.go('wardrobe'));
  if (o.clock) await page.clock.runFor(700);
  await until(async () => (await cards(page)).length > 0, 'cards');
  return p;
}

module.exports = { DEFAULTS, KEPT, HOSTILE, mine, OFFLINE, MS, ELY, init, MAGENTA, toasts, cards, calls, wd, openWardrobe };
