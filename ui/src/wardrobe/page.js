/* The wardrobe page: the stage with the live figure, the closet of skin cards, wearing, and the editor
   window. The main script calls open(ctx) every time the page is shown; ctx carries the helpers shared
   with the page ($, $$, toast, esc, ico, bridge, knob, page), the frame's dialog rule (dialogShown,
   dialogClosed: the editor keeps the keyboard as the page's dialogs do) and the account functions
   (activeAcc, accountSheet, heads, skinWorn). */
import { POSES, TH_VER, accentHex, dataOf, dropData, faceTo, loadImage, setBridge, thStore, thumb, viewerScript, wdData, wdHash, wdPut, wdViewer } from './figures.js';

/* Default characters and the model each is shown in. */
export const WD_DEF = {
  steve: 'classic', alex: 'slim', ari: 'classic', efe: 'slim', kai: 'classic',
  makena: 'slim', noor: 'slim', sunny: 'classic', zuri: 'classic'
};
export const WD_MODES = [['idle', 'Стоїть'], ['run', 'Біг'], ['sit', 'Сидить'], ['dance', 'Танцює']];
const MODE_KEY = 'dv-wd-mode';
const LAST_KEY = 'dv-wd-last';
const ELY_SITE = 'https://ely.by';

const lsGet = key => {
  try { return window.localStorage.getItem(key); } catch (e) { return null; }
};
const lsSet = (key, value) => {
  try { window.localStorage.setItem(key, value); } catch (e) { /* ignored */ }
};
const errText = e => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
const arr = v => (Array.isArray(v) ? v : []);
/* "1 скін", "2 скіни", "5 скінів" (the language switcher gives the English). */
const ukPlural = new Intl.PluralRules('uk-UA');
const skinCount = n => `${n} ${{ one: 'скін', few: 'скіни' }[ukPlural.select(n)] || 'скінів'}`;
const isOwn = card => !!card && (card.source === 'file' || card.source === 'nick');
const KINDS = ['microsoft', 'elyby', 'offline'];

let ctx = null;
const st = {
  sel: null, defaults: [], mine: [], active: {}, prof: null, cape: null, curHash: '', viewer: null,
  mode: 'idle', greet: 0, shownPath: null, shownModel: null, ed: null, acc: undefined, profJob: null,
  hashes: new Map(), built: false, edView: null, edSeq: 0, root: null
};

const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
const ico = (name, size) => (ctx && ctx.ico ? ctx.ico(name, size) : '');
const toast = (...a) => ctx && ctx.toast && ctx.toast(...a);
/* A skin's name in a toast: a part the language switcher keeps as written (the frame's asIs shape). */
const asIs = text => ({ asIs: text == null ? '' : String(text) });
const invoke = (cmd, args) => ctx.bridge.invoke(cmd, args);
const acc = () => {
  try { return (ctx && ctx.activeAcc && ctx.activeAcc()) || null; } catch (e) { return null; }
};
/* The active account's kind; an unknown kind counts as offline, no account as "none". */
const kindNow = () => {
  const a = acc();
  if (!a) return 'none';
  return KINDS.includes(a.kind) ? a.kind : 'offline';
};
const pageNow = () => (ctx && ctx.page ? ctx.page() : null);
const shellDialogOpen = () => {
  const veil = document.getElementById('veil');
  return !!veil && veil.classList.contains('on');
};
const set = (el, text) => {
  if (el) el.textContent = text == null ? '' : String(text);
};
function h(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text != null) el.textContent = String(text);
  return el;
}

/* ---------- Lists ---------- */

function profCapes() {
  return arr(st.prof && st.prof.capes).filter(c => c && c.path);
}
function currentCard() {
  const p = st.prof;
  if (!p || !p.skin || !p.skin.path) return null;
  const a = acc();
  const activeCape = arr(p.capes).find(c => c && c.active);
  return {
    id: '__current', name: p.name || (a && a.name) || 'Мій скін', model: p.skin.model === 'slim' ? 'slim' : 'classic',
    path: p.skin.path, source: 'profile', cape: activeCape ? activeCape.id : null, hash: st.curHash, worn: true
  };
}
export function wdSaved() {
  const current = currentCard();
  const a = acc();
  const off = kindNow() === 'offline' && a ? st.active[a.name] : null;
  const mine = st.mine.map(s => {
    const hash = st.hashes.get(s.path) || '';
    const worn = (!!off && s.id === off) || (!!current && !!st.curHash && hash === st.curHash);
    return Object.assign({}, s, { model: s.model === 'slim' ? 'slim' : 'classic', hash, worn });
  });
  const twin = !!current && !!st.curHash && mine.some(s => s.hash === st.curHash);
  const list = current && !twin ? [current].concat(mine) : mine;
  return list.filter(c => c.worn).concat(list.filter(c => !c.worn));
}
function keptDefaults() {
  return st.defaults.filter(d => {
    const ch = String(d.id || '').split('-').pop();
    return (d.model === 'slim' ? 'slim' : 'classic') === (WD_DEF[ch] || 'classic');
  }).map(d => Object.assign({}, d, { source: 'default', cape: null, worn: false }));
}
export function wdAll() {
  return wdSaved().concat(keptDefaults());
}
/* The picture of the cape a card wears on the figure, or null. */
function capeOf(card) {
  if (!card) return null;
  if (kindNow() === 'elyby') return card.id === '__current' ? st.cape : null;
  if (card.cape == null) return null;
  const c = profCapes().find(x => x.id === card.cape);
  return c ? c.path : null;
}

/* ---------- Loading ---------- */

function profile() {
  if (!st.profJob) {
    const kind = kindNow();
    st.profJob = invoke('profile_wardrobe')
      .then(p => (p && typeof p === 'object' ? p : { kind }), e => ({ kind, error: errText(e) }))
      .then(p => {
        /* The profile's skin file is downloaded afresh by every request. */
        if (p.skin && p.skin.path) dropData(p.skin.path);
        st.prof = p;
        const c = arr(p.capes).find(x => x && x.active && x.path);
        st.cape = c ? c.path : null;
        return p;
      })
      .finally(() => { st.profJob = null; });
  }
  return st.profJob;
}
export async function wdLoad(full) {
  try {
    const r = await invoke('skins_list');
    if (r && typeof r === 'object') {
      st.defaults = arr(r.defaults);
      st.mine = arr(r.mine);
      st.active = r.active && typeof r.active === 'object' ? r.active : {};
    }
  } catch (e) { /* the old lists stay */ }
  if (full) await profile();
  await fingerprints(full);
}
async function fingerprints(full) {
  const jobs = st.mine.map(s => dataOf(s.path).then(d => {
    if (d) st.hashes.set(s.path, wdHash(d));
    else st.hashes.delete(s.path);
  }));
  if (full) {
    const p = st.prof || {};
    jobs.push(p.skin && p.skin.path ? dataOf(p.skin.path).then(d => { st.curHash = d ? wdHash(d) : ''; }) : Promise.resolve().then(() => { st.curHash = ''; }));
    profCapes().forEach(c => jobs.push(dataOf(c.path)));
  }
  await Promise.all(jobs);
}

/* ---------- Building ---------- */

function build() {
  const root = $('#page-wardrobe');
  st.root = root;
  const m = lsGet(MODE_KEY);
  st.mode = WD_MODES.some(x => x[0] === m) ? m : 'idle';
  root.innerHTML = `<div class="wd">
  <section class="wdStage" role="region" aria-label="Модель гравця">
    <div class="wdModes" role="group" aria-label="Анімація">${WD_MODES.map(([id, label]) =>
      `<button type="button" class="wdMode" data-mode="${id}" aria-pressed="false" title="${label}"><span class="wdMl">${label}</span></button>`).join('')}</div>
    <div class="wdFig">
      <div class="wdGlow" aria-hidden="true"></div>
      <div class="wdRing" aria-hidden="true"></div>
      <div class="wdPed" aria-hidden="true"></div>
      <div class="wdBox"><canvas class="wdCanvas" aria-label="3D-модель: тягни, щоб обертати"></canvas></div>
    </div>
    <div class="wdCap">
      <div class="wdName" data-noi18n>—</div>
      <div class="wdMeta"></div>
      <div class="wdTip">Тягни, щоб обертати</div>
    </div>
    <div class="wdActs"></div>
  </section>
  <section class="wdCloset">
    <div class="wdHead"><h2>Шафа</h2><span class="wdCount"></span><span class="wdSp"></span>
      <button type="button" class="wdNickBtn">Скопіювати скін гравця</button></div>
    <div class="wdGrid" role="listbox" aria-label="Шафа"></div>
  </section>
  <div class="wdDrop" aria-hidden="true"><div class="wdDropIn"><b>Відпусти, щоб додати скін</b><span>PNG 64×64</span></div></div>
</div>`;
  const back = h('div', 'wdEdBack');
  back.id = 'wdEdBack';
  back.innerHTML = '<div class="wdEd" role="dialog" aria-modal="true"></div>';
  document.body.appendChild(back);
  back.addEventListener('click', e => {
    if (e.target === back) closeEditor();
  });

  const box = $('.wdBox', root);
  st.viewer = wdViewer($('.wdCanvas', root), box, {
    pose: () => (st.mode === 'idle' && st.greet > 0 ? 'wave' : st.mode),
    onFrame: dt => { if (st.greet > 0) st.greet = Math.max(0, st.greet - dt); }
  });
  markMode();

  setInterval(wdTick, 600);
  document.addEventListener('visibilitychange', wdTick);
  $$('.wdMode', root).forEach(b => b.addEventListener('click', () => {
    st.mode = b.dataset.mode;
    st.greet = 0;
    lsSet(MODE_KEY, st.mode);
    markMode();
  }));
  $('.wdNickBtn', root).addEventListener('click', () => wdEditor({ nick: true }));
  const grid = $('.wdGrid', root);
  grid.addEventListener('click', onGridClick);
  grid.addEventListener('keydown', e => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('.wdCard, .wdAdd')) {
      e.preventDefault();
      e.target.click();
    }
  });
  document.addEventListener('keydown', onKey);
  ctx.bridge.listen('dv-drag-enter', () => {
    if (pageNow() === 'wardrobe') $('.wdDrop', st.root).classList.add('on');
  });
  ctx.bridge.listen('dv-drag-leave', () => $('.wdDrop', st.root).classList.remove('on'));
  ctx.bridge.listen('dv-drag-drop', onDrop);
  st.built = true;
}
function markMode() {
  $$('.wdMode', st.root).forEach(b => {
    const on = b.dataset.mode === st.mode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
}

/* Puts the last shown skin on the stage before anything else loads. */
function quickStart() {
  let last = null;
  try { last = JSON.parse(lsGet(LAST_KEY) || 'null'); } catch (e) { last = null; }
  if (!last || typeof last !== 'object' || typeof last.path !== 'string' || !last.path) return;
  const model = last.model === 'slim' ? 'slim' : 'classic';
  wdPut(st.viewer, { path: last.path }, model, typeof last.cape === 'string' ? last.cape : null).then(ok => {
    if (!ok) return;
    st.shownPath = last.path;
    st.shownModel = model;
    st.greet = 1.6;
    faceTo(st.viewer.rot, false);
    const name = $('.wdName', st.root);
    if (name.textContent === '—' && typeof last.name === 'string') set(name, last.name);
  });
}

/* ---------- Opening ---------- */

let opening = null;
export async function open(c) {
  ctx = c;
  setBridge(c.bridge);
  if (!window.skinview3d) await viewerScript();
  if (!st.built) {
    build();
    quickStart();
  }
  wdTick();
  const mine = (opening = {});
  await wdLoad(true);
  if (opening !== mine) return;
  wdRender();
  const all = wdAll();
  if (!st.sel || !all.some(x => x.id === st.sel)) selectFirst();
  else wdSelect(st.sel, true);
}
function selectFirst() {
  const saved = wdSaved();
  const first = saved[0] || keptDefaults()[0];
  wdSelect(first ? first.id : null, true);
}

/* ---------- The closet ---------- */

export function wdRender() {
  const root = st.root;
  const saved = wdSaved();
  const defs = keptDefaults();
  set($('.wdCount', root), skinCount(saved.length + defs.length));
  const grid = $('.wdGrid', root);
  grid.replaceChildren();
  const sec = (title, n) => {
    const el = h('div', 'wdSec');
    el.append(h('span', '', title), h('span', 'wdSecN', String(n)));
    grid.appendChild(el);
  };
  sec('Збережені скіни', saved.length);
  const add = h('div', 'wdAdd');
  add.setAttribute('role', 'option');
  add.setAttribute('aria-selected', 'false');
  add.tabIndex = 0;
  add.innerHTML = '<div class="wdAddPlus" aria-hidden="true">+</div><b>Додати скін</b><small>Клік або перетягни .png</small>';
  grid.appendChild(add);
  saved.forEach(card => grid.appendChild(cardEl(card)));
  sec('Стандартні скіни', defs.length);
  defs.forEach(card => grid.appendChild(cardEl(card)));
}
function cardEl(card) {
  const el = h('div', 'wdCard');
  el.dataset.id = card.id;
  el.tabIndex = 0;
  el.setAttribute('role', 'option');
  el.setAttribute('aria-selected', st.sel === card.id ? 'true' : 'false');
  if (st.sel === card.id) el.classList.add('sel');
  const pic = h('div', 'wdPic');
  pic.innerHTML = '<i class="wdHalo" aria-hidden="true"></i>';
  el.appendChild(pic);
  const name = h('div', 'wdCn', card.name);
  name.setAttribute('data-noi18n', '');
  el.appendChild(name);
  const tags = h('div', 'wdTags');
  tags.appendChild(h('span', 'wdTag', card.model === 'slim' ? 'slim' : 'classic'));
  if (capeOf(card)) {
    const t = h('span', 'wdTag wdCapeTag');
    t.innerHTML = '<svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M6 3h12l2 18-8-3-8 3z"/></svg>';
    t.appendChild(document.createTextNode('плащ'));
    tags.appendChild(t);
  }
  el.appendChild(tags);
  if (card.worn) {
    const w = h('span', 'wdWorn');
    w.title = 'На тобі';
    w.innerHTML = ico('check', 14);
    el.appendChild(w);
  }
  if (isOwn(card)) {
    const tools = h('div', 'wdTools');
    const ed = h('button', 'wdTool wdEdit');
    ed.type = 'button';
    ed.title = 'Редагувати';
    ed.setAttribute('aria-label', `Редагувати ${card.name}`);
    ed.innerHTML = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M4 20h4L19 9l-4-4L4 16z"/></svg>';
    const del = h('button', 'wdTool wdDel');
    del.type = 'button';
    del.title = 'Видалити';
    del.setAttribute('aria-label', `Видалити ${card.name}`);
    del.innerHTML = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/></svg>';
    tools.append(ed, del);
    el.appendChild(tools);
  }
  thumb(card.path, card.model).then(url => {
    if (!url || !el.isConnected && !el.parentNode) return;
    const img = new Image();
    img.alt = '';
    img.className = 'wdStatue';
    img.onload = () => pic.classList.add('ready');
    img.src = url;
    pic.appendChild(img);
  });
  return el;
}
function onGridClick(e) {
  const t = e.target;
  if (t.closest('.wdAsk')) return;
  if (t.closest('.wdAdd')) {
    wdEditor({});
    return;
  }
  const el = t.closest('.wdCard');
  if (!el) return;
  const card = wdAll().find(c => c.id === el.dataset.id);
  if (!card) return;
  if (t.closest('.wdEdit')) {
    wdSelect(card.id, true);
    wdEditor({ card });
  } else if (t.closest('.wdDel')) {
    askDelete(el, card);
  } else {
    wdSelect(card.id, false);
  }
}

/* The question that covers a card before it is deleted. */
function askDelete(el, card) {
  if ($('.wdAsk', el)) return;
  const ask = h('div', 'wdAsk');
  ask.appendChild(h('div', 'wdAskQ', `Видалити «${card.name}»?`));
  const row = h('div', 'wdAskBtns');
  const no = h('button', 'wdBtn', 'Ні');
  no.type = 'button';
  const yes = h('button', 'wdBtn danger', 'Видалити');
  yes.type = 'button';
  row.append(no, yes);
  ask.appendChild(row);
  el.appendChild(ask);
  requestAnimationFrame(() => ask.classList.add('on'));
  no.addEventListener('click', () => {
    ask.classList.remove('on');
    setTimeout(() => ask.remove(), 250);
  });
  yes.addEventListener('click', async () => {
    yes.disabled = true;
    el.classList.add('gone');
    try {
      await invoke('skin_remove', { id: card.id });
      toast('Скін видалено', asIs(card.name));
    } catch (err) {
      toast('Не вдалося', errText(err), '!');
    }
    await afterRemove(card.id);
  });
}
async function afterRemove(id) {
  await wdLoad(false);
  if (st.sel === id) st.sel = null;
  wdRender();
  if (!st.sel) selectFirst();
  else wdSelect(st.sel, true);
}

/* ---------- Keys ---------- */

function inText(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file'].includes((el.type || '').toLowerCase());
}
/* The arrow keys walk the cards while no dialog is open. Escape and Tab in the editor are the frame's (the
   editor is shown through ctx.dialogShown). */
function onKey(e) {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  if (pageNow() !== 'wardrobe' || shellDialogOpen() || st.ed || inText(document.activeElement)) return;
  const all = wdAll();
  if (!all.length) return;
  const at = all.findIndex(c => c.id === st.sel);
  let next;
  if (at < 0) next = 0;
  else next = Math.max(0, Math.min(all.length - 1, at + (e.key === 'ArrowRight' ? 1 : -1)));
  e.preventDefault();
  if (all[next].id !== st.sel) wdSelect(all[next].id, false);
}

/* ---------- Selecting and the action row ---------- */

export function wdSelect(id, quiet) {
  const root = st.root;
  const card = id == null ? null : wdAll().find(c => c.id === id);
  if (!card) {
    st.sel = null;
    $$('.wdCard', root).forEach(el => { el.classList.remove('sel'); el.setAttribute('aria-selected', 'false'); });
    set($('.wdName', root), '—');
    set($('.wdMeta', root), '');
    $('.wdActs', root).replaceChildren();
    return;
  }
  st.sel = card.id;
  let el = null;
  $$('.wdCard', root).forEach(x => {
    const on = x.dataset.id === card.id;
    x.classList.toggle('sel', on);
    x.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) el = x;
  });
  if (!quiet && el && el.scrollIntoView) el.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  const cape = capeOf(card);
  const pictureChanged = st.shownPath !== card.path;
  if (pictureChanged || st.shownModel !== card.model) {
    const fig = $('.wdFig', root);
    fig.classList.remove('switch');
    void fig.offsetWidth;
    fig.classList.add('switch');
    faceTo(st.viewer.rot, false);
  }
  st.viewer.rot.back = false;
  wdPut(st.viewer, { path: card.path }, card.model, cape);
  st.shownPath = card.path;
  st.shownModel = card.model;
  lsSet(LAST_KEY, JSON.stringify({ path: card.path, model: card.model, cape: cape || null, name: card.name }));
  if (pictureChanged) st.greet = 1.6;
  set($('.wdName', root), card.name);
  set($('.wdMeta', root), (card.worn ? 'На тобі · ' : '') + (card.model === 'slim' ? 'Slim' : 'Classic') + (cape ? ' · з плащем' : ''));
  wdActions(card);
}

export function wdActions(card) {
  const row = $('.wdActs', st.root);
  row.replaceChildren();
  const main = h('button', 'wdBtn primary wdMain');
  main.type = 'button';
  const kind = kindNow();
  if (card.worn) {
    main.innerHTML = ico('check', 16);
    main.appendChild(document.createTextNode('На тобі'));
    main.disabled = true;
  } else if (kind === 'none') {
    main.textContent = 'Увійти, щоб вдягнути';
    main.addEventListener('click', () => ctx.accountSheet && ctx.accountSheet());
  } else if (kind === 'elyby') {
    main.textContent = 'Вдягнути на ely.by';
    main.addEventListener('click', () => {
      toast('Скін і плащ Ely.by змінюються на сайті', 'Збережи PNG у редагуванні й завантаж його на ely.by', 'i');
      ctx.bridge.open(ELY_SITE).catch(e => toast('Не вдалося', errText(e), '!'));
    });
  } else {
    if (kind === 'microsoft' && !(st.prof && st.prof.writes === true)) {
      main.innerHTML = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true" class="wdLock"><rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>';
      main.title = 'У цій тестовій збірці зміна на акаунті ще вимкнена — поки можна лише приміряти';
      main.classList.add('locked');
    }
    main.appendChild(document.createTextNode('Вдягнути'));
    main.addEventListener('click', () => wdWear(card, main));
  }
  const edit = h('button', 'wdBtn wdEditBtn', 'Редагувати');
  edit.type = 'button';
  edit.addEventListener('click', () => wdEditor({ card }));
  row.append(main, edit);
}

/* ---------- Wearing ---------- */

/* A wear is one piece of work on the account active at the click: the skin and its cape go to that account
   (the core refuses either once another account is active), the worn picture is kept for that account's
   head, and the page is reloaded only while that account is still the one shown. */
export async function wdWear(card, btn) {
  if (btn) btn.disabled = true;
  const who = acc();
  const account = who ? who.id : null;
  const cur = currentCard();
  const was = cur && cur.cape != null ? cur.cape : null;
  let how;
  try {
    how = await invoke('skin_apply', { path: card.path, model: card.model, id: card.id, account });
  } catch (e) {
    toast('Не вдалося вдягнути', errText(e), '!');
    if (btn) btn.disabled = false;
    return;
  }
  const licensed = how === 'licensed';
  let capeError = null;
  if (licensed) {
    const want = card.cape != null ? card.cape : null;
    if (want !== was) {
      try {
        await invoke('cape_set', { id: want, account });
      } catch (e) {
        capeError = errText(e);
      }
    }
  }
  if (capeError != null) toast('Скін вдягнуто, плащ не змінено', capeError, '!');
  else toast('Скін вдягнуто', licensed ? 'Його вже бачать на всіх серверах' : 'Офлайн-акаунт: на Dalvo Group інші бачать скін через /skin');
  const data = licensed ? wdData.get(card.path) : null;
  if (who && data && ctx.skinWorn) ctx.skinWorn(who.name, data);
  const now = acc();
  if ((now ? now.id : null) !== account) {
    /* Another account is active: the watch draws the page for it. */
    if (licensed && ctx.heads) ctx.heads();
    return;
  }
  let pick = card.id;
  if (licensed) {
    await wdLoad(true);
    const saved = wdSaved();
    const worn = saved.find(c => c.worn && c.id !== '__current');
    pick = worn ? worn.id : '__current';
    if (ctx.heads) ctx.heads();
  } else {
    await wdLoad(false);
  }
  wdRender();
  wdSelect(pick, true);
}

/* ---------- The editor window ---------- */

let mystery = null;
/* The skin worn while the editor has no picture: a dark figure with a grey question mark. */
export function mysterySkin() {
  if (mystery) return mystery;
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = 64;
  const g = c.getContext('2d');
  g.fillStyle = '#0c0d0f';
  [[8, 0, 16, 8], [0, 8, 32, 8], [20, 16, 16, 4], [16, 20, 24, 12], [44, 16, 8, 4], [40, 20, 16, 12], [4, 16, 8, 4],
    [0, 20, 16, 12], [20, 48, 8, 4], [16, 52, 16, 12], [36, 48, 8, 4], [32, 52, 16, 12]].forEach(r => g.fillRect(...r));
  g.fillStyle = '#16181b';
  g.fillRect(8, 8, 8, 8);
  g.fillRect(20, 20, 8, 12);
  g.fillStyle = '#8f949a';
  ['..####..', '.##..##.', '.....##.', '....##..', '...##...', '...##...', '........', '...##...'].forEach((row, y) => {
    for (let x = 0; x < 8; x++) if (row[x] === '#') g.fillRect(20 + x, 22 + y, 1, 1);
  });
  mystery = c;
  return c;
}

/* Slim when the picture is 64 tall and the back columns of a 3-pixel right arm are fully clear. */
export async function wdGuessSlim(data) {
  let img;
  try { img = await loadImage(data); } catch (e) { return false; }
  if (img.naturalHeight !== 64) return false;
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, 0, 0);
  const px = g.getImageData(54, 20, 2, 12).data;
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) return false;
  return true;
}

function edView() {
  if (!st.edView) {
    const canvas = document.createElement('canvas');
    canvas.className = 'wdEdCanvas';
    canvas.setAttribute('aria-label', 'Попередній перегляд');
    st.edView = wdViewer(canvas, null, { pose: () => 'idle' });
    st.edView.paused = true;
  }
  return st.edView;
}

export async function wdEditor(opts = {}) {
  const seq = ++st.edSeq;
  let card = opts.card || null;
  if (card && !isOwn(card)) {
    let hash = card.id === '__current' ? st.curHash : '';
    if (!hash) {
      const d = await dataOf(card.path);
      hash = d ? wdHash(d) : '';
    }
    const twin = hash && st.mine.find(s => st.hashes.get(s.path) === hash);
    if (twin) card = wdSaved().find(c => c.id === twin.id) || Object.assign({}, twin, { hash, worn: false });
  }
  const own = isOwn(card);
  const ed = {
    own, card, source: own ? card.source : opts.source || (card ? 'file' : 'nick'),
    model: card ? card.model : 'classic', cape: card && card.cape != null ? card.cape : null,
    draft: null, draftSource: null, data: null, name: card ? card.name : '', seq
  };
  if (card && !own) {
    try {
      const d = await invoke('skin_import_path', { path: card.path });
      if (!d || !d.path) throw 'Невідомий файл';
      ed.draft = d.path;
      ed.draftSource = 'file';
      ed.data = d.data || null;
    } catch (e) {
      if (seq === st.edSeq) toast('Не вдалося', errText(e), '!');
      return;
    }
  }
  if (seq !== st.edSeq) return;
  st.ed = ed;
  drawEditor(ed, !!card, opts);
}

function drawEditor(ed, editing, opts) {
  const back = $('#wdEdBack');
  const win = $('.wdEd', back);
  const kind = kindNow();
  const capes = profCapes();
  const writes = !!(st.prof && st.prof.writes === true);
  win.innerHTML = `<div class="wdEdHead"><b>${editing ? 'Редагувати скін' : 'Новий скін'}</b>
    <button type="button" class="wdX" aria-label="Закрити" title="Закрити">✕</button></div>
  <div class="wdEdBody">
    <div class="wdEdPrev"><div class="wdGlow" aria-hidden="true"></div><div class="wdPed" aria-hidden="true"></div>
      <div class="wdEdBox"></div><div class="wdTip">Тягни, щоб обертати</div></div>
    <div class="wdForm">
      <label class="wdLbl">Назва<input class="wdIn wdEdName" maxlength="32" placeholder="Наприклад, Мій скін"></label>
      <div class="wdLbl">Тип рук</div>
      <div class="wdArms" role="radiogroup" aria-label="Тип рук">
        <button type="button" class="wdArm" role="radio" data-model="classic"><b>Classic</b><small>4px</small></button>
        <button type="button" class="wdArm" role="radio" data-model="slim"><b>Slim</b><small>3px</small></button>
      </div>
      <div class="wdLbl">Файл скіна</div>
      <button type="button" class="wdZone"><b class="wdZ1"></b><small class="wdZ2"></small></button>
      <div class="wdOr">або нік гравця</div>
      <div class="wdNickRow"><input class="wdIn wdNick" maxlength="16" autocomplete="off" spellcheck="false" placeholder="Наприклад, Brenn">
        <button type="button" class="wdBtn wdFind">Знайти</button></div>
      <div class="wdErr" role="alert"></div>
      <div class="wdCapeRow"></div>
    </div>
  </div>
  <div class="wdEdFoot"></div>`;
  const name = $('.wdEdName', win);
  name.value = ed.name;
  const capeRow = $('.wdCapeRow', win);
  if (kind === 'microsoft' && capes.length) {
    capeRow.appendChild(h('div', 'wdLbl', 'Плащ — з акаунта Microsoft'));
    const tiles = h('div', 'wdCapes');
    tiles.setAttribute('role', 'radiogroup');
    const none = h('button', 'wdCapeT wdNoCape', 'Без плаща');
    none.type = 'button';
    none.setAttribute('role', 'radio');
    none.dataset.cape = '';
    tiles.appendChild(none);
    capes.forEach(c => {
      const t = h('button', 'wdCapeT');
      t.type = 'button';
      t.setAttribute('role', 'radio');
      t.dataset.cape = c.id;
      t.title = c.name || 'Плащ';
      const cv = document.createElement('canvas');
      cv.width = 10;
      cv.height = 16;
      t.appendChild(cv);
      dataOf(c.path).then(d => d && loadImage(d)).then(img => {
        if (!img) return;
        const g = cv.getContext('2d');
        g.imageSmoothingEnabled = false;
        g.drawImage(img, 1, 1, 10, 16, 0, 0, 10, 16);
      }).catch(() => {});
      tiles.appendChild(t);
    });
    capeRow.appendChild(tiles);
  } else if (kind === 'elyby') {
    capeRow.append(h('div', 'wdLbl', 'Плащ'), h('div', 'wdNote', 'Плащ Ely.by змінюється на сайті ely.by.'));
  }
  footer(ed, win, kind, writes);
  markEd(ed, win);
  zoneText(ed, win);

  $('.wdX', win).addEventListener('click', closeEditor);
  $$('.wdArm', win).forEach(b => b.addEventListener('click', () => {
    if (st.ed !== ed) return;
    ed.model = b.dataset.model;
    markEd(ed, win);
    preview(ed, false);
  }));
  $$('.wdCapeT', win).forEach(b => b.addEventListener('click', () => {
    if (st.ed !== ed) return;
    ed.cape = b.dataset.cape || null;
    markEd(ed, win);
    preview(ed, !!ed.cape);
  }));
  $('.wdZone', win).addEventListener('click', async () => {
    try {
      const d = await invoke('skin_pick_file');
      if (d && st.ed === ed) await wdEdDraft(d, 'file');
    } catch (e) {
      if (st.ed === ed) edErr(win, errText(e));
    }
  });
  const nick = $('.wdNick', win);
  const find = $('.wdFind', win);
  const look = async () => {
    const n = nick.value.trim();
    if (!n) {
      nick.focus();
      return;
    }
    find.disabled = true;
    find.textContent = 'Шукаю…';
    edErr(win, '');
    try {
      const d = await invoke('skin_lookup', { nick: n });
      if (st.ed === ed) await wdEdDraft(d, 'nick');
    } catch (e) {
      if (st.ed === ed) {
        edErr(win, errText(e));
        nick.classList.add('bad');
      }
    }
    find.disabled = false;
    find.textContent = 'Знайти';
  };
  find.addEventListener('click', look);
  nick.addEventListener('keydown', e => {
    nick.classList.remove('bad');
    if (e.key === 'Enter') {
      e.preventDefault();
      look();
    }
  });

  back.classList.add('on');
  if (ctx.dialogShown) ctx.dialogShown(win, closeEditor);
  const v = edView();
  v.attach($('.wdEdBox', win));
  v.rot.face = false;
  v.rot.back = false;
  v.sv.playerWrapper.rotation.y = -0.3;
  preview(ed, false);
  wdTick();
  if (opts.draft) wdEdDraft(opts.draft, opts.source || 'file');
  setTimeout(() => {
    if (st.ed !== ed) return;
    (opts.nick ? nick : name).focus();
  }, 120);
}

function footer(ed, win, kind, writes) {
  const foot = $('.wdEdFoot', win);
  foot.replaceChildren();
  if (ed.own) {
    const del = h('button', 'wdBtn danger wdEdDel', 'Видалити');
    del.type = 'button';
    del.addEventListener('click', () => askEdDelete(ed, win, kind, writes));
    foot.appendChild(del);
  }
  foot.appendChild(h('span', 'wdSp'));
  const cancel = h('button', 'wdBtn wdEdCancel', 'Скасувати');
  cancel.type = 'button';
  cancel.addEventListener('click', closeEditor);
  const save = h('button', 'wdBtn primary wdEdSave', 'Зберегти');
  save.type = 'button';
  save.addEventListener('click', () => wdEdSave(false, save));
  foot.append(cancel, save);
  if (kind === 'offline' || (kind === 'microsoft' && writes)) {
    const wear = h('button', 'wdBtn primary wdEdWear', 'Зберегти й вдягнути');
    wear.type = 'button';
    wear.addEventListener('click', () => wdEdSave(true, wear));
    foot.appendChild(wear);
  }
}
function askEdDelete(ed, win, kind, writes) {
  const foot = $('.wdEdFoot', win);
  foot.replaceChildren();
  foot.appendChild(h('span', 'wdEdQ', `Видалити «${ed.card.name}» з шафи?`));
  foot.appendChild(h('span', 'wdSp'));
  const no = h('button', 'wdBtn', 'Ні');
  no.type = 'button';
  no.addEventListener('click', () => wdEditor({ card: ed.card }));
  const yes = h('button', 'wdBtn danger wdEdYes', 'Видалити');
  yes.type = 'button';
  yes.addEventListener('click', async () => {
    yes.disabled = true;
    try {
      await invoke('skin_remove', { id: ed.card.id });
    } catch (e) {
      yes.disabled = false;
      toast('Не вдалося', errText(e), '!');
      return;
    }
    toast('Скін видалено', ed.card.name);
    closeEditor();
    await wdLoad(false);
    st.sel = null;
    wdRender();
    selectFirst();
  });
  foot.append(no, yes);
}
function markEd(ed, win) {
  $$('.wdArm', win).forEach(b => {
    const on = b.dataset.model === ed.model;
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  });
  $$('.wdCapeT', win).forEach(b => {
    const on = (b.dataset.cape || null) === (ed.cape != null ? String(ed.cape) : null);
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  });
}
function zoneText(ed, win, draft, source) {
  const z1 = $('.wdZ1', win);
  const z2 = $('.wdZ2', win);
  if (draft) {
    set(z1, source === 'nick' ? `Скін гравця ${draft.name}` : `${draft.name}.png`);
    set(z2, 'Готово — подивись на модель зліва');
  } else {
    set(z1, ed.data || ed.own ? 'Замінити файл — клікни або перетягни .png' : 'Перетягни .png сюди або клікни');
    set(z2, '64×64 (сучасний) або 64×32 (legacy)');
  }
}
function edErr(win, text) {
  set($('.wdErr', win), text);
}

/* A draft goes into the open editor. */
export async function wdEdDraft(d, source) {
  const ed = st.ed;
  if (!ed || !d) return;
  const win = $('#wdEdBack .wdEd');
  ed.draft = d.path;
  ed.draftSource = source;
  ed.data = d.data || null;
  if (!ed.own) ed.source = source;
  if (d.model === 'slim' || d.model === 'classic') ed.model = d.model;
  else ed.model = ed.data && (await wdGuessSlim(ed.data)) ? 'slim' : 'classic';
  if (st.ed !== ed) return;
  const name = $('.wdEdName', win);
  if (!(ed.own && name.value.trim())) name.value = d.name == null ? '' : String(d.name);
  zoneText(ed, win, d, source);
  edErr(win, '');
  markEd(ed, win);
  preview(ed, false);
}

async function preview(ed, back) {
  const v = edView();
  const capeCard = ed.cape != null ? profCapes().find(c => c.id === ed.cape) : null;
  const capePath = capeCard ? capeCard.path : null;
  let data = ed.data;
  if (!data && ed.card) data = await dataOf(ed.card.path);
  if (st.ed !== ed) return;
  let ok = false;
  if (data) ok = await wdPut(v, { data }, ed.model, capePath);
  else ok = await wdPut(v, { canvas: mysterySkin() }, ed.model, capePath);
  if (ok && st.ed === ed) faceTo(v.rot, back);
}

export async function wdEdSave(wear, btn) {
  const ed = st.ed;
  if (!ed) return;
  const win = $('#wdEdBack .wdEd');
  const name = $('.wdEdName', win).value.trim();
  if (!ed.own && !ed.draft) {
    edErr(win, 'Спершу обери файл скіна або знайди гравця за ніком');
    return;
  }
  if (btn) btn.disabled = true;
  let id;
  try {
    if (ed.draft) {
      const saved = await invoke('skin_save', {
        draft: ed.draft, name, model: ed.model, source: ed.draftSource === 'nick' ? 'nick' : 'file',
        replace: ed.own ? ed.card.id : null, cape: ed.cape != null ? ed.cape : null
      });
      if (ed.own) dropData(ed.card.path);
      id = saved && saved.id != null ? saved.id : ed.own ? ed.card.id : null;
    } else {
      await invoke('skin_update', { id: ed.card.id, name, model: ed.model, cape: ed.cape != null ? ed.cape : null });
      id = ed.card.id;
    }
  } catch (e) {
    toast('Не вдалося зберегти', errText(e), '!');
    if (btn) btn.disabled = false;
    return;
  }
  if (st.ed === ed) closeEditor();
  await wdLoad(false);
  wdRender();
  wdSelect(id, false);
  toast(ed.own ? 'Збережено' : 'Скін у шафі', name ? asIs(name) : 'Мій скін');
  if (wear) {
    const card = wdAll().find(c => c.id === id);
    if (card && !card.worn) wdWear(card, $('.wdMain', st.root));
  }
}

export function closeEditor() {
  if (!st.ed) return;
  st.ed = null;
  const back = $('#wdEdBack');
  back.classList.remove('on');
  if (ctx && ctx.dialogClosed) ctx.dialogClosed($('.wdEd', back));
  const seq = st.edSeq;
  setTimeout(() => {
    if (st.ed || st.edSeq !== seq) return;
    if (st.edView) {
      st.edView.paused = true;
      st.edView.attach(null);
      if (st.edView.canvas.parentNode) st.edView.canvas.remove();
    }
    $('.wdEd', back).replaceChildren();
  }, 260);
  wdTick();
}

/* ---------- Drops ---------- */

async function onDrop(payload) {
  const drop = st.root && $('.wdDrop', st.root);
  if (drop) drop.classList.remove('on');
  if (pageNow() !== 'wardrobe') return;
  const paths = arr(payload && payload.paths).filter(p => typeof p === 'string');
  const png = paths.find(p => /\.png$/i.test(p));
  if (!png) {
    toast('Це не скін', 'Перетягни PNG-картинку 64×64', '!');
    return;
  }
  let d;
  try {
    d = await invoke('skin_import_path', { path: png });
  } catch (e) {
    toast('Не вдалося додати', errText(e), '!');
    return;
  }
  if (st.ed) wdEdDraft(d, 'file');
  else wdEditor({ draft: d, source: 'file' });
}

/* ---------- The watch ---------- */

export function wdTick() {
  if (!st.built) return;
  const on = pageNow() === 'wardrobe' && document.visibilityState !== 'hidden';
  st.viewer.paused = !(on && !st.ed);
  if (st.edView) st.edView.paused = !(on && !!st.ed);
  const hex = accentHex();
  st.viewer.setAccent(hex);
  if (st.edView) st.edView.setAccent(hex);
  const a = acc();
  const id = a ? a.id : null;
  if (st.acc === undefined) {
    st.acc = id;
    return;
  }
  if (id !== st.acc) {
    st.acc = id;
    if (!on) return;
    closeEditor();
    st.sel = null;
    st.shownPath = null;
    st.shownModel = null;
    reloadAll();
  }
}
async function reloadAll() {
  const mine = (opening = {});
  await wdLoad(true);
  if (opening !== mine) return;
  wdRender();
  selectFirst();
}

/* For the page's tests: the state and the views (offered only when the host asks for it). */
export const probe = () => ({ st, POSES, wdHash, wdAll, wdSaved, thumb, thStore, TH_VER, wdData });
