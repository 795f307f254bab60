/* The launcher's own updates: the check, the banner under the top bar and its pill, the download with its
   eased progress bar, the restart, and the update line of the settings page's About row. */
import { bridge } from '../frame/bridge.js';
import { modal } from '../frame/dialogs.js';
import { $, errText, esc, ico } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { fmtNum } from '../frame/numbers.js';
import { S, TEST_API } from '../frame/state.js';
import { toast } from '../frame/toasts.js';

/* state: '' | 'available' | 'downloading' | 'ready'; hidden: the player put the banner away. */
export const UPD = { state: '', version: '', notes: '', hidden: false };
/* The bar: shown and target percentages and the bytes text. */
export const UPR = { shown: 0, target: 0, bytes: '' };

/* The About row's line when no banner speaks for it; null until the first check ends. */
let aboutLine = null;
let aboutEl = null;
let installing = false;

const running = () => (window.__DV_VER ? String(window.__DV_VER) : '');

/* ---------- Check ---------- */

export function checkUpdate(manual) {
  return bridge.invoke('update_check', {}).then(info => {
    if (!info || typeof info !== 'object') {
      if (manual) toast('У тебе остання версія', `Dalvo Launcher ${running()}`, '✓');
      aboutLine = UPD.version ? lineAfter() : 'У тебе остання версія';
      return;
    }
    if (UPD.state === 'downloading' || UPD.state === 'ready') return;
    UPD.state = 'available';
    UPD.version = String(info.version == null ? '' : info.version);
    UPD.notes = typeof info.notes === 'string' ? info.notes : '';
    aboutLine = lineAfter();
    updBar();
    if (S.auto_update === true) downloadUpdate();
  }, () => {
    if (manual) toast('Не вдалося перевірити оновлення', 'Сервер оновлень недоступний', '!');
    aboutLine = UPD.state === 'ready' || UPD.version ? lineAfter() : 'Не вдалося перевірити — сервер оновлень недоступний';
  }).then(drawAboutAgain);
}
/* The About line once a check has ended and a version is known. */
function lineAfter() {
  if (UPD.state === 'ready') return `Нова версія ${UPD.version} готова — перезапусти лаунчер`;
  return `Є нова версія ${UPD.version}`;
}

/* ---------- Banner and pill ---------- */

function barMarkup() {
  const v = esc(UPD.version);
  const x = '<button type="button" class="ubX" data-upd="hide" aria-label="Пізніше" title="Пізніше">✕</button>';
  if (UPD.state === 'available') {
    return `<div class="ubIco">${ico('up', 20)}</div><div class="ubTxt"><b>Вийшла версія ${v}</b><small>Оновлення займе хвилину, ігри й збірки не зачіпає</small></div>` +
      (UPD.notes ? '<button type="button" class="btn glass" data-upd="notes">Що нового</button>' : '') +
      '<button type="button" class="btn pri" data-upd="go">Оновити</button>' + x;
  }
  if (UPD.state === 'downloading') {
    return '<div class="ubIco"><i class="ubSpin"></i></div>' +
      `<div class="ubTxt"><b>Завантажуємо ${v}…</b><small class="ubPct">0%</small><div class="ubTrack"><i class="ubFill"></i></div></div>` + x;
  }
  return `<div class="ubIco ok">${ico('check', 20)}</div><div class="ubTxt"><b>Версія ${v} готова</b><small>Лаунчер перезапуститься за кілька секунд. Запущені ігри продовжать працювати</small></div>` +
    `<button type="button" class="btn pri" data-upd="install"${installing ? ' disabled' : ''}>${installing ? 'Встановлюємо…' : 'Перезапустити'}</button>` + x;
}

let bound = false;
function bindBar() {
  if (bound) return;
  bound = true;
  $('#updbar').addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-upd]') : null;
    if (!b || b.disabled) return;
    const what = b.dataset.upd;
    if (what === 'go') downloadUpdate();
    else if (what === 'install') installUpdate();
    else if (what === 'notes') showNotes();
    else if (what === 'hide') {
      UPD.hidden = true;
      updBar();
      toast('Оновлення почекає', 'Кнопка «Оновлення» лишилась угорі біля акаунта', '⬆');
    }
  });
  $('#updPill').addEventListener('click', () => {
    UPD.hidden = false;
    updBar();
  });
}

export function updBar() {
  const bar = $('#updbar');
  const pill = $('#updPill');
  if (!bar || !pill) return;
  bindBar();
  const on = !!UPD.state;
  bar.hidden = !on || UPD.hidden;
  bar.dataset.state = UPD.state;
  if (on && !UPD.hidden) {
    const flash = bar.classList.contains('flash');
    bar.innerHTML = barMarkup();
    bar.classList.toggle('flash', flash);
    if (UPD.state === 'downloading') paintBar();
  } else {
    bar.replaceChildren();
  }
  pill.hidden = !on || !UPD.hidden;
  pill.classList.toggle('ok', UPD.state === 'ready');
  pill.textContent = !on ? '' : UPD.state === 'available' ? `Оновлення ${UPD.version}` : UPD.state === 'downloading' ? 'Оновлюється…' : 'Перезапустити';
  drawAboutAgain();
}

function showNotes() {
  const notes = UPD.notes;
  const safe = hooks.ask('md', null, notes);
  const box = modal(`<button type="button" class="mX" data-x aria-label="Закрити" title="Закрити">✕</button><h2>Що нового у ${esc(UPD.version)}</h2>` +
    '<div class="updNotes" data-noi18n></div>');
  const body = $('.updNotes', box);
  if (typeof safe === 'string') body.innerHTML = safe;
  else {
    body.classList.add('plain');
    body.textContent = notes;
  }
}

/* ---------- Download ---------- */

const mib = n => fmtNum(Number(n) / 1048576, 1);
function onProgress(p) {
  if (UPD.state !== 'downloading' || !p || typeof p !== 'object') return;
  const done = Number(p.done) || 0;
  const total = Number(p.total);
  if (p.total != null && Number.isFinite(total) && total > 0) {
    UPR.target = Math.max(UPR.target, Math.min(97, (done * 100) / total));
    UPR.bytes = `${mib(done)} з ${mib(total)} МБ`;
  } else {
    UPR.bytes = `${mib(done)} МБ`;
  }
}
bridge.listen('update-progress', onProgress);

function paintBar() {
  const fill = $('#updbar .ubFill');
  const pct = $('#updbar .ubPct');
  if (settled) {
    if (fill) fill.style.width = '100%';
    if (pct) pct.textContent = '100% • Готово';
    return;
  }
  if (fill) fill.style.width = UPR.shown.toFixed(2) + '%';
  if (pct) pct.textContent = Math.round(UPR.shown) + '%' + (UPR.bytes ? ' • ' + UPR.bytes : '');
}

let loopOn = false;
/* The download has ended and the bar shows its final "100% • Готово": the loop must not paint over it. */
let settled = false;
/* The eased bar, one step per animation frame while downloading. */
export function updProgLoop() {
  if (loopOn) return;
  loopOn = true;
  let last = null;
  const frame = now => {
    if (UPD.state !== 'downloading' || settled) {
      loopOn = false;
      return;
    }
    const dt = last == null ? 0 : Math.min(0.1, Math.max(0, (now - last) / 1000));
    last = now;
    if (UPR.target > UPR.shown) {
      const gap = UPR.target - UPR.shown;
      UPR.shown += Math.min(gap, Math.max(gap * (1 - Math.exp(-3.2 * dt)), 10 * dt));
    }
    paintBar();
    if (UPR.shown >= 99.9 && UPR.target >= 100) {
      loopOn = false;
      return;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export function downloadUpdate() {
  if (UPD.state === 'downloading') return Promise.resolve();
  UPD.state = 'downloading';
  UPD.hidden = false;
  UPR.shown = 0;
  UPR.target = 4;
  UPR.bytes = '';
  settled = false;
  updBar();
  updProgLoop();
  return bridge.invoke('update_download', {}).then(() => {
    UPR.target = 100;
    const since = Date.now();
    return new Promise(resolve => {
      const wait = () => {
        if (UPR.shown >= 99.6 || Date.now() - since >= 2500) resolve();
        else setTimeout(wait, 50);
      };
      wait();
    }).then(() => {
      settled = true;
      UPR.shown = 100;
      paintBar();
      const bar = $('#updbar');
      bar.classList.add('flash');
      return new Promise(res => setTimeout(res, 500)).then(() => {
        bar.classList.remove('flash');
        UPD.state = 'ready';
        updBar();
      });
    });
  }, e => {
    UPD.state = 'available';
    updBar();
    toast('Оновлення не завантажилось', errText(e), '!');
  });
}

function installUpdate() {
  if (installing) return Promise.resolve();
  installing = true;
  updBar();
  return bridge.invoke('update_install', {}).then(() => {
    installing = false;
  }, e => {
    installing = false;
    updBar();
    toast('Не вдалося встановити', errText(e), '!');
  });
}

/* ---------- About row ---------- */

function aboutText() {
  if (UPD.state && !UPD.hidden) {
    if (UPD.state === 'ready') return `Версія ${UPD.version} готова`;
    if (UPD.state === 'downloading') return `Завантажуємо ${UPD.version}…`;
    return `Вийшла версія ${UPD.version}`;
  }
  if (aboutLine != null) return aboutLine;
  if (UPD.state === 'ready') return `Нова версія ${UPD.version} готова — перезапусти лаунчер`;
  if (UPD.version) return `Є нова версія ${UPD.version}`;
  return 'Перевір, чи є нова версія';
}

export function aboutUpd(el) {
  if (!el) return;
  aboutEl = el;
  const s = UPD.state;
  const label = s === 'ready' ? (installing ? 'Встановлюємо…' : 'Перезапустити') : s === 'available' ? 'Оновити' : 'Перевірити';
  el.innerHTML = '<span class="auLine"></span>' +
    `<button type="button" class="btn ${s === 'ready' || s === 'available' ? 'pri' : 'glass'} auBtn"${s === 'downloading' || installing ? ' disabled' : ''}>${label}</button>`;
  $('.auLine', el).textContent = aboutText();
  $('.auBtn', el).addEventListener('click', e => {
    if (!e.currentTarget.disabled) updAction();
  });
}
function drawAboutAgain() {
  if (aboutEl && aboutEl.isConnected) aboutUpd(aboutEl);
}

/* The About row's button: download, restart or check. */
export function updAction() {
  if (UPD.state === 'available') return downloadUpdate();
  if (UPD.state === 'ready') return installUpdate();
  if (UPD.state === 'downloading') return Promise.resolve();
  return checkUpdate(true);
}

hooks.register('checkUpdate', manual => checkUpdate(manual === true));
hooks.register('updBar', updBar);
hooks.register('aboutUpd', aboutUpd);
TEST_API.upd = () => ({ UPD: Object.assign({}, UPD), UPR: Object.assign({}, UPR) });
