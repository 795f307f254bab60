/* Catalog and project page: searches Modrinth for mods, modpacks, shaders and resource packs and installs
   them into an instance with one click; a project page shows one project, its gallery, its description and
   the instances that already have it. Searching and installing are native (mr_search, mr_project,
   mr_install); the page decides what to ask, when, and draws the answers. Everything from Modrinth goes in
   as text, except the description, which md() renders from escaped text. */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { $, $$, errText, esc, ico, lsGet, lsSet } from '../frame/dom.js';
import { focusLost } from '../frame/focus.js';
import { hooks } from '../frame/hooks.js';
import { fmtNum } from '../frame/numbers.js';
import { go } from '../frame/nav.js';
import { placeKnobs } from '../frame/seg.js';
import { INST, TEST_API, VERS, cur, loadVersions, seenPages, setInstances } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { iconHtml } from './look.js';

/* Display names of the loaders (an unknown loader shows its raw value). */
export const LOADER_NAMES = { vanilla: 'Ванілла', fabric: 'Fabric', quilt: 'Quilt', neoforge: 'NeoForge', forge: 'Forge' };
export const loaderName = l => (Object.prototype.hasOwnProperty.call(LOADER_NAMES, l) ? LOADER_NAMES[l] : String(l == null ? '' : l));

export const KINDS = ['mod', 'modpack', 'shader', 'resourcepack'];
const KIND_LABEL = { mod: 'Моди', modpack: 'Модпаки', shader: 'Шейдери', resourcepack: 'Ресурспаки' };
const SORTS = [['relevance', 'Найкраще'], ['downloads', 'Популярні'], ['newest', 'Нові'], ['updated', 'Оновлені']];
export const CATS = {
  mod: [['optimization', 'Оптимізація'], ['technology', 'Технології'], ['adventure', 'Пригоди'], ['decoration', 'Декор'],
    ['utility', 'Утиліти'], ['worldgen', 'Генерація світу'], ['magic', 'Магія'], ['storage', 'Сховище'], ['mobs', 'Моби'],
    ['food', 'Їжа'], ['equipment', 'Спорядження'], ['social', 'Соціальне'], ['library', 'Бібліотеки']],
  modpack: [['optimization', 'Оптимізація'], ['adventure', 'Пригоди'], ['technology', 'Технології'], ['magic', 'Магія'],
    ['multiplayer', 'Мультиплеєр'], ['lightweight', 'Легкі'], ['quests', 'Квести'], ['kitchen-sink', 'Усе й одразу']],
  shader: [['potato', 'Для слабких ПК'], ['low', 'Легкі'], ['medium', 'Середні'], ['high', 'Важкі'], ['realistic', 'Реалістичні'],
    ['vanilla-like', 'Як ванілла'], ['fantasy', 'Фентезі'], ['cartoon', 'Мультяшні']],
  resourcepack: [['16x', '16x'], ['32x', '32x'], ['64x', '64x+'], ['vanilla-like', 'Як ванілла'], ['realistic', 'Реалістичні'],
    ['simplistic', 'Прості'], ['gui', 'Інтерфейс'], ['audio', 'Звуки'], ['models', 'Моделі'], ['fonts', 'Шрифти']]
};
/* A category's label in any kind's table (for the card chips). */
const CAT_LABEL = (() => {
  const m = new Map();
  for (const k of KINDS) for (const [v, l] of CATS[k]) if (!m.has(v)) m.set(v, l);
  return m;
})();
const LOADER_OPTS = [['', 'Будь-який лоадер'], ['fabric', 'Fabric'], ['quilt', 'Quilt'], ['forge', 'Forge'], ['neoforge', 'NeoForge']];

export const PER = 24;
const MAX_HITS = 10000;
const DEBOUNCE = 320;
const IRIS = { id: 'YL57xq9U', name: 'Iris' };
const OCULUS = { id: 'GchcoXML', name: 'Oculus' };
const MODRINTH_SITE = 'https://modrinth.com';

const storedInst = lsGet('dv-cat-inst');
export const cat = {
  kind: 'mod',
  q: '',
  sort: 'relevance',
  cats: new Set(),
  inst: storedInst ? storedInst : null,
  ver: '',
  loader: '',
  seq: 0,
  installed: new Set()
};
/* The install in progress: its button, true for one without a button, or null. */
let installing = null;
let catReady = false;
let page = 0;
/* The project page shown (its id and kind), or null; `projSeq` tells a newer opening from an older one. */
let proj = null;
let projSeq = 0;
/* The card a project page was opened from (its project id): going back puts the keyboard on its title. */
let projFrom = null;

const invoke = (cmd, args) => bridge.invoke(cmd, args);
const instOf = v => (v && typeof v === 'object' ? v : INST.find(i => i.id === v) || null);
const target = () => (cat.inst ? INST.find(i => i.id === cat.inst) || null : null);

/* Whether a kind installs into the instance: resource packs into any, mods and shaders only with a loader,
   modpacks never (they make an instance of their own). */
export function fits(kind, inst) {
  const i = instOf(inst);
  if (!i) return false;
  if (kind === 'resourcepack') return true;
  return kind !== 'modpack' && i.loader !== 'vanilla';
}

/* 12,4 млн / 9 млн / 35 тис / 812 (12.4 in English) */
export function nfmt(n) {
  const v = Math.max(0, Number(n) || 0);
  if (v >= 1e6) return fmtNum(v / 1e6, 1, true) + ' млн';
  if (v >= 1000) return fmtNum(Math.round(v / 1000)) + ' тис';
  return fmtNum(Math.round(v));
}

const spinner = text => `<div class="catWait"><span class="spin"></span><span>${esc(text)}</span></div>`;
const instLine = i => `${loaderName(i.loader)} ${i.version == null ? '' : i.version}`;

/* ---------- Description rendering ---------- */

const HTTPS = /^https:\/\/[^\s"'<>]+$/i;
const okUrl = u => HTTPS.test(String(u || '').trim());
const attrOf = (tag, name) => {
  const m = new RegExp('\\b' + name + '\\s*=\\s*("([^"]*)"|\'([^\']*)\'|([^\\s>]+))', 'i').exec(tag);
  return m ? (m[2] != null ? m[2] : m[3] != null ? m[3] : m[4]) : '';
};
/* Markdown with a little HTML, as Modrinth descriptions are written, to safe markup: the text is escaped
   first, and only https pictures and links survive. */
export function md(src) {
  let s = String(src == null ? '' : src).replace(/\r\n?/g, '\n');
  /* HTML first: pictures and links become Markdown, block tags line breaks, every other tag goes. */
  s = s.replace(/<a\b([^>]*)>([\s\S]*?)<\/a\s*>/gi, (all, at, inner) => {
    const href = attrOf(at, 'href');
    const text = inner.replace(/<img\b[^>]*>/gi, t => {
      const src2 = attrOf(t, 'src');
      return okUrl(src2) ? `![](${src2.trim()})` : '';
    }).replace(/<[^>]*>/g, '');
    return okUrl(href) ? `[${text}](${href.trim()})` : text;
  });
  /* A picture gets a line of its own, except right after a list marker: there it stays in the item (a line
     of its own would leave the marker alone, as a stray "-" paragraph). */
  s = s.replace(/<img\b[^>]*>/gi, (t, at, all) => {
    const src2 = attrOf(t, 'src');
    if (!okUrl(src2)) return '';
    const pic = `![${attrOf(t, 'alt').replace(/[[\]]/g, '')}](${src2.trim()})`;
    return /^[ \t]*[-*+][ \t]+$/.test(all.slice(all.lastIndexOf('\n', at - 1) + 1, at)) ? pic : `\n${pic}\n`;
  });
  s = s.replace(/<br\s*\/?>/gi, '\n');
  s = s.replace(/<\/?(?:p|div|center|h\d)\b[^>]*>/gi, '\n');
  s = s.replace(/<\/?[A-Za-z!][^>]*>/g, '');
  s = s.replace(/<\/?[A-Za-z][^>]*$/g, '');

  const out = [];
  let para = [];
  let list = [];
  const endPara = () => {
    if (para.length) out.push(`<p>${para.join('<br>')}</p>`);
    para = [];
  };
  const endList = () => {
    if (list.length) out.push(`<ul>${list.map(x => `<li>${x}</li>`).join('')}</ul>`);
    list = [];
  };
  for (const raw of s.split('\n')) {
    const line = raw.trim();
    if (!line) {
      endPara();
      endList();
      continue;
    }
    let m = /^(#{1,6}) (.*)$/.exec(line);
    if (m) {
      endPara();
      endList();
      const lvl = Math.min(4, m[1].length + 1);
      out.push(`<h${lvl}>${inline(m[2])}</h${lvl}>`);
      continue;
    }
    if (/^(---|\*\*\*|___)$/.test(line)) {
      endPara();
      endList();
      out.push('<hr>');
      continue;
    }
    m = /^[-*+] (.*)$/.exec(line);
    if (m) {
      endPara();
      list.push(inline(m[1]));
      continue;
    }
    endList();
    para.push(inline(line));
  }
  endPara();
  endList();
  return out.join('');
}
/* One line: escaped, then pictures, links, bold and code. Addresses that are not https stay as text. */
function inline(text) {
  let t = esc(text);
  const url = '(https:\\/\\/(?:(?!&quot;|&#39;|&lt;|&gt;)[^\\s()"\'<>])+)';
  t = t.replace(new RegExp('\\[!\\[([^\\]]*)\\]\\(' + url + '\\)\\]\\(' + url + '\\)', 'gi'),
    (a, alt, img, href) => `<a href="${href}"><img loading="lazy" src="${img}" alt="${alt}"></a>`);
  t = t.replace(new RegExp('!\\[([^\\]]*)\\]\\(' + url + '\\)', 'gi'), (a, alt, img) => `<img loading="lazy" src="${img}" alt="${alt}">`);
  t = t.replace(new RegExp('(^|[^!])\\[([^\\]]*)\\]\\(' + url + '\\)', 'gi'), (a, pre, label, href) => `${pre}<a href="${href}">${label}</a>`);
  t = t.replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>');
  t = t.replace(/`([^`]+)`/g, '<code>$1</code>');
  return t;
}

/* ---------- The catalog page ---------- */

function build() {
  const root = $('#page-catalog');
  root.innerHTML =
    `<div class="catTop"><div class="seg" id="catKind"><span class="knob"></span>${KINDS.map(k =>
      `<button type="button" data-kind="${k}"${k === cat.kind ? ' class="on"' : ''}>${KIND_LABEL[k]}</button>`).join('')}</div>` +
    '<div class="catFor" id="catFor"><span>Для збірки</span><select id="catInst"></select></div></div>' +
    `<div class="catBar"><label class="catQ">${ico('search', 18)}<input id="catQ" type="text" placeholder="Пошук на Modrinth" autocomplete="off" spellcheck="false"></label>` +
    `<div class="seg" id="catSort"><span class="knob"></span>${SORTS.map(([v, l]) =>
      `<button type="button" data-sort="${v}"${v === cat.sort ? ' class="on"' : ''}>${l}</button>`).join('')}</div></div>` +
    '<div class="catFilt" id="catFilt"></div><div class="catNote" id="catNote"></div>' +
    '<div id="catList"><div class="catGrid" id="catGrid"></div><div class="pager" id="catPager"></div></div>' +
    '<div class="catProj" id="catProj" hidden></div>';

  $('#catKind').addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('button[data-kind]') : null;
    if (!b || b.dataset.kind === cat.kind) return;
    cat.kind = b.dataset.kind;
    cat.cats.clear();
    renderCatalog();
  });
  $('#catSort').addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('button[data-sort]') : null;
    if (!b) return;
    cat.sort = b.dataset.sort;
    closeProj();
    catSearch(0);
  });
  $('#catInst').addEventListener('change', e => {
    cat.inst = e.target.value || null;
    lsSet('dv-cat-inst', cat.inst || '');
    renderCatalog();
  });
  /* The search runs a moment after the last key. It closes the project page that showed while the player
     typed, but not one the player opened since (a card clicked within that moment): that page stays, and
     the list behind it takes the new query's results for the way back. */
  let typing = 0;
  $('#catQ').addEventListener('input', e => {
    clearTimeout(typing);
    const v = e.target.value;
    const shown = projSeq;
    typing = setTimeout(() => {
      cat.q = v;
      if (projSeq === shown) closeProj();
      catSearch(0);
    }, DEBOUNCE);
  });
  $('#catFilt').addEventListener('click', e => {
    const chip = e.target instanceof Element ? e.target.closest('[data-cat]') : null;
    if (!chip) return;
    const v = chip.dataset.cat;
    if (cat.cats.has(v)) cat.cats.delete(v);
    else cat.cats.add(v);
    chip.classList.toggle('on', cat.cats.has(v));
    catSearch(0);
  });
  $('#catFilt').addEventListener('change', e => {
    const t = e.target;
    if (!(t instanceof HTMLSelectElement)) return;
    if (t.id === 'catVer') cat.ver = t.value;
    else if (t.id === 'catLoader') cat.loader = t.value;
    else return;
    catSearch(0);
  });
  /* Card clicks come before any other click handling of the page: the button acts, the rest opens the
     project page. */
  $('#catGrid').addEventListener('click', onCardClick, true);
  $('#catPager').addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('button[data-pg]') : null;
    if (!b || b.disabled) return;
    catSearch(Number(b.dataset.pg));
    const pageEl = $('#page-catalog');
    if (pageEl && typeof pageEl.scrollTo === 'function') pageEl.scrollTo({ top: 0, behavior: 'smooth' });
  });
  $('#catProj').addEventListener('click', onProjClick, true);
  catReady = true;
}

/* Builds the catalog (the first time) and redraws it from the state: selector, filters, note, page 0. */
export function renderCatalog() {
  if (!catReady) build();
  $$('#catKind button').forEach(b => b.classList.toggle('on', b.dataset.kind === cat.kind));
  $('#catQ').value = cat.q;
  fillInstOpts();
  drawFilters();
  catNote();
  closeProj();
  catSearch(0);
  if (!VERS) {
    loadVersions(invoke).then(() => drawFilters(), () => {});
  }
  requestAnimationFrame(placeKnobs);
}

function fillInstOpts() {
  if (INST.length && cat.inst && !INST.some(i => i.id === cat.inst)) cat.inst = null;
  const sel = $('#catInst');
  const opts = [new Option('Усі — без збірки', '')];
  /* An instance's name is the player's own: the language switcher leaves these options alone, so the
     loader's name is put in the page's language here. */
  const tr = t => (window.I18N ? window.I18N.tr(t) : t);
  for (const i of INST) {
    const o = new Option(`${i.name} • ${tr(instLine(i))}`, i.id);
    o.dataset.noi18n = '';
    opts.push(o);
  }
  sel.replaceChildren(...opts);
  sel.value = cat.inst && INST.some(i => i.id === cat.inst) ? cat.inst : '';
  $('#catFor').hidden = cat.kind === 'modpack';
}

/* After the instance list changed: the target selector again, and the search again when the catalog shows
   a target's results. */
export function catInstOpts() {
  if (!catReady) return;
  fillInstOpts();
  if (cur === 'catalog' && target() && !proj) catSearch(0);
}

function drawFilters() {
  const el = $('#catFilt');
  if (!el) return;
  let h = '';
  if (!target() || cat.kind === 'modpack') {
    const vers = VERS && Array.isArray(VERS.versions) ? VERS.versions.filter(v => v && v.kind === 'release').map(v => String(v.id)) : [];
    if (cat.ver && !vers.includes(cat.ver)) vers.unshift(cat.ver);
    h += `<select id="catVer"><option value="">Усі версії</option>${vers.map(v =>
      `<option value="${esc(v)}"${v === cat.ver ? ' selected' : ''}>${esc(v)}</option>`).join('')}</select>`;
    if (cat.kind === 'mod' || cat.kind === 'modpack') {
      h += `<select id="catLoader">${LOADER_OPTS.map(([v, l]) => `<option value="${v}"${v === cat.loader ? ' selected' : ''}>${l}</option>`).join('')}</select>`;
    }
  }
  h += CATS[cat.kind].map(([v, l]) => `<button type="button" class="catChip${cat.cats.has(v) ? ' on' : ''}" data-cat="${esc(v)}">${esc(l)}</button>`).join('');
  el.innerHTML = h;
}

/* The note under the filters, and the filters themselves (they depend on the target). */
export function catNote() {
  if (!catReady) return;
  drawFilters();
  const el = $('#catNote');
  const t = target();
  el.classList.remove('warn');
  if (cat.kind === 'modpack') {
    el.innerHTML = 'Модпак ставиться як <b>нова збірка</b> з усіма модами: Fabric, Quilt, Forge або NeoForge.';
  } else if (!t) {
    el.textContent = 'Показуємо все з Modrinth, будь-які версії й лоадери. Щоб ставити одним кліком, обери збірку справа.';
  } else if (!fits(cat.kind, t)) {
    el.classList.add('warn');
    el.textContent = `«${t.name}» — ${loaderName(t.loader)}. ${cat.kind === 'shader' ? 'Шейдери' : 'Моди'} ставляться лише у збірки з лоадером (Fabric, Quilt, Forge, NeoForge).`;
  } else {
    el.innerHTML = `Ставимо в «<b data-noi18n>${esc(t.name)}</b>» • ${esc(instLine(t))} • потрібні залежності додаються самі`;
  }
}

/* Opens the catalog for an instance and kind, with an optional query. */
export function catalogFor(instId, kind, query) {
  const first = !seenPages.has('catalog');
  cat.inst = instId == null || instId === '' ? null : String(instId);
  if (KINDS.includes(kind)) cat.kind = kind;
  cat.cats.clear();
  cat.q = query == null ? '' : String(query);
  if (catReady) $('#catQ').value = cat.q;
  go('catalog');
  if (!first || !catReady) renderCatalog();
}

/* ---------- Search ---------- */

export async function catSearch(pg) {
  if (!catReady) return;
  const my = ++cat.seq;
  page = pg;
  $('#catGrid').innerHTML = spinner('Шукаємо на Modrinth…');
  $('#catPager').innerHTML = '';
  const t = target();
  const kind = cat.kind;
  const useInst = fits(kind, t);
  if (pg === 0) {
    const have = new Set();
    cat.installed = have;
    if (useInst) {
      try {
        const rows = await invoke('content_list', { instance: t.id, kind });
        if (Array.isArray(rows)) for (const r of rows) if (r && r.project_id) have.add(r.project_id);
      } catch (e) { /* no installed marks then */ }
    }
  }
  let res;
  try {
    res = await invoke('mr_search', {
      kind,
      query: cat.q,
      categories: Array.from(cat.cats),
      sort: cat.sort,
      offset: pg * PER,
      instance: useInst ? t.id : null,
      gameVersion: useInst ? null : cat.ver || null,
      loader: useInst ? null : cat.loader || null
    });
  } catch (e) {
    if (my === cat.seq) {
      const g = $('#catGrid');
      g.innerHTML = '<div class="catEmpty err"></div>';
      $('.catEmpty', g).textContent = `Modrinth не відповідає: ${errText(e)}`;
    }
    return;
  }
  if (my !== cat.seq) return;
  const hits = res && Array.isArray(res.hits) ? res.hits.filter(h => h && typeof h === 'object') : [];
  const total = res && Number(res.total) > 0 ? Number(res.total) : 0;
  const grid = $('#catGrid');
  if (!hits.length) {
    grid.innerHTML = '<div class="catEmpty">Нічого не знайшли. Спробуй інший запит або прибери фільтри.</div>';
  } else {
    grid.replaceChildren(...hits.map(h => card(h, kind)));
  }
  drawPager(Math.ceil(Math.min(total, MAX_HITS) / PER));
}

function drawPager(pages) {
  const el = $('#catPager');
  if (pages < 2) {
    el.innerHTML = '';
    return;
  }
  const fmt = n => fmtNum(n);
  const nums = [0];
  for (let i = Math.max(1, page - 2); i <= Math.min(pages - 2, page + 2); i++) nums.push(i);
  nums.push(pages - 1);
  let h = `<button type="button" class="pg" data-pg="${page - 1}"${page === 0 ? ' disabled' : ''}>‹</button>`;
  let last = -1;
  for (const n of nums) {
    if (n <= last) continue;
    if (n > last + 1) h += '<span class="pgGap">…</span>';
    h += `<button type="button" class="pg${n === page ? ' on' : ''}" data-pg="${n}">${fmt(n + 1)}</button>`;
    last = n;
  }
  h += `<button type="button" class="pg" data-pg="${page + 1}"${page >= pages - 1 ? ' disabled' : ''}>›</button>`;
  el.innerHTML = h;
}

const hitId = h => String(h.project_id || h.id || h.slug || '');
const picHtml = (url, cls) => (okUrl(url) ? `<img class="${cls}" loading="lazy" alt="" data-broken="?" src="${esc(String(url).trim())}">` : `<div class="${cls} none">?</div>`);

/* The action button of a project for the current target, as markup (empty when there is none). */
function actionHtml(id, kind) {
  const t = target();
  if (kind === 'modpack') return `<button type="button" class="btn pri cAct" data-act="pack" data-pid="${esc(id)}">Створити збірку</button>`;
  if (t && fits(kind, t) && cat.installed.has(id)) return `<button type="button" class="btn cAct done" data-pid="${esc(id)}" disabled>✓ Встановлено</button>`;
  if (t && !fits(kind, t)) return '';
  if (t) return `<button type="button" class="btn pri cAct" data-act="install" data-pid="${esc(id)}" data-kind="${kind}">Встановити</button>`;
  return `<button type="button" class="btn glass cAct" data-act="ask" data-pid="${esc(id)}" data-kind="${kind}">Встановити…</button>`;
}

/* A search result. The whole card opens the project's page on a click; its title is the card's button for
   the keyboard (Tab, then Enter or Space), beside the card's own action button. */
function card(h, kind) {
  const id = hitId(h);
  const el = document.createElement('div');
  el.className = 'ccard lift';
  el.dataset.pid = id;
  const cats = (Array.isArray(h.display_categories) && h.display_categories.length ? h.display_categories : Array.isArray(h.categories) ? h.categories : [])
    .filter(c => CAT_LABEL.has(c)).slice(0, 2);
  el.innerHTML = `<div class="ccTop">${picHtml(h.icon_url, 'ccIco')}<div class="ccTxt"><button type="button" class="ccTitle"></button><small class="ccAuthor"></small></div></div>` +
    '<p class="ccDesc" data-noi18n></p>' +
    `<div class="ccFoot"><div class="ccMeta"><span class="ccDl">⇣ ${esc(nfmt(h.downloads))}</span>${cats.map(c => `<span class="chip">${esc(CAT_LABEL.get(c))}</span>`).join('')}</div>${actionHtml(id, kind)}</div>`;
  $('.ccTitle', el).textContent = h.title == null ? '' : String(h.title);
  $('.ccTitle', el).setAttribute('data-noi18n', '');
  $('.ccAuthor', el).textContent = h.author == null ? '' : String(h.author);
  $('.ccAuthor', el).setAttribute('data-noi18n', '');
  $('.ccDesc', el).textContent = h.description == null ? '' : String(h.description);
  return el;
}

function onCardClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const btn = t.closest('.cAct');
  if (btn) {
    e.stopPropagation();
    actButton(btn);
    return;
  }
  const c = t.closest('.ccard');
  if (c && c.dataset.pid) {
    e.stopPropagation();
    openProj(c.dataset.pid, c.dataset.pid);
  }
}

/* A card's or the project header's action button was pressed. */
function actButton(btn) {
  if (btn.disabled) return;
  const id = btn.dataset.pid;
  const kind = btn.dataset.kind || cat.kind;
  if (btn.dataset.act === 'pack') {
    hooks.call('installPack', id, null);
  } else if (btn.dataset.act === 'install') {
    const t = target();
    if (t) install(btn, t.id, id, kind);
  } else if (btn.dataset.act === 'ask') {
    askInstance(id, kind);
  }
}

/* "Встановити…" without a target: which instance? */
function askInstance(projectId, kind) {
  const list = INST.filter(i => fits(kind, i));
  if (!list.length) {
    toast('Немає підходящої збірки', kind === 'resourcepack' ? 'Спершу створи збірку' : 'Створи збірку з лоадером', '!');
    return;
  }
  const box = modal(`<h2>У яку збірку?</h2><div class="catPick">${list.map((i, n) =>
    `<button type="button" class="catPickRow" data-n="${n}">${iconHtml(i)}<span class="cpTxt"><b data-noi18n></b><small>${esc(instLine(i))}</small></span></button>`).join('')}</div>` +
    '<div class="mBtns"><button type="button" class="btn" data-x>Скасувати</button></div>');
  $$('.catPickRow', box).forEach(b => {
    $('b', b).textContent = list[Number(b.dataset.n)].name;
    b.addEventListener('click', () => {
      closeModal();
      install(null, list[Number(b.dataset.n)].id, projectId, kind);
    });
  });
}

/* ---------- Installing ---------- */

bridge.listen('mod-progress', p => {
  if (!installing || installing === true || !p) return;
  const total = Number(p.total) || 0;
  if (total > 0) installing.textContent = Math.floor((Number(p.done) || 0) * 100 / total) + '%';
});

/* Installs a project (with what it needs) into an instance, one install at a time. btn: the button that
   shows the progress, or null. Resolves true on success. */
export async function install(btn, instId, projectId, kind) {
  if (installing) {
    toast('Зачекай', 'Ще встановлюється попереднє', 'i');
    return false;
  }
  installing = btn || true;
  if (btn) {
    btn.disabled = true;
    btn.textContent = '…';
  }
  let res;
  try {
    res = await invoke('mr_install', { instance: instId, project: projectId, kind });
  } catch (e) {
    installing = null;
    if (btn) {
      btn.disabled = false;
      btn.textContent = 'Встановити';
    }
    toast('Не вдалося встановити', errText(e), '!');
    return false;
  }
  installing = null;
  if (btn) {
    btn.textContent = '✓ Встановлено';
    btn.classList.remove('pri', 'glass');
    btn.classList.add('done');
    btn.disabled = true;
  }
  if (instId === cat.inst) cat.installed.add(projectId);
  const inst = instOf(instId);
  const titles = res && Array.isArray(res.titles) ? res.titles.map(String) : [];
  const more = titles.length > 4 ? ' і ще ' + (titles.length - 4) : '';
  toast(`Встановлено в «${inst ? inst.name : instId}»`, [asIs(titles.slice(0, 4).join(', ')), more], '⇣');
  if (res && res.needs_iris === true) askIris(instId);
  hooks.call('refreshContent', instId);
  return true;
}

/* Shaders need Iris (Oculus on Forge): offer to install it. */
export function askIris(instId) {
  const inst = instOf(instId);
  const mod = inst && inst.loader === 'forge' ? OCULUS : IRIS;
  const box = modal(`<h2>Потрібен ${mod.name}</h2><p>Без мода ${mod.name} шейдери не запрацюють. Поставити ${mod.name} у цю збірку?</p>` +
    `<div class="mBtns"><button type="button" class="btn" data-x>Ні</button><button type="button" class="btn pri" id="irisYes">Поставити ${mod.name}</button></div>`);
  $('#irisYes', box).addEventListener('click', () => {
    closeModal();
    install(null, instId, mod.id, 'mod');
  });
}

/* ---------- Project page ---------- */

function closeProj() {
  proj = null;
  projFrom = null;
  projSeq++;
  const p = $('#catProj');
  if (!p) return;
  p.hidden = true;
  p.replaceChildren();
  $('#catList').hidden = false;
}

/* Back from a project page to the list, the keyboard on the title of the card it was opened from (the search
   field when that card is gone, or the page was opened from elsewhere). */
function backToList() {
  const from = projFrom;
  closeProj();
  const c = from == null ? null : $$('#catGrid .ccard').find(x => x.dataset.pid === from);
  const to = (c && $('.ccTitle', c)) || $('#catQ');
  if (to && focusLost()) to.focus();
}

/* The keyboard goes with the player into a project page: onto its box while it loads, then onto
   "← До каталогу", the first of its controls. Where the player has already put it elsewhere, it stays. */
function focusProj(el, loaded) {
  const at = document.activeElement;
  if (at !== el && !focusLost()) return;
  if (!loaded) {
    el.tabIndex = -1;
    el.focus({ preventScroll: true });
    return;
  }
  const back = $('[data-back]', el);
  if (back) back.focus({ preventScroll: true });
}

/* Opens a project's page (from a card, given as from, or from elsewhere through the hook). */
export async function openProj(id, from = null) {
  if (!catReady) {
    go('catalog');
    if (!catReady) renderCatalog();
  } else if (cur !== 'catalog') {
    go('catalog');
  }
  const my = ++projSeq;
  proj = { id: String(id), kind: cat.kind, title: '' };
  projFrom = from == null ? null : String(from);
  $('#catList').hidden = true;
  const el = $('#catProj');
  el.hidden = false;
  el.innerHTML = spinner('Відкриваємо сторінку…');
  const pageEl = $('#page-catalog');
  if (pageEl) pageEl.scrollTop = 0;
  focusProj(el, false);
  let p;
  try {
    p = await invoke('mr_project', { id: String(id) });
  } catch (e) {
    if (my !== projSeq) return;
    el.innerHTML = '<div class="pjBar"><button type="button" class="btn glass" data-back>← До каталогу</button></div><div class="catEmpty err"></div>';
    $('.catEmpty', el).textContent = errText(e);
    focusProj(el, true);
    return;
  }
  if (my !== projSeq) return;
  if (!p || typeof p !== 'object') p = {};
  const kind = KINDS.includes(p.project_type) ? p.project_type : cat.kind;
  const pid = String(p.id || id);
  proj = { id: pid, kind, title: p.title == null ? '' : String(p.title) };
  const slug = String(p.slug || pid);
  const site = `${MODRINTH_SITE}/${encodeURIComponent(kind)}/${encodeURIComponent(slug)}`;
  const loaders = Array.isArray(p.loaders) ? ['vanilla', 'fabric', 'quilt', 'neoforge', 'forge'].filter(l => p.loaders.includes(l)).map(loaderName) : [];
  const gv = Array.isArray(p.game_versions) ? p.game_versions.map(String) : [];
  const gvText = gv.length ? (gv.length > 1 ? gv[0] + ' – ' + gv[gv.length - 1] : gv[0]) : '';
  const gallery = Array.isArray(p.gallery) ? p.gallery.filter(g => g && okUrl(g.url)) : [];
  const pics = gallery.filter(g => g.featured === true).concat(gallery.filter(g => g.featured !== true));
  el.innerHTML =
    `<div class="pjBar"><button type="button" class="btn glass" data-back>← До каталогу</button><span class="ccSp"></span><button type="button" class="btn glass" data-site="${esc(site)}">Відкрити на Modrinth ↗</button></div>` +
    `<div class="pjHead gl">${picHtml(p.icon_url, 'pjIco')}<div class="pjTxt"><h2 class="pjTitle" data-noi18n></h2><p class="pjDesc" data-noi18n></p>` +
    `<div class="pjMeta"><span>⇣ ${esc(nfmt(p.downloads))}</span><span>♥ ${esc(nfmt(p.followers))}</span>` +
    `${loaders.length ? `<span class="chip">${esc(loaders.join(', '))}</span>` : ''}${gvText ? `<span class="chip" data-noi18n>${esc(gvText)}</span>` : ''}</div></div>` +
    `<div class="pjAct">${actionHtml(pid, kind)}</div></div>` +
    (pics.length ? `<div class="pjGal">${pics.map((g, n) => `<figure data-n="${n}"><img loading="lazy" alt="" data-broken="figure" src="${esc(String(g.url).trim())}"><figcaption data-noi18n></figcaption></figure>`).join('')}</div>` : '') +
    (kind !== 'modpack' ? '<div class="pjHave gl" id="pjHave" hidden></div>' : '') +
    '<div class="pjBody gl" id="pjBody"></div>';
  $('.pjTitle', el).textContent = proj.title;
  $('.pjDesc', el).textContent = p.description == null ? '' : String(p.description);
  $$('.pjGal figure', el).forEach(f => {
    const g = pics[Number(f.dataset.n)];
    $('figcaption', f).textContent = g.title == null ? '' : String(g.title);
  });
  const body = typeof p.body === 'string' && p.body.trim() ? md(p.body) : '';
  /* The author's text sits in .pbody, which the language switcher leaves as written; the page's own line
     for a project without one does not. */
  if (body) $('#pjBody', el).innerHTML = `<div class="pbody">${body}</div>`;
  else $('#pjBody', el).textContent = 'Автор не додав опису.';
  focusProj(el, true);
  if (kind !== 'modpack') projHave(pid, kind, my);
}

function onProjClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (t.closest('[data-back]')) {
    e.stopPropagation();
    backToList();
    return;
  }
  const site = t.closest('[data-site]');
  if (site) {
    bridge.open(site.dataset.site).catch(() => {});
    return;
  }
  const btn = t.closest('.cAct');
  if (btn) {
    e.stopPropagation();
    actButton(btn);
  }
}

/* "У твоїх збірках": the instances (that fit the kind) holding the project, asked one after another. */
async function projHave(pid, kind, my) {
  const found = [];
  for (const i of INST.filter(x => fits(kind, x))) {
    let rows;
    try {
      rows = await invoke('content_list', { instance: i.id, kind });
    } catch (e) {
      continue;
    }
    if (my !== projSeq) return;
    const row = Array.isArray(rows) ? rows.find(r => r && r.project_id === pid) : null;
    if (row) found.push([i, row]);
  }
  if (my !== projSeq) return;
  const box = $('#pjHave');
  if (!box) return;
  if (!found.length) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  box.hidden = false;
  box.innerHTML = '<h3>У твоїх збірках</h3>' + found.map(([i, row], n) =>
    `<div class="pjHv" data-n="${n}">${iconHtml(i)}<div class="pjHvTxt"><b data-noi18n></b><small data-noi18n></small></div>` +
    '<button type="button" class="btn danger-t" data-rm>Видалити зі збірки</button></div>').join('');
  $$('.pjHv', box).forEach(r => {
    const [i, row] = found[Number(r.dataset.n)];
    $('b', r).textContent = i.name;
    $('small', r).textContent = String(row.version || row.file || '') + (row.enabled === false ? ' • вимкнено' : '');
    $('[data-rm]', r).addEventListener('click', () => removeFrom(i, row, pid, kind));
  });
}

function removeFrom(inst, row, pid, kind) {
  const title = proj ? proj.title : '';
  const box = modal(`<h2>Видалити «${esc(title)}» з «${esc(inst.name)}»?</h2><p>Файл зникне лише з цієї збірки. Поставити знову можна тут же, у каталозі.</p>` +
    '<div class="mBtns"><button type="button" class="btn" data-x>Скасувати</button><button type="button" class="btn danger" id="pjRmYes">Видалити</button></div>');
  $('#pjRmYes', box).addEventListener('click', async () => {
    closeModal();
    const my = projSeq;
    try {
      await invoke('content_remove', { instance: inst.id, kind, file: row.file });
      toast(`Видалено з «${inst.name}»`, asIs(title));
      if (inst.id === cat.inst) {
        cat.installed.delete(pid);
        redrawActions(pid, kind);
      }
      hooks.call('refreshContent', inst.id);
    } catch (e) {
      toast('Не вдалося видалити', errText(e), '!');
    }
    if (my === projSeq && proj && proj.id === pid) projHave(pid, kind, my);
  });
}

/* The action buttons of one project (project header and its card) again, after the installed set changed. */
function redrawActions(pid, kind) {
  $$('.cAct').forEach(b => {
    if (b.dataset.pid !== pid) return;
    const tmp = document.createElement('div');
    tmp.innerHTML = actionHtml(pid, b.closest('.ccard') ? cat.kind : kind);
    if (tmp.firstElementChild) b.replaceWith(tmp.firstElementChild);
    else b.remove();
  });
}

hooks.register('renderCatalog', renderCatalog);
hooks.register('catInstOpts', catInstOpts);
hooks.register('catNote', catNote);
hooks.register('catalogFor', catalogFor);
hooks.register('fits', fits);
hooks.register('install', install);
hooks.register('md', md);
hooks.register('openProj', openProj);
Object.assign(TEST_API, { setInstances, cat, md, nfmt, fits, catalogFor, catSearch, openProj, install, askIris, catInstOpts, catNote });
