/* Parts of the frame and pages that must keep their shape as a player sees them: the top bar under a long
   instance title, the storage and folder rows of the settings, every settings row beside the wide rail, the
   home page's compact cards, its server card in every state of its chip (home staying put meanwhile), an
   instance page's content tab whose update check answers after its rows are drawn (the rows staying put),
   the servers page's cards under a 40-letter current instance beside either rail, and the wide rail's
   labels. Measured in both languages, at the minimum and the default window (and full HD for the cards), in
   the Minecraft and the light theme: boxes that must not overlap, no sideways scroll, text that is not
   wrapped or cut where it has to be read whole. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, noMotion } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const SMALL = [[960, 600], [1180, 720]];
/* The window's widths over which four and three cards share a row short of room for their whole lines. */
const CARD_WIDTHS = Array.from({ length: 11 }, (_, i) => [1000 + 20 * i, 720]);
const THEMES = ['minecraft', 'light'];

const inst = (id, name, loader, version, last) => ({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '0.15.11', created: 1, last_played: last,
  played_secs: 3600, icon: 2, image: null, banner: null, overrides: {}
});
/* A title of the instance page well past 15 characters, with spaces as players name them. */
const TITLE_NAME = 'Виживання з друзями на вихідних';
const INSTANCES = [
  inst('a', TITLE_NAME, 'neoforge', '1.20.1', Math.floor(Date.now() / 1000) - 3 * 86400),
  inst('b', 'Ванілла', 'vanilla', '1.20.1', 0),
  inst('c', 'Fabric 1.21', 'fabric', '1.21.1', Math.floor(Date.now() / 1000) - 3600),
  inst('d', 'Quilt', 'quilt', '1.19.4', 0)
];
/* The longest name the launcher takes, in its widest letter. */
const WIDE_NAME = 'W'.repeat(40);
const OFFLINE = { active: 'a1', accounts: [{ id: 'a1', kind: 'offline', name: 'Dovhyi_Nik_2000', uuid: '00000000000000000000000000000001' }] };
const LONG_NICK = { active: 'a1', accounts: [{ id: 'a1', kind: 'elyby', name: 'WIDENICKNAME'.repeat(4).slice(0, 40), uuid: '00000000000000000000000000000001' }] };
const GB = 1024 ** 3;
const STORAGE = { instances: 5 * GB, game: GB, assets: 2 * GB, java: 0.3 * GB, cache: 0.1 * GB, logs: 0.001 * GB, free: 100 * GB,
  per: [{ id: 'a', name: 'ДужеДовгаНазваЗбіркиБезЖодногоПробілуНаСорокЛітер', size: 4 * GB },
    { id: 'b', name: 'Довга назва збірки з модами для виживання разом з друзями на вихідних', size: GB }] };
const GAME_DIR = { path: '/home/player/.local/share/dalvo/game', size: 5 * GB, is_default: false };
/* A game folder's art, so that the window shows a picture (the file itself is not there). */
const ART = { panorama: ['/g/art/p/0.png'], blocks: [], block_tops: [], block_sides: [], panoramas: [{ id: 'p', label: 'Minecraft 1.21', files: ['/g/art/p/0.png'] }] };
/* The instance's mods (one switched off) and the update its check finds. */
const MODS = [
  { file: 'sodium-0.5.jar', enabled: true, title: 'Sodium', icon: null, version: '0.5', project_id: 'P1', size: 1000 },
  { file: 'ultra-2.0.jar', enabled: true, title: 'Ultra', icon: null, version: '2.0', project_id: 'P4', size: 3500000 },
  { file: 'old-1.0.jar', enabled: false, title: 'Old', icon: null, version: '1.0', project_id: 'P5', size: 2048 }
];
const MOD_UPDATES = [{ file: 'ultra-2.0.jar', title: 'Ultra', from: '2.0', to: '2.1', version_id: 'v21' }];

/* In-page measures, sent with every check (page.evaluate gets one function: the helpers come as text). */
const MEASURE = `
  const box = el => (typeof el === 'string' ? document.querySelector(el) : el).getBoundingClientRect();
  /* How many lines the text of an element takes (its text fragments' distinct tops). */
  const lines = el => {
    const r = document.createRange();
    r.selectNodeContents(el);
    return new Set([...r.getClientRects()].filter(x => x.width > 0).map(x => Math.round(x.top))).size;
  };
  const cut = el => el.scrollWidth > el.clientWidth + 1;
  /* Two boxes overlap, or stand closer than gap on both axes. */
  const apart = (a, b, gap = 0) => a.right + gap <= b.left || b.right + gap <= a.left || a.bottom + gap <= b.top || b.bottom + gap <= a.top;
  const sideways = () => {
    const out = [];
    const de = document.documentElement;
    if (de.scrollWidth > de.clientWidth) out.push('the window scrolls sideways: ' + de.scrollWidth + ' > ' + de.clientWidth);
    const st = document.getElementById('stage');
    if (st.scrollWidth > st.clientWidth) out.push('the page scrolls sideways: ' + st.scrollWidth + ' > ' + st.clientWidth);
    return out;
  };
  /* The first n characters of el's text stand inside its box, with the ellipsis after them when the text is
     cut. */
  const keeps = (el, n) => {
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let left = n, lastRight = null;
    for (let t = walk.nextNode(); t && left > 0; t = walk.nextNode()) {
      const chars = [...t.nodeValue];
      const take = Math.min(left, chars.length);
      if (!take) continue;
      const r = document.createRange();
      r.setStart(t, 0);
      r.setEnd(t, chars.slice(0, take).join('').length);
      const rects = [...r.getClientRects()];
      if (rects.length) lastRight = Math.max(...rects.map(x => x.right));
      left -= take;
    }
    const probe = document.createElement('span');
    probe.textContent = '…';
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
    el.appendChild(probe);
    const dots = cut(el) ? probe.getBoundingClientRect().width : 0;
    probe.remove();
    return lastRight !== null && lastRight + dots <= box(el).right + 0.5;
  };
  /* Buttons of one row: none touches another (8 px at least between them, across or down). */
  const spaced = sel => {
    const out = [];
    for (const row of document.querySelectorAll(sel)) {
      const bs = [...row.querySelectorAll('button')].filter(b => b.getClientRects().length);
      for (let i = 0; i < bs.length; i++) for (let j = i + 1; j < bs.length; j++) {
        if (!apart(box(bs[i]), box(bs[j]), 8)) out.push('"' + bs[i].textContent + '" and "' + bs[j].textContent + '" touch');
      }
    }
    return out;
  };
`;
const check = (page, body) => page.evaluate(`(() => { ${MEASURE} ${body} })()`);

/* The checks: each returns what is wrong at the size and language shown. */
const TOP_BAR = `
  const out = sideways();
  const ttl = box('#ttl'), srch = box('#srch'), acct = box('#acct'), btns = box('.wBtns');
  if (lines(document.getElementById('ttl')) !== 1) out.push('the title takes more than a line');
  if (!apart(ttl, srch, 8)) out.push('the title runs into the search box');
  if (!apart(srch, acct) || !apart(acct, btns) || btns.right > innerWidth) out.push('the top bar\\'s buttons overlap or leave the window');
  /* The search gives way before the title: its text may end in an ellipsis or go, its icon and the
     Ctrl K chip stay whole, on one line. */
  const s = document.getElementById('srch');
  if (Math.round(srch.height) !== 40 || cut(s)) out.push('the search box is squeezed: ' + Math.round(srch.width) + '×' + Math.round(srch.height));
  const st = s.querySelector('.srchT'), kbd = s.querySelector('kbd'), icon = box(s.querySelector('.ri'));
  if (lines(kbd) !== 1 || cut(kbd) || box(kbd).right > srch.right) out.push('"Ctrl K" wraps or is cut');
  if (icon.width < 10 || icon.left < srch.left || icon.right > box(kbd).left) out.push('the search icon is squeezed');
  if (box(st).width > 0 && (lines(st) !== 1 || (cut(st) && getComputedStyle(st).textOverflow !== 'ellipsis'))) out.push('"' + st.textContent + '" wraps or is cut without an ellipsis');
  /* The title keeps its first 8 characters (with the ellipsis after them when it is cut), or all of a
     shorter one. */
  const tt = document.getElementById('ttl');
  const text = tt.textContent;
  const keep = Math.min(8, [...text].length);
  if (!keeps(tt, keep)) {
    out.push('the title shows fewer than ' + keep + ' characters of "' + text + '" in ' + Math.round(ttl.width) + ' px, beside a ' + Math.round(srch.width) + ' px search box');
  }
  /* Who gives way first: the title keeps every letter (a page's name, or a page's and an instance's) while
     the search box still shows text. */
  if (cut(tt) && box(st).width > 1) out.push('the title "' + text + '" is cut while the search box keeps text');
  const a = document.getElementById('acct');
  if (Math.round(acct.height) !== 42 || cut(a)) out.push('the account button is squeezed: ' + Math.round(acct.width) + '×' + Math.round(acct.height));
  for (const el of a.querySelectorAll('.acTxt > *')) {
    const b = box(el);
    if (lines(el) !== 1) out.push('"' + el.textContent + '" wraps');
    if (b.left < acct.left || b.right > acct.right || b.top < acct.top || b.bottom > acct.bottom) out.push('"' + el.textContent + '" spills out of the account button');
  }
  const t = document.getElementById('ttl');
  if (cut(t) && getComputedStyle(t).textOverflow !== 'ellipsis') out.push('the title is cut without an ellipsis');
  return out;
`;
const STORAGE_ROWS = `
  const out = sideways().concat(spaced('#page-settings .mBtns'));
  const blk = box(document.querySelector('[data-row="storage"]').closest('.sblk'));
  for (const row of document.querySelectorAll('.stPer .srow')) {
    const name = row.querySelector('.pn');
    const n = box(name), b = box(row.querySelector('[data-folder]'));
    if (cut(name) || cut(row.querySelector('.sl'))) out.push('"' + name.textContent + '" runs past its row');
    if (!apart(n, b, 8)) out.push('"' + name.textContent + '" runs under its button');
    if (n.right > blk.right || b.right > blk.right) out.push('"' + name.textContent + '" leaves its block');
  }
  /* The total stands in the middle of its ring. */
  const ring = box('.ring svg'), sum = box('.stSum');
  const dx = (sum.left + sum.right) / 2 - (ring.left + ring.right) / 2;
  const dy = (sum.top + sum.bottom) / 2 - (ring.top + ring.bottom) / 2;
  if (Math.abs(dx) > 4 || Math.abs(dy) > 14) out.push('the total stands ' + Math.round(dx) + ',' + Math.round(dy) + ' px off the ring\\'s centre');
  const mid = box('.ringMid');
  if (mid.width > ring.width - 28 || mid.height > ring.height - 28) out.push('the total does not fit inside the ring');
  return out;
`;
const FOLDER_ROWS = `
  const out = sideways().concat(spaced('#page-settings .mBtns'));
  const path = document.querySelector('.gdPath');
  if (!path.textContent || cut(path)) out.push('the game folder\\'s path runs past its row');
  return out;
`;
/* The compact cards: the line under the name reads "<loader> <version> • <status>". The version stays
   readable: the loader gives way first, all of it at once, then the version takes its short form ("1.20"
   for "1.20.1"), then the status, which ends in its ellipsis; the version, whole or short, is never cut.
   The separator stands whole between the version and the status with its space on both sides. At full HD
   the cards share the row and show their loader, version and status whole. */
const CARDS = `
  const out = sideways();
  const row = box('#hCards');
  const cards = [...document.querySelectorAll('#hCards .hc')];
  const glyph = el => {
    const r = document.createRange();
    r.selectNodeContents(el);
    return r.getBoundingClientRect();
  };
  /* Shown: on the line's box, not cut. */
  const whole = (el, line) => {
    const b = box(el);
    return b.width > 0 && !cut(el) && b.top >= line.top - 0.5 && b.bottom <= line.bottom + 0.5 && b.left >= line.left - 0.5 && b.right <= line.right + 0.5;
  };
  for (const c of cards) {
    const id = c.dataset.hcard;
    const line = box(c.querySelector('.hcT small'));
    const loader = c.querySelector('.hcL'), ver = c.querySelector('.hcVer'), dot = c.querySelector('.hcDot'), st = c.querySelector('.hcS');
    if (!loader || !ver || !dot || !st) {
      out.push(id + ': the line is not loader, version, "•" and status apart');
      continue;
    }
    const lb = box(loader);
    const loaderShown = lb.width > 0 && lb.bottom <= line.bottom + 0.5 && lb.top >= line.top - 0.5;
    if (!whole(dot, line)) out.push(id + ': "•" is cut');
    /* The version is whole, or its short form is ("1.20" for "1.20.1"), and that only once the loader has gone. */
    if (!whole(ver, line)) out.push(id + ': the version "' + ver.textContent + '" is not shown whole');
    const full = ver.dataset.full, short = full.replace(/^(\\d+\\.\\d+)\\.\\d+$/, '$1');
    if (ver.textContent !== full && (ver.textContent !== short || loaderShown)) out.push(id + ': the version shows "' + ver.textContent + '" for "' + full + '"');
    /* The status is whole, or, once the loader has gone and the version is as short as it gets, it ends in
       its ellipsis on the line, with a few letters before it. */
    const sb = box(st);
    if (!whole(st, line) && (!cut(st) || loaderShown || ver.textContent !== short || getComputedStyle(st).textOverflow !== 'ellipsis' ||
      sb.width < 24 || sb.top < line.top - 0.5 || sb.bottom > line.bottom + 0.5 || sb.right > line.right + 0.5)) {
      out.push(id + ': the status "' + st.textContent + '" is cut beside "' + ver.textContent + '"' + (loaderShown ? ' and the loader' : ''));
    }
    const g = glyph(dot), v = glyph(ver), s = glyph(st);
    if (s.left - g.right < 2 || g.left - v.right < 2) out.push(id + ': no space around "•" (' + (g.left - v.right).toFixed(1) + ', ' + (s.left - g.right).toFixed(1) + ' px)');
    if (loaderShown && !whole(loader, line)) out.push(id + ': the loader "' + loader.textContent + '" is cut');
    if (loaderShown && lb.right > v.left - 2) out.push(id + ': no space between the loader and the version');
    if (innerWidth >= 1920 && !loaderShown) out.push(id + ': the loader is left out of a ' + Math.round(box(c).width) + ' px card');
  }
  if (innerWidth >= 1920 && row.right - box(cards[cards.length - 1]).right > 2) {
    out.push('the cards leave ' + Math.round(row.right - box(cards[cards.length - 1]).right) + ' px of their row empty');
  }
  return out;
`;
/* The home card of the maker's server: its name whole on one line, clear of the status chip, and the chip
   inside the card. Home stays put whatever the chip says: the card's height, the hero's beside it and the
   place of the rows under both are those of the first state measured at the same width and language. */
const SERVER_CARD = `
  const out = sideways();
  const card = document.getElementById('hSrvCard');
  const name = card.querySelector('.hsName b'), chip = card.querySelector('.hsChip');
  const r = document.createRange();
  r.selectNodeContents(name);
  const text = r.getBoundingClientRect(), n = box(name), c = box(card), ch = box(chip);
  if (lines(name) !== 1 || text.width > n.width + 0.25 || text.right > c.right) out.push('"' + name.textContent + '" is cut (' + text.width.toFixed(1) + ' px of text in ' + n.width.toFixed(1) + ') beside "' + chip.textContent + '"');
  if (!apart(text, ch, 4)) out.push('"' + name.textContent + '" runs into "' + chip.textContent + '"');
  if (cut(chip) || ch.left < c.left || ch.right > c.right || ch.top < c.top || ch.bottom > c.bottom) out.push('"' + chip.textContent + '" leaves the card or is cut');
  const home = box('#page-home');
  const place = { 'the card\\'s height': c.height, 'the hero\\'s height': box('#hero').height, '"Мої збірки"': box('.hSec').top - home.top, 'the row of cards': box('#hCards').top - home.top };
  const seen = window.__homePlaces || (window.__homePlaces = {});
  const at = document.documentElement.lang + ' ' + innerWidth;
  if (!seen[at]) seen[at] = { chip: chip.textContent, place };
  for (const [what, v] of Object.entries(place)) {
    const was = seen[at].place[what];
    if (Math.abs(v - was) > 0.5) out.push(what + ' moves by ' + (v - was).toFixed(1) + ' px from "' + seen[at].chip + '" to "' + chip.textContent + '"');
  }
  return out;
`;
/* The servers page with a current instance of 40 letters in one word, the longest name the launcher takes:
   that name, under each card's buttons, gives way (to an ellipsis, the whole name in its title), and every
   server's name keeps its first 8 characters (all of a shorter one); the page does not scroll sideways and
   every "▶ Грати" stands inside its card. */
const SERVER_CARDS = `
  const out = sideways();
  const pg = document.getElementById('page-servers');
  if (pg.scrollWidth > pg.clientWidth) out.push('the servers page scrolls sideways: ' + pg.scrollWidth + ' > ' + pg.clientWidth);
  for (const c of document.querySelectorAll('#srvList .sCard')) {
    const cb = box(c), name = c.querySelector('.sName'), from = c.querySelector('.sFrom'), play = c.querySelector('.sPlay');
    const n = '"' + name.textContent + '"';
    if (!keeps(name, Math.min(8, [...name.textContent].length))) out.push(n + ' shows fewer than 8 characters in ' + Math.round(box(name).width) + ' px');
    const pb = box(play);
    if (pb.left < cb.left || pb.right > cb.right || pb.top < cb.top || pb.bottom > cb.bottom) out.push('"' + play.textContent + '" of ' + n + ' stands outside its card');
    if (box(from).right > cb.right || (cut(from) && getComputedStyle(from).textOverflow !== 'ellipsis')) out.push(n + ': "' + from.textContent + '" is cut without an ellipsis or leaves the card');
    if ((from.querySelector('[title]') || {}).title !== ${JSON.stringify(WIDE_NAME)}) out.push(n + ': the instance\\'s whole name is not in its title');
  }
  return out;
`;
/* The settings rows beside the wide rail: every part of a row within its card, no sideways scroll, a
   segmented control's buttons whole, and its knob behind the active button (on the second line when the
   row wraps there). */
const SETTINGS_ROWS = `
  const out = sideways();
  const what = el => '"' + (el.textContent || el.value || el.tagName).trim().slice(0, 30) + '"';
  for (const blk of document.querySelectorAll('#setBody .sblk')) {
    const b = box(blk);
    for (const el of blk.querySelectorAll('.srow :is(button, input, select, label, b, small, .mono)')) {
      const r = box(el);
      if (!r.width || !r.height) continue;
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5) out.push(what(el) + ' leaves its card by ' + Math.round(Math.max(b.left - r.left, r.right - b.right)) + ' px');
    }
    for (const seg of blk.querySelectorAll('.srow .seg')) {
      for (const btn of seg.querySelectorAll('button')) if (cut(btn)) out.push(what(btn) + ' is cut');
      const on = seg.querySelector('button.on'), k = box(seg.querySelector('.knob'));
      if (!on) continue;
      const o = box(on);
      if (Math.abs(k.left - o.left) > 1 || Math.abs(k.top - o.top) > 1 || Math.abs(k.width - o.width) > 1 || Math.abs(k.height - o.height) > 1) out.push('the knob stands off ' + what(on));
    }
  }
  return out;
`;
/* The content tab drawn anew with its automatic update check held until the rows stand; the check then
   answers with an update and "Оновити все" joins the tools: the first row stays where it was drawn. */
const CONTENT_TOOLS = `
  return (async () => {
    const out = sideways();
    const de = document.documentElement;
    if (!de.getAttribute('data-theme') && !de.classList.contains('bgPic')) out.push('the window shows no picture');
    const poll = async (ok, what) => {
      for (let end = Date.now() + 60000; Date.now() < end; await new Promise(r => setTimeout(r, 50))) if (ok()) return true;
      out.push('no ' + what);
      return false;
    };
    const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const first = () => document.querySelector('#dTab .ctRow');
    const all = () => document.querySelector('#dTab [data-ct="all"]');
    let answer = null;
    __fake.hooks.api.content.auto.clear();
    __fake.handle('content_updates', () => ({ fn: () => new Promise(r => { answer = r; }) }));
    /* Another tab first: the mods' tab forgets the updates it knew. */
    document.querySelector('#instDetail [data-tab="Шейдери"]').click();
    document.querySelector('#instDetail [data-tab="Моди"]').click();
    if (!await poll(() => answer && first() && !all(), 'rows waiting for their update check')) return out;
    await frames();
    const before = first().getBoundingClientRect().top;
    answer(${JSON.stringify(MOD_UPDATES)});
    if (!await poll(all, '"Оновити все" after the answer')) return out;
    await frames();
    const moved = first().getBoundingClientRect().top - before;
    if (Math.abs(moved) > 1) out.push('the rows move by ' + moved.toFixed(1) + ' px when "' + all().textContent + '" joins the tools');
    return out;
  })();
`;
/* The maker's server's three pings (its proxy, main server and lobby) answer as a state of its chip needs;
   a step waits for the chip's look. */
const serverState = (look, answers, polls = 1) => async page => {
  await page.evaluate(async ([a, n]) => {
    __fake.handle('ping_server', ({ address }) => {
      const r = a[/:25591$/.test(address) ? 'main' : /:25566$/.test(address) ? 'lobby' : 'proxy'];
      return r ? { value: Object.assign({ online: 3, max: 20, version: '1.21.4', motd: 'A Minecraft Server', favicon: null, ping_ms: 15, protocol: 767, forge: false }, r) } : { error: 'Сервер не відповідає' };
    });
    for (let i = 0; i < n; i++) await __fake.hooks.api.pollDalvo();
  }, [answers, polls]);
  await until(() => page.$('#hSrvCard .hsChip.' + look), 'the chip ' + look);
  return look;
};
const RAIL = `
  const out = [];
  for (const rl of document.querySelectorAll('#rail .rb .rl')) {
    const b = box(rl.closest('.rb')), t = box(rl);
    if (rl.scrollWidth > rl.clientWidth + 1 || rl.scrollHeight > rl.clientHeight + 1) out.push('"' + rl.textContent + '" is cut');
    if (t.right > b.right || t.top < b.top || t.bottom > b.bottom) out.push('"' + rl.textContent + '" leaves its button');
  }
  return out;
`;

const frames = page => page.evaluate(() => document.fonts.ready.then(() =>
  new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))));
/* Steps: the wide rail, then the narrow one. */
const BOTH_RAILS = [true, false].map(wide => async page => {
  await page.evaluate(w => __fake.hooks.setS('rail_wide', w), wide);
  await until(() => page.evaluate(w => document.getElementById('rail').classList.contains('wide') === w, wide), 'the rail');
  return wide ? 'wide rail' : 'narrow rail';
});
const settingsPage = (page, id) => page.evaluate(i => {
  __fake.hooks.hooks.call('pickSettingsPage', i);
  __fake.hooks.go('settings');
}, id);

/* [what, extra settings and answers, shows the part (resolves once it is drawn), sizes, the check,
   a step run at each size before the check]. */
const PARTS = [
  ['top bar with a long instance title, signed out', {}, async page => {
    await page.evaluate(() => __fake.hooks.hooks.call('openDetail', 'a'));
    await until(async () => (await page.textContent('#ttl')).includes(TITLE_NAME), 'the instance title');
  }, SMALL, TOP_BAR],
  ['top bar with a long instance title and an offline account', { results: { accounts_list: { value: OFFLINE } } }, async page => {
    await page.evaluate(() => __fake.hooks.hooks.call('openDetail', 'a'));
    await until(async () => (await page.textContent('#ttl')).includes(TITLE_NAME), 'the instance title');
    await until(async () => (await page.textContent('#acct')).includes('Dovhyi_Nik_2000'), 'the account');
  }, SMALL, TOP_BAR],
  /* The narrowest bar: the widest rail and a 40-character name; the name gives way after the title. */
  ['top bar with the widest rail and a 40-character account name', { settings: { rail_w: 280 }, results: { accounts_list: { value: LONG_NICK } } }, async page => {
    await page.evaluate(() => __fake.hooks.hooks.call('openDetail', 'a'));
    await until(async () => (await page.textContent('#ttl')).includes(TITLE_NAME), 'the instance title');
    await until(async () => (await page.textContent('#acct')).includes('WIDENICK'), 'the account');
  }, SMALL, TOP_BAR],
  ['top bar of the settings page with the widest rail and a 40-character account name', { settings: { rail_w: 280 }, results: { accounts_list: { value: LONG_NICK } } }, async page => {
    await settingsPage(page, 'general');
    await until(async () => (await page.textContent('#ttl')) === 'Налаштування', 'the settings title');
    await until(async () => (await page.textContent('#acct')).includes('WIDENICK'), 'the account');
  }, SMALL, TOP_BAR],
  ['settings: storage', {}, async page => {
    await settingsPage(page, 'storage');
    await page.waitForSelector('.stPer .pn');
  }, SMALL, STORAGE_ROWS],
  ['settings: folders', {}, async page => {
    await settingsPage(page, 'folders');
    await until(async () => (await page.textContent('.gdPath')) !== '', 'the game folder');
  }, SMALL, FOLDER_ROWS],
  ['home compact cards', {}, page => page.evaluate(() => __fake.hooks.go('home')), [...SMALL, [1920, 1080]], CARDS],
  /* The light theme changes colours only: the sweep over the widths runs in one theme. */
  ['home compact cards across widths', { themes: ['minecraft'] }, page => page.evaluate(() => __fake.hooks.go('home')), CARD_WIDTHS, CARDS],
  /* The default rail (narrow) leaves room for four cards in a row at the default window. */
  /* 1150 and 1165: four cards a few pixels short of their whole line (the default window with a scroll bar). */
  ['home compact cards beside the narrow rail', { settings: { rail_wide: false } }, page => page.evaluate(() => __fake.hooks.go('home')), [...SMALL, [1150, 720], [1165, 720], [1920, 1080]], CARDS],
  ['home compact cards across widths beside the narrow rail', { themes: ['minecraft'], settings: { rail_wide: false } }, page => page.evaluate(() => __fake.hooks.go('home')), CARD_WIDTHS, CARDS],
  /* Every look of the chip, from "перевіряємо…" (no answer yet) to "не відповідає" (two failures in a row). */
  ['the maker\'s server on home in every state of its chip', { themes: ['minecraft'], results: { ping_server: { pending: true } } },
    page => until(() => page.$('#hSrvCard .hsChip.wait'), 'the home server card'), [...SMALL, [1920, 1080]], SERVER_CARD, [
      async () => 'wait',
      serverState('on', { proxy: {}, main: {}, lobby: {} }),
      serverState('maint', { proxy: {}, main: {} }),
      serverState('event', { proxy: {}, main: { forge: true, motd: 'Хелловін' }, lobby: {} }),
      serverState('off', {}, 2)
    ]],
  /* Every settings page beside the wide rail in the small windows, the window size's own fields too. */
  ['settings rows beside the wide rail', { themes: ['minecraft'], fullFrameRate: true }, async () => {}, [[960, 600], [1000, 600], [1060, 600]], SETTINGS_ROWS,
    [...['general', 'look', 'accounts', 'game', 'java', 'console', 'net', 'folders', 'storage', 'about'].map(id => async page => {
      await settingsPage(page, id);
      await until(() => page.$(`.setNav [data-sp="${id}"].on`), 'the settings page ' + id);
      return id;
    }), async page => {
      await settingsPage(page, 'game');
      await page.click('[data-ws="own"]');
      await until(() => page.$('.wsOwn'), 'the window size\'s fields');
      return 'game, own window size';
    }]],
  /* Over a picture (the count on a dark backing of its own) and in the light theme, beside the wide rail and
     the narrow one. */
  ['content tab when its update check answers', { results: { game_art: { value: ART } } }, async page => {
    await page.evaluate(mods => __fake.handle('content_list', a => ({ value: a.kind === 'mod' ? mods : [] })), MODS);
    await page.evaluate(() => __fake.hooks.hooks.call('openDetail', 'c'));
    await until(() => page.$('#dTab .ctRow'), 'the mods\' rows');
  }, [...SMALL, [1920, 1080]], CONTENT_TOOLS, BOTH_RAILS],
  /* A server with a long name, one with a short name and the maker's (pinned, without the edit buttons), each
     answering its ping. */
  ['servers page with a 40-letter current instance', {
    themes: ['minecraft'],
    settings: { servers: [{ n: 'Виживання з друзями на вихідних', ip: 'a.test', instId: null }, { n: 'SkyBlock', ip: 'b.test', instId: null }] },
    results: {
      instances_list: { value: [inst('w', WIDE_NAME, 'fabric', '1.21.1', 0), ...INSTANCES] },
      ping_server: { value: { online: 3, max: 20, version: '1.21.4', motd: 'A Minecraft Server', favicon: null, ping_ms: 15, protocol: 767, forge: false } }
    }
  }, async page => {
    await page.evaluate(() => __fake.hooks.go('servers'));
    await until(() => page.evaluate(() => {
      const nums = [...document.querySelectorAll('#srvList .sCard .sNums')];
      return nums.length === 3 && nums.every(n => /мс$/.test(n.textContent));
    }), 'the server cards with their pings');
  }, SMALL, SERVER_CARDS, BOTH_RAILS],
  /* The wide rail over its whole width range. */
  ['wide rail labels at 170, 224 and 280 px', { settings: { rail_wide: true } }, page => page.evaluate(() => __fake.hooks.go('home')), SMALL, RAIL,
    [170, 224, 280].map(w => async page => {
      await page.evaluate(x => __fake.hooks.setS('rail_w', x), w);
      await until(() => page.evaluate(x => getComputedStyle(document.getElementById('rail')).width === x + 'px', w), 'rail width ' + w);
      return `rail ${w}`;
    })]
];

describe('parts that keep their shape', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  for (const [what, extra, show, sizes, body, steps = [async () => '']] of PARTS) {
    for (const theme of extra.themes || THEMES) {
      it(`${what}: ${sizes.map(s => s.join('×')).join(', ')}, Ukrainian and English, ${theme} theme`, async () => {
        const p = await suite.open({
          config: {
            settings: Object.assign({ theme, rail_wide: true }, extra.settings),
            results: Object.assign({
              instances_list: { value: INSTANCES },
              storage_info: { value: STORAGE },
              game_dir_get: { value: GAME_DIR },
              data_folder: { value: null }
            }, extra.results)
          },
          init: noMotion,
          fullFrameRate: !!extra.fullFrameRate
        });
        const { page } = p;
        try {
          await until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
          await until(() => page.$('[data-hcard]'), 'home cards');
          assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme') || 'minecraft'), theme);
          await show(page);
          const found = [];
          for (const step of steps) {
            const at = await step(page);
            for (const lang of ['uk', 'en']) {
              await page.evaluate(l => window.I18N.set(l), lang);
              for (const [w, h] of sizes) {
                await page.setViewportSize({ width: w, height: h });
                await frames(page);
                for (const o of await check(page, body)) found.push(`${lang} ${w}×${h}${at ? ' ' + at : ''}: ${o}`);
              }
            }
          }
          assert.deepEqual(found, []);
          assert.deepEqual(p.errors, []);
        } finally {
          await p.close();
        }
      });
    }
  }
});
