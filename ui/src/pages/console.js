/* The console drawer: the log of one instance's game, the lines the core has buffered since its launch
   and, while the drawer is open, every new line as it comes.

   Live lines only queue, and the queue keeps the newest MAXL (older ones could never show). Each animation
   frame draws at most PER_FRAME of them: it reads the scroll position once, before any write, builds the
   rows off the page, appends them as one fragment and trims the body to MAXL rows in one cut; what is left
   waits for the next frame. A flood of lines thus costs a bounded piece of work per frame, and once it
   stops the body holds the newest MAXL lines a few frames later. Log lines are outside text: they go in as
   text and stand in #consBody, which the language switcher skips. */
import { bridge } from '../frame/bridge.js';
import { $, $$, errText } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { placeKnob } from '../frame/seg.js';
import { INST, RUN, TEST_API } from '../frame/state.js';
import { toast } from '../frame/toasts.js';

export const MAXL = 1500;
/* Rows drawn in one animation frame at most: each redraw also lays out the whole body (up to MAXL rows),
   and this many new ones keep that within about two frames' time; a full drawer's worth drains in eight. */
const PER_FRAME = 200;
/* While a flood goes on (more than a frame's worth waiting, and more still coming), the body is redrawn
   at most this often (ms): every redraw of a full body costs a layout of all its rows, and the frames in
   between stay free for the rest of the page. Once the lines stop, what waits drains frame by frame. */
const FLOOD_GAP = 250;
/* The instance whose log the drawer shows; it stays after the drawer closes. */
export let consId = null;
let open = false;
/* Lines waiting for the next frame, and the frame asked for. */
let queue = [];
let frame = 0;
/* Whether lines came since the last redraw, and when that was (performance.now()). */
let arrived = false;
let drawn = -Infinity;
/* The opening whose game_log answer is awaited (0: none); live lines wait in the queue meanwhile. */
let opening = 0;
let openings = 0;
const FOLLOW_PX = 40;

export const consOpen = () => open;
const body = () => $('#consBody');

function build() {
  const el = $('#cons');
  if (!el || $('#consBody')) return;
  el.setAttribute('role', 'region');
  el.setAttribute('aria-label', 'Консоль гри');
  el.innerHTML = '<div class="cHead"><i class="cDot"></i><b class="cTitle">Консоль · <span class="cName">гра</span></b><span class="cState">гра закрита</span>' +
    '<div class="seg cSeg"><i class="knob"></i><button type="button" class="on" data-lv="all">Усе</button>' +
    '<button type="button" data-lv="warn">Попередження</button><button type="button" data-lv="err">Помилки</button></div>' +
    '<span class="cSp"></span><button type="button" class="btn glass sm" id="consCopy">Копіювати</button>' +
    '<button type="button" class="btn glass sm" id="consDir">Тека логів</button>' +
    '<button type="button" class="btn glass sm cX" id="consX" aria-label="Закрити консоль" title="Закрити консоль">✕</button></div>' +
    '<div id="consBody"></div>';
  $('#consX').addEventListener('click', closeConsole);
  $('#consCopy').addEventListener('click', copyLog);
  $('#consDir').addEventListener('click', () => {
    if (consId == null) return;
    bridge.invoke('instance_folder', { id: consId, sub: 'logs' }).catch(e => toast('Не вдалося відкрити теку', errText(e), '!'));
  });
}

const levelOf = l => {
  const v = l && typeof l.level === 'string' && l.level ? l.level.toUpperCase() : 'INFO';
  return v;
};
/* The level as shown (its first five characters) and the row's class, per level text. Games use a
   handful of levels; an odd one is worked out each time rather than kept. */
const LEVELS = new Map();
function levelLook(lv) {
  let k = LEVELS.get(lv);
  if (k) return k;
  k = { cut: lv.length <= 5 ? lv : Array.from(lv).slice(0, 5).join(''), cls: 'cl lv-' + (lv.replace(/[^A-Z]/g, '') || 'INFO') };
  if (LEVELS.size < 32) LEVELS.set(lv, k);
  return k;
}
const str = v => (v == null ? '' : String(v));

/* One row: time, level and text spans, each holding one text node. Rows are cloned from a blank one
   (cheaper than building each element) and filled through their text nodes. */
let blank = null;
function row(l) {
  if (!blank) {
    blank = document.createElement('div');
    for (const c of ['ct', 'cv', 'cx']) {
      const s = document.createElement('span');
      s.className = c;
      s.appendChild(document.createTextNode(''));
      blank.appendChild(s);
    }
  }
  const k = levelLook(levelOf(l));
  const r = blank.cloneNode(true);
  r.className = k.cls;
  const t = r.firstChild;
  const v = t.nextSibling;
  t.firstChild.data = str(l && l.time);
  v.firstChild.data = k.cut;
  v.nextSibling.firstChild.data = str(l && l.text);
  r._line = l;
  return r;
}
/* Keeps the body at MAXL rows, the oldest going first, in one cut. */
function trim(b) {
  const extra = b.childElementCount - MAXL;
  if (extra <= 0) return;
  if (extra === 1) {
    b.firstElementChild.remove();
    return;
  }
  const r = document.createRange();
  r.setStartBefore(b.firstElementChild);
  r.setEndAfter(b.children[extra - 1]);
  r.deleteContents();
}
/* Appends rows for lines (the newest MAXL of them) in one fragment. The scroll position is read once,
   before anything is written; a view then within FOLLOW_PX of the bottom (or follow) stays at the bottom. */
function append(lines, follow) {
  const b = body();
  if (!b || !lines.length) return;
  const atBottom = follow || b.scrollHeight - b.scrollTop - b.clientHeight < FOLLOW_PX;
  const frag = document.createDocumentFragment();
  for (let i = Math.max(0, lines.length - MAXL); i < lines.length; i++) frag.appendChild(row(lines[i]));
  b.appendChild(frag);
  trim(b);
  if (atBottom) b.scrollTop = b.scrollHeight;
}
function flush(now) {
  frame = 0;
  if (opening || !open) return;
  if (queue.length > MAXL) queue = queue.slice(-MAXL);
  if (arrived && queue.length > PER_FRAME && now - drawn < FLOOD_GAP) {
    frame = requestAnimationFrame(flush);
    return;
  }
  arrived = false;
  drawn = now;
  let lines = queue;
  if (queue.length > PER_FRAME) {
    lines = queue.slice(0, PER_FRAME);
    queue = queue.slice(PER_FRAME);
    frame = requestAnimationFrame(flush);
  } else {
    queue = [];
  }
  append(lines, false);
}
function enqueue(l) {
  queue.push(l);
  arrived = true;
  if (queue.length >= 2 * MAXL) queue = queue.slice(-MAXL);
  if (!frame && !opening) frame = requestAnimationFrame(flush);
}

function onLog(l) {
  if (!open || !l || consId == null || String(l.id) !== consId) return;
  enqueue(l);
}

/* Lines equal as the core sends them (the buffer and the event carry the same records). */
const same = (a, b) => a && b && str(a.time) === str(b.time) && str(a.level) === str(b.level) &&
  str(a.thread) === str(b.thread) && str(a.text) === str(b.text);
/* How many of the first live lines the batch already ends with. */
function overlap(batch, live) {
  const most = Math.min(batch.length, live.length);
  for (let k = most; k > 0; k--) {
    let ok = true;
    for (let i = 0; i < k && ok; i++) ok = same(batch[batch.length - k + i], live[i]);
    if (ok) return k;
  }
  return 0;
}

export function consHead() {
  const el = $('#cons');
  if (!el) return;
  const it = INST.find(i => i && i.id === consId);
  const known = !!(it && typeof it.name === 'string');
  const running = consId != null && RUN.has(consId);
  /* An instance's name is the player's own text: the language switcher leaves it alone. */
  const n = $('.cName', el);
  if (n) {
    n.textContent = known ? it.name : 'гра';
    if (known) n.dataset.noi18n = '';
    else delete n.dataset.noi18n;
  }
  const s = $('.cState', el);
  if (s) s.textContent = running ? 'гра працює' : 'гра закрита';
  el.classList.toggle('live', running);
}

export function openConsole(id) {
  build();
  consId = String(id);
  const b = body();
  b.replaceChildren();
  queue = [];
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  open = true;
  consHead();
  $('#cons').classList.add('on');
  const seg = $('.cSeg');
  if (seg) requestAnimationFrame(() => placeKnob(seg));
  const mine = ++openings;
  opening = mine;
  bridge.invoke('game_log', { id: consId }).then(lines => {
    if (opening !== mine) return;
    opening = 0;
    const batch = Array.isArray(lines) ? lines.slice(-MAXL) : [];
    const live = queue.slice(overlap(batch, queue));
    queue = [];
    append(batch.concat(live), true);
  }, () => {
    if (opening !== mine) return;
    opening = 0;
    const live = queue;
    queue = [];
    append(live, true);
  });
  hooks.call('playState');
}
export function closeConsole() {
  open = false;
  opening = 0;
  queue = [];
  const el = $('#cons');
  if (el) el.classList.remove('on');
  hooks.call('playState');
}
export function toggleConsole(id) {
  if (open && consId === String(id)) closeConsole();
  else openConsole(id);
}

/* The level filter hides rows; it removes none. */
function setFilter(lv) {
  const b = body();
  if (!b) return;
  b.classList.toggle('f-warn', lv === 'warn');
  b.classList.toggle('f-err', lv === 'err');
}
const shown = (r, lv) => lv === 'all' || (lv === 'warn' ? /\blv-(WARN|ERROR|FATAL)\b/ : /\blv-(ERROR|FATAL)\b/).test(r.className);
function filterNow() {
  const b = body();
  return b && b.classList.contains('f-err') ? 'err' : b && b.classList.contains('f-warn') ? 'warn' : 'all';
}
function copyLog() {
  const lv = filterNow();
  const text = $$('#consBody > .cl').filter(r => shown(r, lv)).map(r => {
    const l = r._line || {};
    return `${str(l.time)} ${levelOf(l)} ${str(l.text)}`;
  }).join('\n');
  try {
    navigator.clipboard.writeText(text).then(() => toast('Лог скопійовано', 'Можна вставити в чат підтримки'), () => {});
  } catch (e) { /* silent */ }
}

build();
bridge.listen('game-log', onLog);
hooks.register('onSegPick', (seg, btn) => {
  if (seg && seg.classList.contains('cSeg') && btn) setFilter(btn.dataset.lv);
});
hooks.register('openConsole', openConsole);
hooks.register('toggleConsole', toggleConsole);
hooks.register('consHead', consHead);
Object.assign(TEST_API, { consOpen, consId: () => consId, MAXL });
