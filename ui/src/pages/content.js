/* Content tabs of an instance page ("Моди", "Шейдери", "Ресурспаки"): what is installed, switching files on
   and off, removing them, update checks and updates, and the way into the catalog for this instance and
   kind. The instance page owns the tab body and hands it to showTab; listing, checks, updates, switching and
   removal are native (content_list, content_updates, content_update, content_toggle, content_remove). */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal, modalOpen } from '../frame/dialogs.js';
import { $, $$, errText, esc } from '../frame/dom.js';
import { focusLost } from '../frame/focus.js';
import { hooks } from '../frame/hooks.js';
import { count, fmtNum } from '../frame/numbers.js';
import { INST, TEST_API } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { catalogFor, fits } from './catalog.js';

const TAB_KIND = { 'Моди': 'mod', 'Шейдери': 'shader', 'Ресурспаки': 'resourcepack' };
const TAB_NOTE = { 'Світи': 'Світи з\'являться тут після першої гри.', 'Датапаки': 'Датапаки додаються в теку світу (datapacks).' };
const FOLDER = { mod: 'mods', shader: 'shaderpacks', resourcepack: 'resourcepacks' };
const WORD = { mod: 'модів', shader: 'шейдерів', resourcepack: 'ресурспаків' };
/* A kind's count words: 1 мод, 2 моди, 5 модів. */
const COUNTED = { mod: ['мод', 'моди', 'модів'], shader: ['шейдер', 'шейдери', 'шейдерів'], resourcepack: ['ресурспак', 'ресурспаки', 'ресурспаків'] };

export const content = {
  inst: null,
  kind: null,
  updates: new Map(),
  auto: new Set(),
  q: ''
};
/* The tab body the instance page gave us, the newest listing's number, its rows and the instance and kind
   whose rows the body shows. */
let box = null;
let seq = 0;
let drawn = 0;
let rows = [];
let drawnKey = '';
/* The files being removed now (instance, kind and file): their rows take no more clicks. */
const removing = new Set();
/* The files being updated (instance, kind and file; true once the update has ended): their rows take no
   clicks until a listing read after the update names the file that took their place. */
const updating = new Map();
/* The switches on their way (instance, kind and file): the state asked and the moment it has landed; an update
   of the file waits for its switch to land. */
const switching = new Map();
/* The file whose removal the open question asks about, and that question's "Видалити". */
let asking = null;
const askingNow = key => !!asking && asking.key === key && asking.yes.isConnected && modalOpen();
/* A tool that had the keyboard when it turned itself off to work: the browser then drops the focus on the
   page's body, and the next draw gives it back there (see focusBack). */
let parked = null;
/* The changes each tab (instance and kind: one folder) makes to its folder (switches, removals, updates): how
   many have started and how many are still under way. A listing asked before one of them started, or while
   one was under way, may have read the folder before it: its answer is not drawn over the tab's rows, and the
   folder is listed again once no change of the tab is under way (relist: a dropped answer waits for that).
   A tab without rows yet (opened again while its changes run) draws such an answer at once, with the changes
   still under way shown on it, and lists again once they end. Another tab's changes leave a tab alone. */
const tallies = new Map();
const tabKey = (inst, kind) => inst + '\n' + kind;
function tally(inst, kind) {
  const key = tabKey(inst, kind);
  let t = tallies.get(key);
  if (!t) tallies.set(key, (t = { changes: 0, working: 0, relist: false }));
  return t;
}
const begin = (inst, kind) => {
  const t = tally(inst, kind);
  t.changes++;
  t.working++;
};
/* A change of a tab has ended: whether the tab shows and is to be listed again now. */
function ended(inst, kind) {
  const t = tally(inst, kind);
  t.working--;
  if (t.working || !t.relist) return false;
  t.relist = false;
  return content.inst === inst && content.kind === kind;
}
/* The "Оновити все" under way per tab: the file it is at, how many it updates and the updates the tab offered
   at the press, less those done since. */
const runs = new Map();

const invoke = (cmd, args) => bridge.invoke(cmd, args);
const instOf = id => INST.find(i => i.id === id) || null;
const str = v => (v == null ? '' : String(v));

/* 3,4 МБ / 812 КБ (3.4 MB in English) */
export function kb(n) {
  const v = Math.max(0, Number(n) || 0);
  if (v >= 1048576) return fmtNum(v / 1048576, 1) + ' МБ';
  return fmtNum(Math.max(1, Math.round(v / 1024))) + ' КБ';
}

/* Shows one tab of an instance page in el. inst: the instance view (or its id); tab: the tab's label. */
export function showTab(inst, tab, el) {
  const id = inst && typeof inst === 'object' ? str(inst.id) : str(inst);
  const kind = Object.prototype.hasOwnProperty.call(TAB_KIND, tab) ? TAB_KIND[tab] : null;
  if (id !== content.inst || kind !== content.kind) {
    content.q = '';
    /* A tab forgets the updates it knew when another one shows, but for those of its "Оновити все" under way:
       opened again meanwhile, it offers what the run has not done. */
    const run = kind ? runs.get(tabKey(id, kind)) : null;
    content.updates = run ? run.ups : new Map();
    parked = null;
  }
  content.inst = id;
  content.kind = kind;
  box = el || $('#dTab') || box;
  seq++;
  if (!box) return;
  if (!kind) {
    box.innerHTML = '<div class="ctNote"></div>';
    $('.ctNote', box).textContent = TAB_NOTE[tab] || '';
    return;
  }
  renderContent();
}

/* Lists the shown tab's content again and draws it (only when it shows instId, when one is given). */
export async function renderContent(instId) {
  if (!box || !content.kind || !content.inst) return;
  if (instId != null && str(instId) !== content.inst) return;
  const my = ++seq;
  const inst = content.inst;
  const kind = content.kind;
  const t = tally(inst, kind);
  const since = t.changes;
  const under = t.working > 0;
  t.relist = false;
  /* An answer that may have read the folder before a change of the tab's own would undo it on the rows. */
  const stale = () => t.changes !== since || under;
  const later = () => {
    if (t.working) t.relist = true;
    else renderContent();
  };
  /* A stale answer the tab draws for want of rows: asked while the changes under way now ran, none started
     since, and the tab shows none of its rows. */
  const bare = () => t.working > 0 && t.changes === since && !(drawnKey === tabKey(inst, kind) && $('.ctList', box));
  /* The spinner is for the tab's first draw: a redraw (after a removal, a check, an update) keeps the rows
     that show until the new ones come, so the page keeps its height and its scroll. */
  if (drawnKey !== inst + '\n' + kind || !$('.ctList', box)) {
    box.innerHTML = '<div class="catWait"><span class="spin"></span><span>Дивимось, що встановлено…</span></div>';
  }
  let list;
  try {
    list = await invoke('content_list', { instance: inst, kind });
  } catch (e) {
    if (my !== seq) return;
    if (stale()) return later();
    box.innerHTML = '<div class="ctNote err"></div>';
    $('.ctNote', box).textContent = errText(e);
    return;
  }
  if (my !== seq) return;
  const early = stale();
  if (early && !bare()) return later();
  rows = Array.isArray(list) ? list.filter(r => r && typeof r === 'object') : [];
  if (early) {
    /* The rows as the changes under way leave them: a switch on its way shows the state asked (a row under
       its update or its removal takes no press until it ends), and the folder is listed again after them. */
    t.relist = true;
    for (const r of rows) {
      const sw = switching.get(fileKey(inst, kind, r));
      if (sw) r.enabled = sw.on;
    }
  } else {
    /* The listing read the folder after every update of the tab had ended: the rows name the new files. */
    for (const [k, done] of updating) if (done && k.startsWith(inst + '\n' + kind + '\n')) updating.delete(k);
  }
  draw();
  drawn = my;
  const key = inst + '\n' + kind;
  if (rows.length && !content.auto.has(key)) {
    content.auto.add(key);
    const asked = askedNow(inst, kind);
    invoke('content_updates', { instance: inst, kind }).then(ups => {
      if (!Array.isArray(ups) || !ups.length) return;
      if (content.inst !== inst || content.kind !== kind) return;
      takeUpdates(ups, asked, inst, kind);
      if (drawn === seq) draw();
    }, () => {});
  }
}

/* Where the tab's changes stand when its update check is asked (see takeUpdates). */
const askedNow = (inst, kind) => {
  const t = tally(inst, kind);
  return { since: t.changes, under: t.working > 0 };
};

/* An update check's answer becomes the tab's updates, and the ones it keeps are given back. An answer asked
   before a change of the tab's own, or while one was under way, may name files the tab has removed or
   updated since: of those it keeps only the files the rows hold that no update has touched. */
function takeUpdates(ups, asked, inst, kind) {
  let list = Array.isArray(ups) ? ups.filter(u => u && u.file != null) : [];
  if (asked.since !== tally(inst, kind).changes || asked.under) {
    const held = drawnKey === inst + '\n' + kind ? new Set(rows.map(r => str(r.file))) : null;
    list = list.filter(u => (!held || held.has(str(u.file))) && !updating.has(inst + '\n' + kind + '\n' + str(u.file)));
  }
  content.updates = new Map(list.map(u => [str(u.file), u]));
  return list;
}

/* The updates the tab offers: those of the files its rows hold, but for rows already under their update. */
function offered() {
  const ups = content.updates;
  return rows.filter(r => ups.has(str(r.file)) && !locked(content.inst, content.kind, r)).map(r => ups.get(str(r.file)));
}

/* Redraws the tab that shows for this instance. */
export function refreshContent(instId) {
  if (box && box.isConnected && content.kind && content.inst === str(instId)) renderContent();
}

const can = () => fits(content.kind, instOf(content.inst));
const iconSrc = icon => {
  const s = str(icon).trim();
  if (!s) return '';
  return /^https?:\/\//i.test(s) ? s : bridge.fileSrc(s);
};

function countText() {
  if (!rows.length) return '';
  const on = rows.filter(r => r.enabled !== false).length;
  return `${count(rows.length, COUNTED[content.kind] || ['шт.', 'шт.', 'шт.'])} • увімкнено ${on}`;
}

/* Draws the tab's rows anew where the player has the page: the rows above a change stay where they stood,
   and a shorter list ends the page at the rows around the change. */
function draw() {
  const c = can();
  const ups = content.updates;
  const all = offered().length;
  const run = runs.get(tabKey(content.inst, content.kind));
  const n = rows.length;
  const stage = box.closest('#stage');
  const top = stage ? stage.scrollTop : 0;
  const was = focusIn() || (focusLost() ? parked : null);
  parked = null;
  drawnKey = content.inst + '\n' + content.kind;
  box.innerHTML =
    `<div class="ctTools"><span class="ctCount">${esc(countText())}</span>` +
    `<input class="ctQ" type="text" autocomplete="off" spellcheck="false" placeholder="${c ? 'Знайти у збірці або на Modrinth' : 'Знайти у збірці'}">` +
    (n ? '<button type="button" class="btn glass" data-ct="check">Перевірити оновлення</button><i class="ctBr"></i>' : '') +
    (run ? `<button type="button" class="btn pri" data-ct="all" disabled>${runText(run)}</button>` : all ? `<button type="button" class="btn pri" data-ct="all">Оновити все (${all})</button>` : '') +
    '<button type="button" class="btn glass" data-ct="folder">Тека</button>' +
    (c ? '<button type="button" class="btn pri" data-ct="add">+ Додати</button>' : '') +
    /* The widest "Оновити все" the list can bring (it counts at most every file, and reads "Оновлюємо n/n…"
       while it runs): the row keeps room for it. */
    (n ? `<span class="btn pri ctProbe" aria-hidden="true"><span>Оновити все (${n})</span><span>Оновлюємо ${n}/${n}…</span></span>` : '') +
    '</div>' +
    (c ? '<button type="button" class="ctMr" hidden><span class="ctMrTxt"><b></b><small></small></span><span class="ctMrGo">→</span></button>' : '') +
    '<div class="ctList"></div>';
  const list = $('.ctList', box);
  if (!rows.length) {
    list.innerHTML = `<div class="ctNote">${c ? `Тут поки немає ${WORD[content.kind]}. Натисни «+ Додати», щоб знайти на Modrinth.` : 'Для цього потрібна збірка з лоадером (Fabric, Quilt, Forge, NeoForge).'}</div>`;
  } else {
    list.replaceChildren(...rows.map((r, n) => rowEl(r, n, ups.get(str(r.file)), locked(content.inst, content.kind, r))));
  }
  bindTools();
  holdTools($('.ctTools', box));
  const q = $('.ctQ', box);
  q.value = content.q;
  if (content.q) filter();
  if (stage) stage.scrollTop = top;
  focusBack(was);
}

/* The control of the tab that has the keyboard (or el): its selector, its row's number (-1 for the tools),
   for a tool the tool after it and, in the search field, the caret. */
function focusIn(el = document.activeElement) {
  if (!el || !box || !box.contains(el)) return null;
  const row = el.closest('.ctRow');
  const ct = el.closest('[data-ct]');
  const sel = ct ? `[data-ct="${ct.dataset.ct}"]` : ['.ctQ', '[data-sw]', '[data-up]', '[data-rm]'].find(s => el.matches(s));
  if (!sel) return null;
  const tools = ct ? $$('[data-ct]', box) : [];
  const next = tools[tools.indexOf(ct) + 1];
  return { sel, n: row ? Number(row.dataset.n) : -1, next: next ? `[data-ct="${next.dataset.ct}"]` : null, caret: el.selectionStart };
}

/* After a redraw the keyboard goes on from the same control: in the row that stands in its row's place now
   among those the search field shows (the one above, when none shows after it), else on the row's switch
   (its "↑" is gone once the file is up to date, and turned off while the file is updated); a tool that is gone ("Оновити все" with nothing left to
   update) hands it to the tool that now stands in its place; else it goes to the search field. The search
   field gets its focus back for a mouse player too, who is typing in it. Focus given back shows its mark, as
   after a Tab. */
function focusBack(was) {
  if (!was || (was.sel !== '.ctQ' && !focusLost())) return;
  let to = null;
  if (was.n >= 0) {
    const shown = $$('.ctRow', box).filter(el => !el.hidden);
    const row = shown.find(el => Number(el.dataset.n) >= was.n) || shown[shown.length - 1];
    const own = row && $(was.sel, row);
    if (row) to = own && !own.disabled ? own : $('[data-sw]', row);
  } else {
    const own = $(was.sel, box);
    to = own && !own.disabled ? own : was.next && $(was.next, box);
  }
  to = to || $('.ctQ', box);
  if (!to) return;
  to.focus({ preventScroll: true, focusVisible: true });
  if (to === $('.ctQ', box) && was.caret != null) to.setSelectionRange(was.caret, was.caret);
}

/* Turns a tool off while it works, noting where the keyboard goes on if the tool had it. */
function busy(btn) {
  if (document.activeElement === btn) parked = focusIn(btn);
  btn.disabled = true;
}

/* The tool row keeps its shape whatever the update check answers, so the rows under it never move under
   the player's pointer: it takes one line when that line holds every tool, "Оновити все" at its widest and
   the search field at MIN_Q px, and otherwise two from the first draw (the count, the field and "Перевірити
   оновлення" on the first; "Оновити все", "Тека" and "+ Додати" at the end of the second). Looked at again
   whenever the row's width or its texts change (window, rail, language, fonts). */
const MIN_Q = 150;
let toolsWatch = null;
function holdTools(tools) {
  if (toolsWatch) toolsWatch.disconnect();
  toolsWatch = null;
  const probe = $('.ctProbe', tools);
  if (!probe) return;
  const fit = () => {
    const gap = parseFloat(getComputedStyle(tools).columnGap) || 0;
    let need = MIN_Q;
    let gaps = 1;
    let all = 0;
    for (const el of tools.children) {
      if (el === probe || el.classList.contains('ctQ') || el.classList.contains('ctBr') || !el.offsetWidth) continue;
      if (el.dataset.ct === 'all') all = el.offsetWidth;
      else {
        need += el.offsetWidth;
        gaps++;
      }
    }
    need += Math.max(all, probe.offsetWidth) + gap * gaps;
    tools.classList.toggle('two', need > tools.clientWidth);
  };
  fit();
  toolsWatch = new ResizeObserver(fit);
  for (const el of [tools, probe, $('.ctCount', tools)]) toolsWatch.observe(el);
}

/* A row under its update: its "↑" shows the update at work, and its switch and "✕" are shown inert. */
function rowEl(r, n, up, busyRow) {
  const el = document.createElement('div');
  el.className = 'ctRow' + (r.enabled === false ? ' off' : '');
  el.dataset.n = String(n);
  const src = iconSrc(r.icon);
  el.innerHTML = (src ? `<img class="ctIco" loading="lazy" alt="" data-broken="?" src="${esc(src)}">` : '<div class="ctIco none">?</div>') +
    '<div class="ctTxt"><b data-noi18n></b><small></small></div>' +
    (up ? '<button type="button" class="btn pri ctUp" data-up></button>' : '') +
    `<button type="button" class="ctSw${r.enabled === false ? '' : ' on'}" data-sw role="switch" aria-checked="${r.enabled !== false}" aria-label="Увімкнено"></button>` +
    '<button type="button" class="ctRm" data-rm title="Видалити зі збірки" aria-label="Видалити зі збірки">✕</button>';
  $('b', el).textContent = str(r.title || r.file);
  /* Version and file name are the mod's own texts; only the size is ours to translate. */
  const meta = $('small', el);
  const own = document.createElement('span');
  own.dataset.noi18n = '';
  own.textContent = (r.version ? str(r.version) + ' • ' : '') + str(r.file);
  const size = document.createElement('span');
  size.textContent = kb(r.size);
  meta.replaceChildren(own, ' • ', size);
  if (up) $('[data-up]', el).textContent = '↑ ' + str(up.to);
  if (busyRow) showLocked(el);
  return el;
}

/* Marks a row's element as under its update. */
function showLocked(el) {
  const up = $('[data-up]', el);
  if (up && !up.disabled) {
    busy(up);
    up.textContent = '…';
  }
  for (const b of $$('[data-sw], [data-rm]', el)) b.setAttribute('aria-disabled', 'true');
}

function bindTools() {
  const inst = content.inst;
  const kind = content.kind;
  const q = $('.ctQ', box);
  q.addEventListener('input', () => {
    content.q = q.value;
    filter();
  });
  q.addEventListener('keydown', e => {
    if (e.key === 'Enter') {
      const t = q.value.trim();
      if (t && can()) catalogFor(inst, kind, t);
    } else if (e.key === 'Escape') {
      q.value = '';
      content.q = '';
      filter();
    }
  });
  const mr = $('.ctMr', box);
  if (mr) mr.addEventListener('click', () => catalogFor(inst, kind, q.value.trim()));
  $$('[data-ct]', box).forEach(b => b.addEventListener('click', () => tool(b, b.dataset.ct, inst, kind)));
  $('.ctList', box).addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    const rowN = t && t.closest('.ctRow');
    if (!rowN) return;
    const r = rows[Number(rowN.dataset.n)];
    if (!r || removing.has(fileKey(inst, kind, r)) || locked(inst, kind, r)) return;
    if (t.closest('[data-sw]')) toggle(r, inst, kind);
    else if (t.closest('[data-up]')) updateOne(t.closest('[data-up]'), r, inst, kind);
    else if (t.closest('[data-rm]')) removeRow(r, inst, kind);
  });
}

/* The search field keeps matching rows and offers the catalog for the text. */
function filter() {
  const text = content.q.trim().toLowerCase();
  let any = false;
  $$('.ctRow', box).forEach(el => {
    const r = rows[Number(el.dataset.n)];
    const hay = (str(r.title) + ' ' + str(r.file)).toLowerCase();
    const show = !text || hay.includes(text);
    el.hidden = !show;
    if (show) any = true;
  });
  const mr = $('.ctMr', box);
  if (!mr) return;
  mr.hidden = !text;
  if (!text) return;
  const inst = instOf(content.inst);
  $('b', mr).textContent = `Шукати «${content.q.trim()}» на Modrinth`;
  /* Each sentence is its own text, so each finds its English. */
  const part = t => {
    const s = document.createElement('span');
    s.textContent = t;
    return s;
  };
  $('small', mr).replaceChildren(...(any ? [] : [part('У збірці такого немає.'), ' ']),
    part(`Відкриємо каталог одразу для «${inst ? inst.name : content.inst}» • Enter`));
}

async function tool(btn, what, inst, kind) {
  if (what === 'folder') {
    invoke('instance_folder', { id: inst, sub: FOLDER[kind] }).catch(e => toast('Не вдалося відкрити теку', errText(e), '!'));
  } else if (what === 'add') {
    catalogFor(inst, kind);
  } else if (what === 'check') {
    /* Its shorter busy text leaves the row as it is. */
    btn.style.minWidth = btn.offsetWidth + 'px';
    busy(btn);
    btn.textContent = 'Перевіряємо…';
    try {
      const asked = askedNow(inst, kind);
      const ups = await invoke('content_updates', { instance: inst, kind });
      let list = Array.isArray(ups) ? ups.filter(u => u && u.file != null) : [];
      if (content.inst === inst && content.kind === kind) list = takeUpdates(list, asked, inst, kind);
      if (list.length) toast(`Є оновлення: ${list.length}`, asIs(list.slice(0, 3).map(u => str(u.title)).join(', ')), '⬆');
      else toast('Усе свіже', 'Новіших версій немає');
    } catch (e) {
      toast('Не вдалося перевірити', errText(e), '!');
    }
    if (content.inst === inst && content.kind === kind) renderContent();
  } else if (what === 'all') {
    busy(btn);
    begin(inst, kind);
    const list = offered();
    const n = list.length;
    const run = { i: 0, n, ups: content.updates };
    runs.set(tabKey(inst, kind), run);
    for (let i = 0; i < n; i++) {
      run.i = i;
      showRun(inst, kind);
      const u = list[i];
      const file = str(u.file);
      const key = inst + '\n' + kind + '\n' + file;
      /* A file removed, being removed, asked about for removal or updated by its own "↑" since the press is
         left as it is. */
      if (removing.has(key) || askingNow(key) || updating.has(key) || (drawnKey === inst + '\n' + kind && !rows.some(r => str(r.file) === file))) continue;
      try {
        await update(inst, kind, file, u);
        run.ups.delete(file);
      } catch (e) {
        toast(`Не оновився ${str(u.title)}`, errText(e), '!');
      }
    }
    runs.delete(tabKey(inst, kind));
    toast('Оновлено', 'Готово до гри', '⬆');
    if (ended(inst, kind) || (content.inst === inst && content.kind === kind)) renderContent();
  }
}

/* "Оновити все" at work: "Оновлюємо 2/5…". */
const runText = run => `Оновлюємо ${run.i + 1}/${run.n}…`;
/* The progress of a tab's "Оновити все" on its button, when the tab shows its rows. */
function showRun(inst, kind) {
  const run = runs.get(tabKey(inst, kind));
  const btn = run && box && drawnKey === tabKey(inst, kind) ? $('[data-ct="all"]', box) : null;
  if (btn) btn.textContent = runText(run);
}

/* Updates one file of the tab. Its row takes no clicks from now until a listing names the new file; a
   switch of the file still on its way lands first, so the update keeps the state the player chose. */
async function update(inst, kind, file, u) {
  const key = inst + '\n' + kind + '\n' + file;
  updating.set(key, false);
  const at = drawnKey === inst + '\n' + kind && box ? rows.findIndex(r => str(r.file) === file) : -1;
  const el = at >= 0 ? $(`.ctRow[data-n="${at}"]`, box) : null;
  if (el) showLocked(el);
  try {
    await (switching.get(key) || {}).landed;
    await invoke('content_update', { instance: inst, kind, file, versionId: str(u.version_id) });
    if (content.inst === inst && content.kind === kind) content.updates.delete(file);
  } finally {
    updating.set(key, true);
  }
}

async function updateOne(btn, r, inst, kind) {
  const u = content.updates.get(str(r.file));
  if (!u || btn.disabled) return;
  begin(inst, kind);
  try {
    await update(inst, kind, str(r.file), u);
    toast('Оновлено', asIs(`${str(u.title)} → ${str(u.to)}`), '⬆');
  } catch (e) {
    toast('Не вдалося оновити', errText(e), '!');
  }
  if (ended(inst, kind) || (content.inst === inst && content.kind === kind)) renderContent();
}

/* A switch shows its new state and counts at once; a failure puts it back, and the folder is listed again. */
async function toggle(r, inst, kind) {
  const on = r.enabled === false;
  r.enabled = on;
  showSwitch(r);
  begin(inst, kind);
  let failed = false;
  const key = fileKey(inst, kind, r);
  const sent = invoke('content_toggle', { instance: inst, kind, file: str(r.file), enabled: on });
  const mine = { on, landed: sent.then(() => {}, () => {}) };
  switching.set(key, mine);
  try {
    await sent;
  } catch (e) {
    failed = true;
    r.enabled = !on;
    showSwitch(r);
    toast('Не вдалося', errText(e), '!');
  }
  if (switching.get(key) === mine) switching.delete(key);
  if (ended(inst, kind) || (failed && content.inst === inst && content.kind === kind)) renderContent();
}

/* A row's switch and the count as the row's file stands now (when the tab shows that row). */
function showSwitch(r) {
  const n = rows.indexOf(r);
  const el = n >= 0 && box ? $(`.ctRow[data-n="${n}"]`, box) : null;
  if (!el) return;
  const on = r.enabled !== false;
  el.classList.toggle('off', !on);
  const sw = $('[data-sw]', el);
  sw.classList.toggle('on', on);
  sw.setAttribute('aria-checked', String(on));
  $('.ctCount', box).textContent = countText();
}

const fileKey = (inst, kind, r) => inst + '\n' + kind + '\n' + str(r.file);
const locked = (inst, kind, r) => updating.has(fileKey(inst, kind, r));

/* A removed file's row leaves the tab as soon as the file is gone, and the count follows: the rest are drawn
   from the rows that stay, in place, while the folder is listed again (which can take a while when Modrinth
   is slow to name the files). The dialog gives the keyboard back to the "✕" that opened it; when the rows
   were drawn anew while it showed, that "✕" is gone and the focus would stay on the closed dialog: it is let
   go, and the removal's draw hands the keyboard to the row that takes the removed one's place. */
function removeRow(r, inst, kind) {
  const title = str(r.title || r.file);
  const m = modal(`<h2>Видалити «${esc(title)}»?</h2><p>Файл зникне зі збірки. Його завжди можна поставити знову з каталогу.</p>` +
    '<div class="mBtns"><button type="button" class="btn" data-x>Скасувати</button><button type="button" class="btn danger" id="ctRmYes">Видалити</button></div>');
  asking = { key: fileKey(inst, kind, r), yes: $('#ctRmYes', m) };
  $('#ctRmYes', m).addEventListener('click', async () => {
    closeModal();
    const lost = m.contains(document.activeElement);
    if (lost) document.activeElement.blur();
    const key = fileKey(inst, kind, r);
    const file = str(r.file);
    removing.add(key);
    begin(inst, kind);
    try {
      await invoke('content_remove', { instance: inst, kind, file });
      toast('Видалено', asIs(title));
      if (content.inst === inst && content.kind === kind) {
        content.updates.delete(file);
        const at = rows.findIndex(x => str(x.file) === file);
        if (at >= 0 && drawnKey === inst + '\n' + kind && box && $('.ctList', box)) {
          rows = rows.filter(x => str(x.file) !== file);
          if (lost && !parked) parked = { sel: '[data-rm]', n: at };
          draw();
        }
      }
    } catch (e) {
      toast('Не вдалося видалити', errText(e), '!');
    } finally {
      removing.delete(key);
    }
    if (ended(inst, kind) || (content.inst === inst && content.kind === kind)) renderContent();
  });
}

hooks.register('showTab', showTab);
hooks.register('renderContent', renderContent);
hooks.register('refreshContent', refreshContent);
Object.assign(TEST_API, { content, kb, showTab, renderContent, refreshContent, count, COUNTED });
