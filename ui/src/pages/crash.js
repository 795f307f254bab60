/* The crash window and the stuck-loader watch.

   When a game ends badly the window shows the core's crash analysis with buttons that act on it. The
   watch catches the mod loaders' own "incompatible mods" screen, which never exits: it ends that game
   and opens the same window. Every text of the analysis, mod names and file names go in as text. */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { errText } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { INST, TEST_API, setSelectedInst } from '../frame/state.js';
import { toast } from '../frame/toasts.js';
import { openConsole } from './console.js';
import { launchAt, loaderName } from './play-state.js';

export const KIND_ICON = {
  missing_dep: '🧩', wrong_version: '🕰', incompatible: '⚔', java: '☕', memory: '🧠',
  mixin: '🔧', config: '📄', suspect: '🔎', unknown: '💥'
};
const TAIL_LINES = 12;
const FEEDBACK_LINES = 15;
const FEEDBACK_MAX = 2900;

/* ---------- Stuck-loader watch ---------- */

const STUCK_RX = /incompatible mods found|incompatible mod set|missing or unsupported mandatory dependencies|some of your mods are incompatible/i;
const STUCK_WAIT = 1500;
const STUCK_MARK = 10000;
/* Instances whose stuck screen was already handled, each with the mark of the run it was caught in. The
   mark lives 10 s after the window was asked, and no longer than its run: the next run of the instance (a
   fix, then "Запустити ще раз" within seconds) may stop on the same screen and is caught like the first. */
export const stuckSeen = new Map();
/* Instances this watch stopped: their end reads "exited", and ends like a crash for the window. */
const stuckStops = new Set();
export const takeStuckStop = id => stuckStops.delete(id);

function watch(line) {
  if (!line || line.id == null) return;
  const id = String(line.id);
  if (stuckSeen.has(id) || !STUCK_RX.test(String(line.text || ''))) return;
  const mark = {};
  stuckSeen.set(id, mark);
  setTimeout(() => {
    stuckStops.add(id);
    const after = () => {
      crashWindow(id);
      setTimeout(() => {
        if (stuckSeen.get(id) === mark) stuckSeen.delete(id);
      }, STUCK_MARK);
    };
    bridge.invoke('game_stop', { id }).then(after, () => {
      stuckStops.delete(id);
      after();
    });
  }, STUCK_WAIT);
}
/* A run starts: the mark of the one before is not its. */
function onGame(ev) {
  if (ev && ev.id != null && ev.state === 'running') stuckSeen.delete(String(ev.id));
}

/* ---------- The window ---------- */

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
};
const str = v => (v == null ? '' : String(v));
/* The first n code points of a text. */
const cut = (s, n) => Array.from(s).slice(0, n).join('');

/* The feedback form's prefilled text. */
export function crashReport(a, inst, name) {
  const tail = Array.isArray(a.tail) ? a.tail.map(str) : [];
  const where = inst ? `${name} (${loaderName(inst.loader)} ${str(inst.version)})` : name;
  const text = [`Гра впала: ${str(a.title)}`, `Збірка: ${where}`, str(a.detail), '', 'Останні рядки логу:']
    .concat(tail.slice(-FEEDBACK_LINES)).join('\n');
  return cut(text, FEEDBACK_MAX);
}

/* A finished fix: the button is disabled, reads its result and loses its primary look. */
const done = (b, text) => {
  b.disabled = true;
  b.textContent = text;
  b.classList.remove('pri');
};

function installFix(id, mod, b, err) {
  b.disabled = true;
  b.textContent = '…';
  err(null);
  bridge.invoke('mr_install', { instance: id, project: mod, kind: 'mod' }).then(() => {
    done(b, 'Встановлено');
    hooks.call('refreshContent', id);
  }, () => bridge.invoke('mr_search', {
    kind: 'mod', query: mod, categories: [], sort: 'relevance', offset: 0, instance: id, gameVersion: null, loader: null
  }).then(r => {
    const hit = r && Array.isArray(r.hits) ? r.hits[0] : null;
    if (!hit || typeof hit.project_id !== 'string' || !hit.project_id) throw new Error('no hit');
    return bridge.invoke('mr_install', { instance: id, project: hit.project_id, kind: 'mod' }).then(() => {
      done(b, `Встановлено: ${str(hit.title)}`);
      hooks.call('refreshContent', id);
    });
  }).catch(() => {
    err(`Не знайшли «${mod}» на Modrinth — пошукай у каталозі вручну`);
    b.disabled = false;
    b.textContent = 'Встановити';
  }));
}

export function crashWindow(id) {
  id = String(id);
  return bridge.invoke('crash_analyze', { id, since: launchAt.get(id) || 0 }).then(a => showCrash(id, a || {}),
    e => toast('Гра закрилась з помилкою', errText(e), '!'));
}

function showCrash(id, a) {
  const inst = INST.find(i => i && i.id === id) || null;
  const name = inst && typeof inst.name === 'string' ? inst.name : 'збірка';
  const kind = Object.prototype.hasOwnProperty.call(KIND_ICON, a.kind) ? a.kind : 'unknown';
  const box = el('div', 'crash');
  box.dataset.kind = kind;

  const head = el('div', 'crHead');
  head.append(el('span', 'crIco', KIND_ICON[kind]));
  const ht = el('div', 'crHt');
  ht.append(el('h2', 'crTitle', str(a.title)), el('div', 'crSub', `«${name}» закрилась з помилкою`));
  const x = el('button', 'crX', '✕');
  x.type = 'button';
  x.dataset.x = '';
  x.setAttribute('aria-label', 'Закрити');
  x.title = 'Закрити';
  head.append(ht, x);
  box.append(head, el('p', 'crDetail', str(a.detail)));

  const errLine = el('div', 'mErr');
  errLine.hidden = true;
  const err = t => {
    const s = t == null ? '' : errText(t);
    errLine.textContent = s;
    errLine.hidden = !s;
  };

  const missing = Array.isArray(a.missing) ? a.missing.filter(Array.isArray) : [];
  const mods = Array.isArray(a.mods) ? a.mods.filter(m => m && typeof m === 'object') : [];
  if (missing.length || mods.length) {
    const list = el('div', 'crList');
    for (const [mod, by] of missing) {
      const r = el('div', 'crRow miss');
      const t = el('div', 'crRt');
      const b = el('b', null, str(mod));
      b.dataset.noi18n = '';
      const sm = el('small', null, 'потрібен для ');
      const who = el('span', null, str(by));
      who.dataset.noi18n = '';
      sm.append(who);
      t.append(b, sm);
      const btn = el('button', 'btn pri sm', 'Встановити');
      btn.type = 'button';
      btn.addEventListener('click', () => installFix(id, str(mod), btn, err));
      r.append(t, btn);
      list.append(r);
    }
    for (const m of mods) {
      const r = el('div', 'crRow mod');
      const t = el('div', 'crRt');
      const b = el('b', null, str(m.name || m.id));
      b.dataset.noi18n = '';
      const sm = el('small', null, m.file ? str(m.file) : str(m.id));
      sm.dataset.noi18n = '';
      t.append(b, sm);
      r.append(t);
      if (m.file) {
        const btn = el('button', 'btn glass sm', 'Вимкнути');
        btn.type = 'button';
        btn.addEventListener('click', () => {
          btn.disabled = true;
          err(null);
          bridge.invoke('content_toggle', { instance: id, kind: 'mod', file: String(m.file), enabled: false }).then(() => {
            done(btn, 'Вимкнено');
            hooks.call('refreshContent', id);
          }, e => {
            btn.disabled = false;
            err(e);
          });
        });
        r.append(btn);
      }
      list.append(r);
    }
    box.append(list);
  }
  const tail = Array.isArray(a.tail) ? a.tail.map(str) : [];
  if (kind === 'unknown' && tail.length) {
    const pre = el('pre', 'crTail', tail.slice(-TAIL_LINES).join('\n'));
    pre.dataset.noi18n = '';
    box.append(pre);
  }
  box.append(errLine);

  const btns = el('div', 'mBtns crBtns');
  const add = (text, cls, fn) => {
    const b = el('button', 'btn ' + cls, text);
    b.type = 'button';
    b.addEventListener('click', () => fn(b));
    btns.append(b);
    return b;
  };
  if (a.report) {
    add('Звіт про краш', 'glass', () => {
      err(null);
      bridge.invoke('crash_open', { path: String(a.report) }).catch(e => err(e));
    });
  }
  add('Надіслати нам', 'glass', () => hooks.call('feedback', crashReport(a, inst, name)));
  add('Консоль', 'glass', () => {
    closeModal();
    openConsole(id);
  });
  if (kind === 'memory' && inst) add('Налаштування збірки', 'glass', () => hooks.call('instSettings', inst, 'launch'));
  add('Запустити ще раз', 'pri', () => {
    closeModal();
    setSelectedInst(id);
    hooks.call('renderHome');
    hooks.call('pressPlay');
  });
  box.append(btns);
  modal(box);
  return box;
}

bridge.listen('game-log', watch);
bridge.listen('game', onGame);
hooks.register('crashWindow', crashWindow);
Object.assign(TEST_API, { crashReport, stuckSeen });
