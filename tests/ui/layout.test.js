/* Layout walk: every page and dialog at the minimum window (960×600) and the default one (1180×720), in
   Ukrainian and English, with 40-character names without spaces everywhere (instances, accounts, servers,
   news, content rows, the import list, catalog results, players) and longer Modrinth texts (a content row's
   title, a project page), and no element overflowing its box or the window: for every shown block, its
   content fits its width (scrollWidth against clientWidth) unless it cuts the text with an ellipsis or is a
   box meant to scroll sideways. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, shard, until, noMotion } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

/* A word of n characters (40 unless told) made of w. */
const long = (w, n = 40) => w.repeat(Math.ceil(n / w.length)).slice(0, n);
const NAME = long('ШИРОКАЗБІРКА');
const NICK = long('WIDENICKNAME');
const SRV_NAME = long('ШИРОКИЙСЕРВЕР');
const SRV_IP = long('play.server') + '.net';
const SIZES = [[960, 600], [1180, 720]];

const inst = (id, name, loader, version, extra) => Object.assign({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '0.15.11', created: 1, last_played: 1700000000,
  played_secs: 615240, icon: 2, image: null, banner: null, overrides: {}
}, extra || {});
const INSTANCES = [
  inst('long', NAME, 'fabric', '1.20.1'),
  inst('wide', long('WWWWWWWW'), 'neoforge', '1.21.1', { icon: 5 }),
  inst('van', 'Ванілька', 'vanilla', '1.21')
];
const ACCOUNTS = { active: 'a1', accounts: [
  { id: 'a1', kind: 'offline', name: NICK, uuid: '00000000000000000000000000000001' },
  { id: 'a2', kind: 'elyby', name: long('Гравець'), uuid: '00000000000000000000000000000002' }] };
const NEWS = [1, 2, 3].map(i => ({ color: 'violet', tag: long('Тег'), title: long('НОВИНА' + i), text: long('Текст'), go: 'catalog', cta: long('Відкрити') }));
const row = (file, title) => ({ file, enabled: true, title, icon: null, version: long('1.0.0-'), project_id: 'p-' + file, size: 3 * 1048576 });
const CONTENT = [row(long('file') + '.jar', long('ШИРОКИЙМОД', 96)), row('b.jar', 'Beta')];
const hit = (id, title) => ({
  project_id: id, slug: id, title, author: long('author'), description: long('Опис'), icon_url: null,
  downloads: 12400000, categories: ['optimization', 'fabric'], display_categories: ['optimization', 'library', 'fabric']
});
/* A 1×1 picture. */
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
/* A project page whose title, description, gallery caption and game versions are each one long word, found
   in two instances (the rows of "У твоїх збірках"). */
const PROJECT = {
  id: CONTENT[0].project_id, slug: 'wide', project_type: 'mod', title: long('ШИРОКИЙПРОЄКТ', 96), description: long('Опис', 160),
  icon_url: null, downloads: 12400000, followers: 3400, loaders: ['fabric', 'neoforge'], game_versions: ['1.20.1', long('1.21.1-', 96)],
  gallery: [{ url: 'https://cdn.example/a.png', title: long('Підпис', 96), featured: true }], body: long('Текст', 200)
};
const SCAN = [{ launcher: 'Prism Launcher', name: long('ШИРОКИЙІМПОРТ'), version: '1.20.1', loader: 'fabric',
  loader_version: '0.15.11', dir: '/home/' + long('folder') + '/instances/' + long('x'), mods: 120, worlds: 3 }];
const VERSIONS = { latest_release: '1.21', latest_snapshot: '24w1a', versions: [
  { id: '1.21', kind: 'release', released: '2024-06-13' }, { id: '1.20.1', kind: 'release', released: '2023-06-12' }] };

const RESULTS = {
  instances_list: { value: INSTANCES },
  accounts_list: { value: ACCOUNTS },
  launcher_news: { value: NEWS },
  content_list: { value: CONTENT },
  content_updates: { value: [] },
  import_scan: { value: SCAN },
  mr_search: { value: { hits: [hit('P1', long('ШИРОКИЙПРОЄКТ')), hit('P2', 'Sodium')], total: 2 } },
  mr_project: { value: PROJECT },
  mc_versions: { value: VERSIONS },
  loaders_for: { value: { fabric: ['0.15.11'], forge: [], neoforge: [], quilt: [] } },
  games_running: { value: [] },
  screenshots: { value: [] },
  ping_server: { value: { online: 12345, max: 100000, ping_ms: 40, motd: long('Мотд'), version: '1.20.1', protocol: 763 } },
  storage_info: { value: { instances: 5e9, game: 1e9, assets: 2e9, java: 3e8, cache: 1e8, logs: 1e6, free: 1e11,
    per: [{ id: 'long', name: NAME, size: 4e9 }] } },
  game_dir_get: { value: '/home/' + long('user') + '/' + long('games') },
  data_folder: { value: '/home/' + long('user') + '/.local/share/dalvo' }
};
const SETTINGS = { servers: [{ n: SRV_NAME, ip: SRV_IP, instId: 'long' }], home_server: SRV_IP };

/* Every shown block whose content is wider than its box, and the window's own scrollbar. Left out: boxes
   that scroll sideways on purpose (the console's lines), decoration cut by its frame (the landscape), the
   rail's resize grip (it straddles the rail's edge) and the feedback form's hidden trap field; the rail
   and the hero card are checked through their parts (their own width holds the grip and the moving
   landscape). */
function overflows() {
  const SIDEWAYS = '.cLines, #panoStrip, #hero canvas, #railGrip, .fbTrap';
  const FRAMES = '#rail, #hero';
  const out = [];
  const de = document.documentElement;
  if (de.scrollWidth > de.clientWidth) out.push(`window ${de.scrollWidth} > ${de.clientWidth}`);
  const name = el => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      parts.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.classList.length ? '.' + [...e.classList].join('.') : ''));
    }
    return parts.join(' > ');
  };
  for (const el of document.querySelectorAll('body *')) {
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    const cs = getComputedStyle(el);
    if (cs.display === 'inline' || cs.display === 'contents' || cs.visibility !== 'visible') continue;
    if (!el.getClientRects().length || el.matches(FRAMES) || el.closest(SIDEWAYS)) continue;
    if (cs.overflowX !== 'visible' && cs.textOverflow === 'ellipsis') continue;
    if (el.closest('[hidden], [inert]')) continue;
    out.push(`${name(el)}: ${el.scrollWidth} > ${el.clientWidth} (${cs.overflowX})`);
  }
  return out;
}

const frames = page => page.evaluate(() => document.fonts.ready.then(() =>
  new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))));

/* The views: [name, opens it in the page, selector that shows it is drawn]. */
const call = (name, ...args) => page => page.evaluate(([n, a]) => __fake.hooks.hooks.call(n, ...a), [name, args]);
const go = id => page => page.evaluate(i => __fake.hooks.go(i), id);
const settingsPage = id => page => page.evaluate(i => {
  __fake.hooks.hooks.call('pickSettingsPage', i);
  __fake.hooks.go('settings');
}, id);
const VIEWS = [
  ['home', go('home'), '#hNews .ncard'],
  ['instances', go('instances'), '[data-card="long"]'],
  ['instance page, content tab', async page => { await go('instances')(page); await page.evaluate(() => __fake.hooks.api.openDetail('long')); }, '#dTab .ctRow'],
  ['instance page, vanilla', async page => { await go('instances')(page); await page.evaluate(() => __fake.hooks.api.openDetail('van')); }, '#dTab'],
  ['catalog', go('catalog'), '#page-catalog [data-pid="P1"]'],
  ['catalog project page', async page => {
    await page.route('https://cdn.example/**', r => r.fulfill({ contentType: 'image/png', body: PNG }));
    await go('catalog')(page);
    await call('openProj', PROJECT.id)(page);
    await page.waitForFunction(() => { const i = document.querySelector('.pjGal img'); return i && i.complete && i.naturalWidth > 0; });
  }, '#pjHave:not([hidden]) .pjHv + .pjHv'],
  ['servers', go('servers'), '#srvList > *'],
  ['friends', go('friends'), '#page-friends > *'],
  ['profile', go('profile'), '#page-profile > *'],
  ...['general', 'look', 'accounts', 'game', 'java', 'console', 'net', 'folders', 'storage', 'about'].map(id =>
    [`settings: ${id}`, settingsPage(id), `#page-settings .setNav [data-sp="${id}"].on`]),
  ['delete dialog', call('deleteInst', 'long'), '#modal .btn'],
  ['rename dialog', call('renameInst', 'long'), '#modal input'],
  ['instance settings', call('instSettings', 'long', 'general'), '#modal .btn'],
  ['instance settings: launch', call('instSettings', 'long', 'launch'), '#modal .btn'],
  ['instance settings: banner', call('instSettings', 'long', 'banner'), '#modal .btn'],
  ['new instance wizard', call('newInstance'), '#modal .btn'],
  ['export dialog', page => page.evaluate(() => __fake.hooks.hooks.call('exportInst', __fake.hooks.api.curInst() || 'long')), '#modal .btn'],
  ['import dialog', call('importLaunchers'), '#modal [data-imp], #modal input[type="checkbox"]'],
  ['modpack dialog', call('installPack', null, '/home/' + long('pack') + '.mrpack'), '#modal .btn'],
  /* The menu's head: the name and its chip right beside the head picture, not pushed to the far side. */
  ['account menu', call('toggleAccountMenu'), '#menu:not([hidden])', { check: () => {
    const gap = document.querySelector('#menu .mWho').getBoundingClientRect().left - document.querySelector('#menu .mHd').getBoundingClientRect().right;
    return gap > 16 ? [`account menu head: ${gap} px between the head and the name`] : [];
  } }],
  ['feedback form', call('openFeedback'), '#modal #fbText'],
  ['add-account sheet', call('accountSheet'), '#modal button'],
  ['server add dialog', async page => { await go('servers')(page); await page.click('#srvAdd'); }, '#modal input'],
  ['console drawer', call('openConsole', 'long'), '#cons.on'],
  ['home at interface size 125 %', go('home'), '#hNews .ncard', { settings: { ui_scale: 125 } }],
  ['instance page at interface size 125 %', async page => { await go('instances')(page); await page.evaluate(() => __fake.hooks.api.openDetail('wide')); },
    '#dTab .ctRow', { settings: { ui_scale: 125 } }],
  ['owner\'s page: statistics', async page => {
    await settingsPage('admin')(page);
    await page.dispatchEvent('[data-adm="in"]', 'click');
    await page.dispatchEvent('.admTabs [data-admtab="stats"]', 'click');
  }, '.admPl .admLine', { owner: true }],
  ['owner\'s page: accounts search', async page => {
    await settingsPage('admin')(page);
    await page.dispatchEvent('[data-adm="in"]', 'click');
    await page.dispatchEvent('.admTabs [data-admtab="acc"]', 'click');
    await page.waitForSelector('.admQ');
    await page.fill('.admQ', NICK.slice(0, 16));
  }, '.admAcc', { owner: true }]
];
/* The owner's page: the owner's licensed account and players with long names. */
const ownerResults = owner => ({
  accounts_list: { value: { active: 'o', accounts: [{ id: 'o', kind: 'microsoft', name: owner, uuid: '0123-4567' }] } },
  stats_login: { value: null },
  admin_login: { value: owner },
  admin_accounts: { value: { accounts: [
    { name: NICK, created: 1700000000, password: true, email: true, mfa: true, devices: 12 },
    { name: long('Гравець'), created: 1700000000, password: false, email: false, mfa: false, devices: 0 }] } },
  stats_get: { value: {
    installs: 12345, today: 7, active7: 40, active30: 90, new7: 3, games: 1000000,
    days: [{ day: '2026-12-01', active: 10, games: 4 }], versions: [{ version: long('1.20.1-'), n: 2000 }], dalvoPlayers7: 2,
    dalvo: [{ nick: NICK, joins: 3, lastSeen: new Date().toISOString() }, { nick: long('Гравець'), joins: 1, lastSeen: new Date().toISOString() }] } }
});

describe('layout with long names', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  let owner = null;
  for (const [what, open, ready, opts = {}] of shard(VIEWS)) {
    it(`${what} fits at 960×600 and 1180×720, in Ukrainian and English`, async () => {
      if (opts.owner && !owner) {
        const o = await suite.open();
        owner = await o.page.evaluate(() => __fake.hooks.api.owner);
        await o.close();
      }
      const p = await suite.open({
        config: {
          settings: Object.assign({}, SETTINGS, opts.settings),
          results: Object.assign({}, RESULTS, opts.owner ? ownerResults(owner) : {})
        },
        init: noMotion
      });
      const { page } = p;
      try {
        await until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
        await until(() => page.$('[data-hcard]'), 'home cards');
        await open(page);
        await page.waitForSelector(ready, { state: 'attached' });
        const found = [];
        for (const lang of ['uk', 'en']) {
          await page.evaluate(l => window.I18N.set(l), lang);
          for (const [w, h] of SIZES) {
            await page.setViewportSize({ width: w, height: h });
            await frames(page);
            for (const o of await page.evaluate(overflows)) found.push(`${lang} ${w}×${h}: ${o}`);
            if (opts.check) for (const o of await page.evaluate(opts.check)) found.push(`${lang} ${w}×${h}: ${o}`);
          }
        }
        assert.deepEqual(found, []);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }
});
