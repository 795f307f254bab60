/* The instances page: the list loader, the grid with its filter and search, an instance's own page,
   the shared instance menu and the rename and delete dialogs. The settings dialog is instsettings.js,
   the new-instance wizard wizard.js.

   The page owns no instance data: every change is a core command, and after each one the whole list is
   reloaded. Names, versions and error texts come from outside and only ever go in as text. */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal, modalErr } from '../frame/dialogs.js';
import { $, $$, errText, esc } from '../frame/dom.js';
import { focusLost, giveBack, menuKeys } from '../frame/focus.js';
import { hooks } from '../frame/hooks.js';
import { go } from '../frame/nav.js';
import { placeKnobs } from '../frame/seg.js';
import { INST, RUN, TEST_API, cur, seenPages, selectedInst, setInstances, setSelectedInst } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { banHtml, iconHtml } from './look.js';
import { LS } from './play-state.js';

/* ---------- Small helpers ---------- */

const str = v => (typeof v === 'string' ? v : v == null ? '' : String(v));
/* The loader's display name (the play flow owns the table); an unknown loader shows its raw value. */
export const loaderName = l => {
  const raw = str(l);
  const v = hooks.ask('loaderName', null, raw);
  return typeof v === 'string' && v ? v : raw;
};
const askText = (name, ...args) => {
  const v = hooks.ask(name, '', ...args);
  return typeof v === 'string' ? v : '';
};
/* The instance with that id (an instance object passes through as itself). */
export const findInst = x => {
  if (x && typeof x === 'object') return x;
  const id = str(x);
  return INST.find(i => i.id === id) || null;
};
/* Builds an element from markup whose outside texts are already escaped. */
const el = html => {
  const t = document.createElement('template');
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
};

/* ---------- The list ---------- */

let loadSeq = 0;
/* Reloads INST from the core; only the newest call's answer is applied (an older one that finishes
   later is dropped). A failure gives an empty list. Resolves with INST once applied. */
export function loadInstances() {
  const mine = ++loadSeq;
  return bridge.early('instances_list')
    .then(v => (Array.isArray(v) ? v.filter(i => i && typeof i === 'object' && typeof i.id === 'string') : []), () => [])
    .then(list => {
      if (mine !== loadSeq) return INST;
      setInstances(list);
      renderInst();
      hooks.call('renderHome');
      if (seenPages.has('catalog')) {
        hooks.call('catInstOpts');
        hooks.call('catNote');
      }
      return INST;
    });
}

/* ---------- The page ---------- */

const view = { filter: 'all', q: '', detail: null, inst: null, tab: null };
const FILTERS = [['all', 'Усі'], ['fabric', 'Fabric'], ['forge', 'Forge / NeoForge'], ['vanilla', 'Ванілла']];
const FILTER_LOADERS = { fabric: ['fabric', 'quilt'], forge: ['forge', 'neoforge'], vanilla: ['vanilla'] };

export function passes(inst, filter, q) {
  const l = str(inst.loader);
  if (filter !== 'all' && !(FILTER_LOADERS[filter] || []).includes(l)) return false;
  const needle = str(q).trim().toLowerCase();
  if (!needle) return true;
  return `${str(inst.name)} ${str(inst.version)} ${l}`.toLowerCase().includes(needle);
}

function pageRoot() {
  const root = $('#page-instances');
  if (!root) return null;
  if (!$('#iGrid', root)) {
    root.innerHTML =
      `<div class="iBar"><div class="seg" id="iFilt"><span class="knob"></span>${FILTERS.map(([k, t]) =>
        `<button type="button" data-f="${k}" class="${k === view.filter ? 'on' : ''}">${t}</button>`).join('')}</div>` +
      '<input id="iQ" type="text" placeholder="Знайти збірку" autocomplete="off" spellcheck="false"><span class="iSp"></span>' +
      '<button type="button" class="btn glass" data-ia="importL" title="Prism, Modrinth App, CurseForge, TLauncher та інші">Імпорт з лаунчера</button>' +
      '<button type="button" class="btn glass" data-ia="importM">Імпорт .mrpack</button>' +
      '<button type="button" class="btn pri" data-ia="new">+ Нова збірка</button></div>' +
      '<div id="iGrid" class="iGrid"></div><div id="instDetail" hidden></div>';
    bindPage(root);
  }
  return root;
}

function cardHtml(inst) {
  const id = esc(inst.id);
  const running = RUN.has(inst.id);
  const when = running ? 'Гра запущена' : askText('lastPlayed', inst.last_played);
  return `<div class="icard gl lift${running ? ' running' : ''}" data-card="${id}" role="button" tabindex="0">` +
    `<div class="icBan">${banHtml(inst)}<span class="icIco">${iconHtml(inst)}</span><span class="icLive cLive"></span>` +
    `<button type="button" class="icPlay" data-cardplay="${id}" title="Грати" aria-label="Грати">▶</button></div>` +
    `<div class="icBody"><b class="icName" data-noi18n>${esc(inst.name)}</b>` +
    `<div class="icChips"><span class="chip">${esc(loaderName(inst.loader))}</span><span class="chip">${esc(inst.version)}</span></div>` +
    `<div class="icFoot"><span class="icWhen cFoot1">${esc(when)}</span><span class="icTime">${esc(askText('playedTxt', inst.played_secs))} у грі</span></div></div></div>`;
}

/* Redraws the grid (filter and search kept) and, when an instance page is open, its header. */
export function renderInst() {
  const root = pageRoot();
  if (!root) return;
  const grid = $('#iGrid', root);
  grid.innerHTML = '<div class="icard inew gl lift" data-new role="button" tabindex="0"><b class="inPlus">+</b><b>Нова збірка</b><small>Будь-яка версія і лоадер</small></div>' +
    INST.filter(i => passes(i, view.filter, view.q)).map(cardHtml).join('');
  if (view.detail) {
    const inst = INST.find(i => i.id === view.detail);
    if (inst) {
      view.inst = inst;
      drawHead(inst);
    }
  }
  hooks.call('markCards');
}

function bindPage(root) {
  root.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const f = t.closest('#iFilt > button');
    if (f) {
      view.filter = f.dataset.f;
      renderInst();
      return;
    }
    const a = t.closest('[data-ia]');
    if (a) {
      const act = a.dataset.ia;
      if (act === 'new') newInstance();
      else if (act === 'importL') hooks.call('importLaunchers');
      else if (act === 'importM') {
        bridge.invoke('mrpack_pick', {}).then(path => {
          if (typeof path === 'string' && path) hooks.call('installPack', null, path);
        }, () => {});
      }
      return;
    }
    if (t.closest('#iGrid [data-new]')) {
      newInstance();
      return;
    }
    const card = t.closest('#iGrid .icard[data-card]');
    if (card) {
      if (t.closest('[data-cardplay]')) {
        e.stopPropagation();
        hooks.call('cardPlay', card.dataset.card);
      } else {
        openInst(card.dataset.card);
      }
      return;
    }
    const d = t.closest('#instDetail [data-d]');
    if (d) detailAction(d);
  });
  root.addEventListener('input', e => {
    if (e.target && e.target.id === 'iQ') {
      view.q = e.target.value;
      renderInst();
    }
  });
}

const newInstance = () => hooks.call('newInstance');

/* ---------- The instance page ---------- */

/* Shows the instance page of an instance (or id) from anywhere: the title first, then the page. */
export function openInst(x) {
  const inst = findInst(x);
  if (!inst) return;
  go('instances', str(inst.name));
  openDetail(inst);
}

const NOTE_TABS = {
  'Світи': 'Світи з\'являться тут після першої гри.',
  'Датапаки': 'Датапаки додаються в теку світу (datapacks).'
};
const tabsOf = inst => (str(inst.loader) === 'vanilla' ? ['Світи', 'Ресурспаки', 'Датапаки'] : ['Моди', 'Ресурспаки', 'Шейдери', 'Світи']);

function drawHead(inst) {
  const head = $('#instDetail .dHead');
  if (!head) return;
  const lv = str(inst.loader_version);
  head.querySelector('.dBan').innerHTML = banHtml(inst);
  head.querySelector('.dIco').innerHTML = iconHtml(inst);
  head.querySelector('.dName').textContent = str(inst.name);
  head.querySelector('.dChips').innerHTML =
    `<span class="chip">${esc(loaderName(inst.loader))}</span><span class="chip">${esc(inst.version)}</span>` +
    (lv ? `<span class="chip">лоадер ${esc(lv)}</span>` : '') +
    `<span class="chip">${esc(askText('playedTxt', inst.played_secs))} у грі</span>`;
}

/* Hides the grid and shows the instance page (its entry animation replayed). Callers set the title. */
export function openDetail(x) {
  const inst = findInst(x);
  const root = pageRoot();
  if (!inst || !root) return;
  view.detail = inst.id;
  view.inst = inst;
  const box = $('#instDetail', root);
  box.dataset.id = inst.id;
  const tabs = tabsOf(inst);
  box.innerHTML =
    '<div class="dBar"><button type="button" class="btn glass" data-d="back">← Усі збірки</button><span class="iSp"></span>' +
    '<button type="button" class="btn glass" data-d="settings">Налаштування</button>' +
    `<button type="button" class="btn glass" data-d="console" data-consbtn="${esc(inst.id)}">Консоль</button>` +
    '<button type="button" class="btn glass" data-d="folder">Відкрити теку</button>' +
    '<button type="button" class="btn glass" data-d="export">Експорт</button></div>' +
    '<div class="dHead gl"><div class="dBan"></div><div class="dHeadIn"><span class="dIco"></span>' +
    '<div class="dTxt"><h2 class="dName" data-noi18n></h2><div class="dChips"></div></div><span class="iSp"></span>' +
    `<button type="button" class="btn danger" id="dStop" data-d="stop" data-stopbtn="${esc(inst.id)}" title="Скасувати запуск" hidden>■ Зупинити</button>` +
    `<button type="button" class="btn pri" id="dPlay" data-d="play" data-playbtn="${esc(inst.id)}" data-runlbl="Зупинити">▶ Грати</button></div></div>` +
    `<div class="seg dTabs"><span class="knob"></span>${tabs.map((t, i) =>
      `<button type="button" data-d="tab" data-tab="${t}" class="${i ? '' : 'on'}">${t}</button>`).join('')}</div>` +
    '<div id="dTab"></div>';
  drawHead(inst);
  $('.iBar', root).hidden = true;
  $('#iGrid', root).hidden = true;
  box.hidden = false;
  box.classList.remove('in');
  void box.offsetWidth;
  box.classList.add('in');
  /* The card that opened it is hidden now (or a page away): the keyboard goes on to "← Усі збірки". */
  if (focusLost()) $('[data-d="back"]', box).focus({ preventScroll: true });
  showTab(inst, tabs[0]);
  hooks.call('playState');
  hooks.call('sendPresence');
  requestAnimationFrame(placeKnobs);
}

/* The tab's body is the content tab's to draw; without it the two note tabs still show their notes. */
function showTab(inst, tab) {
  view.tab = tab;
  const pane = $('#dTab');
  if (!pane) return;
  if (hooks.has('showTab')) hooks.call('showTab', inst, tab, pane);
  else pane.innerHTML = NOTE_TABS[tab] ? `<div class="dNote">${NOTE_TABS[tab]}</div>` : '';
}

/* Closes the instance page: the grid shows again. When the keyboard was on the instance page (its "← Усі
   збірки" is gone with it), it goes back to that instance's card, or to the search field when the filter or
   the search hides the card. */
export function closeDetail() {
  const root = $('#page-instances');
  const wasOpen = view.detail != null;
  const id = view.detail;
  view.detail = null;
  view.inst = null;
  view.tab = null;
  if (!root || !$('#iGrid', root)) return;
  const box = $('#instDetail', root);
  box.hidden = true;
  box.replaceChildren();
  delete box.dataset.id;
  $('.iBar', root).hidden = false;
  $('#iGrid', root).hidden = false;
  if (wasOpen && focusLost()) {
    const card = $$('#iGrid .icard[data-card]', root).find(c => c.dataset.card === id);
    const to = card || $('#iQ', root);
    if (to) to.focus();
  }
  if (wasOpen) hooks.call('sendPresence');
  requestAnimationFrame(placeKnobs);
}
export const detailId = () => view.detail;

function openFolder(id) {
  bridge.invoke('instance_folder', { id, sub: null }).catch(e => toast('Не вдалося відкрити теку', errText(e), '!'));
}

function detailAction(b) {
  const inst = view.inst;
  if (!inst) return;
  const act = b.dataset.d;
  if (act === 'back') go('instances');
  else if (act === 'settings') instSettings(inst, 'general');
  else if (act === 'console') hooks.call('toggleConsole', inst.id);
  else if (act === 'folder') openFolder(inst.id);
  else if (act === 'export') hooks.call('exportInst', inst);
  else if (act === 'play') {
    setSelectedInst(inst.id);
    hooks.call('pressPlay');
  } else if (act === 'stop') hooks.call('cancelLaunch', inst.id);
  else if (act === 'tab') showTab(inst, b.dataset.tab);
}

const instSettings = (inst, tab) => hooks.call('instSettings', inst, tab);

/* ---------- The instance menu ---------- */

let ctxFor = null;
let ctxOpener = null;
function ctxBox() {
  let box = $('#ctx');
  if (!box) {
    box = document.createElement('div');
    box.id = 'ctx';
    box.setAttribute('role', 'menu');
    box.hidden = true;
    ($('#win') || document.body).appendChild(box);
    box.addEventListener('click', e => {
      const b = e.target instanceof Element ? e.target.closest('[data-m]') : null;
      if (b) menuAction(b.dataset.m);
    });
    box.addEventListener('keydown', menuKeys);
  }
  return box;
}

/* Opens the shared instance menu at the pointer, kept at least 8 px inside the window. */
export function instMenu(e, x) {
  const inst = findInst(x);
  if (!inst) return;
  const box = ctxBox();
  ctxFor = inst.id;
  const running = RUN.has(inst.id);
  /* A running game or a launch being prepared holds the instance's delete off. */
  const held = running || LS.id === inst.id;
  box.innerHTML =
    `<div class="ctxHead"><b data-noi18n>${esc(inst.name)}</b><small>${esc(loaderName(inst.loader))} ${esc(inst.version)}</small></div>` +
    `<button type="button" data-m="play">${running ? '■ Вийти з гри' : '▶ Грати'}</button>` +
    '<button type="button" data-m="open">Відкрити</button>' +
    '<button type="button" data-m="rename">Перейменувати</button>' +
    '<button type="button" data-m="settings">Налаштування збірки</button>' +
    '<button type="button" data-m="folder">Відкрити теку</button>' +
    '<button type="button" data-m="export">Експортувати…</button><hr>' +
    `<button type="button" data-m="delete" class="danger${held ? ' off' : ''}"${held ? ' aria-disabled="true"' : ''}>Видалити</button>`;
  box.hidden = false;
  const x0 = e && Number.isFinite(e.clientX) ? e.clientX : 0;
  const y0 = e && Number.isFinite(e.clientY) ? e.clientY : 0;
  box.style.left = '0px';
  box.style.top = '0px';
  const w = box.offsetWidth;
  const h = box.offsetHeight;
  const left = Math.max(8, Math.min(x0, window.innerWidth - w - 8));
  const top = Math.max(8, Math.min(y0, window.innerHeight - h - 8));
  box.style.left = left + 'px';
  box.style.top = top + 'px';
  /* The keyboard goes into the menu and comes back to where it was (the card, for the menu key). */
  if (!box.contains(document.activeElement)) ctxOpener = document.activeElement;
  const first = $('[data-m]', box);
  if (first) first.focus({ preventScroll: true });
}
export function closeCtx() {
  const box = $('#ctx');
  const was = !!box && !box.hidden;
  if (box) box.hidden = true;
  ctxFor = null;
  if (was) giveBack(ctxOpener, box);
  ctxOpener = null;
}
const ctxOpen = () => {
  const box = $('#ctx');
  return !!box && !box.hidden;
};

function menuAction(what) {
  const inst = findInst(ctxFor);
  closeCtx();
  if (!inst) return;
  if (what === 'play') {
    if (RUN.has(inst.id)) hooks.call('stopGame', inst.id);
    else {
      setSelectedInst(inst.id);
      go('home');
      hooks.call('pressPlay');
    }
  } else if (what === 'open') openInst(inst);
  else if (what === 'rename') renameInst(inst);
  else if (what === 'settings') instSettings(inst, 'general');
  else if (what === 'folder') openFolder(inst.id);
  else if (what === 'export') hooks.call('exportInst', inst);
  else if (what === 'delete') deleteInst(inst, false);
}

/* A right click on any instance card (home or this page: data-card holds the id) opens the menu;
   elsewhere it closes it. Runs before the cards' own handlers, so another page's menu opened by the same
   click stays open. */
window.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : null;
  const card = t && t.closest('[data-card]');
  if (card) {
    e.preventDefault();
    instMenu(e, card.getAttribute('data-card'));
  } else if (!(t && t.closest('#ctx'))) {
    closeCtx();
  }
}, true);
window.addEventListener('mousedown', e => {
  if (!ctxOpen()) return;
  const t = e.target instanceof Element ? e.target : null;
  if (e.button === 2 && t && t.closest('[data-card]')) return;
  if (!(t && t.closest('#ctx'))) closeCtx();
}, true);
window.addEventListener('blur', closeCtx);
window.addEventListener('resize', closeCtx);

/* ---------- Rename and delete ---------- */

export function renameInst(x) {
  const inst = findInst(x);
  if (!inst) return;
  const box = el(
    '<form class="dlg" autocomplete="off"><h2>Перейменувати збірку</h2>' +
    '<label class="fLbl">Нова назва<input type="text" name="n" maxlength="40" autofocus spellcheck="false"></label>' +
    '<div class="mErr" hidden></div><div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button>' +
    '<button type="submit" class="btn pri">Зберегти</button></div></form>');
  const field = box.querySelector('input');
  field.value = str(inst.name);
  modal(box);
  field.focus();
  field.select();
  box.addEventListener('submit', e => {
    e.preventDefault();
    const name = field.value.trim();
    if (!name || name === inst.name) {
      closeModal();
      return;
    }
    const ok = box.querySelector('[type=submit]');
    ok.disabled = true;
    bridge.invoke('instance_update', { id: inst.id, name, icon: null, useImage: null }).then(r => {
      closeModal();
      loadInstances();
      toast('Збірку перейменовано', asIs(r && typeof r.name === 'string' ? r.name : name));
    }, err => {
      ok.disabled = false;
      modalErr(err);
    });
  });
}

/* The delete dialog. From the menu a running game or a launch being prepared only gets a notice; from the
   settings dialog the native side's own refusal stands (it also refuses while an install, an update, an
   export or an import works on the instance, and the dialog shows its text). */
export function deleteInst(x, fromSettings) {
  const inst = findInst(x);
  if (!inst) return;
  if (!fromSettings && RUN.has(inst.id)) {
    toast('Спершу вийди з гри', 'Поки гра працює, збірку видаляти не можна', '!');
    return;
  }
  if (!fromSettings && LS.id === inst.id) {
    toast('Збірка запускається', 'Зачекай, поки гра відкриється або запуск завершиться', '!');
    return;
  }
  const box = el(
    '<div class="dlg"><h2></h2><p>Збірка зникне з лаунчера, а її тека разом зі світами й модами піде в Кошик. Звідти її можна відновити.</p>' +
    '<div class="mErr" hidden></div><div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button>' +
    '<button type="button" class="btn danger" data-del>Видалити</button></div></div>');
  box.querySelector('h2').textContent = `Видалити «${str(inst.name)}»?`;
  modal(box);
  const ok = box.querySelector('[data-del]');
  ok.addEventListener('click', () => {
    ok.disabled = true;
    bridge.invoke('instance_delete', { id: inst.id }).then(() => {
      closeModal();
      if (selectedInst === inst.id) setSelectedInst(null);
      const open = view.detail != null;
      loadInstances();
      if (open || fromSettings) {
        if (cur === 'instances') go('instances');
        else closeDetail();
      }
      toast('Збірку видалено', 'Тека в Кошику — її можна відновити');
    }, err => {
      ok.disabled = false;
      modalErr(err);
    });
  });
}

hooks.register('loadInstances', loadInstances);
hooks.register('renderInst', renderInst);
hooks.register('openDetail', openInst);
hooks.register('closeDetail', closeDetail);
hooks.register('closeInstance', closeDetail);
hooks.register('instMenu', instMenu);
hooks.register('closeCtx', closeCtx);
hooks.register('closeMenus', closeCtx);
hooks.register('languageChanged', () => {
  if ($('#iGrid')) renderInst();
});
hooks.register('renameInst', renameInst);
hooks.register('deleteInst', deleteInst);
Object.assign(TEST_API, { loadInstances, renderInst, openDetail, closeDetail, instMenu, closeCtx, passes, detailId });
