/* Accounts in the page: the account button with its menu, the pixel heads, the add-account sheet with
   its three sign-in dialogs (Microsoft device code, Ely.by with an optional second-factor step, offline
   nickname), the "Мої акаунти" rows of the settings page and the guard that asks for an account before
   a game starts.

   The page keeps no account data of its own: every change goes through an account command of the core,
   which answers with the whole store ({active, accounts}); setAcc replaces the copy with that answer and
   redraws every account view. Names, codes, addresses and error texts from outside go in as text.
   Secrets (the Ely.by password, the second-factor code) live only in the open form's fields and, between
   the two Ely.by steps, in elyForm.saved; every way of closing the sheet drops them. */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal, modalOpen } from '../frame/dialogs.js';
import { $, $$, button, errText, esc, ico } from '../frame/dom.js';
import { endpoint } from '../frame/endpoints.js';
import { giveBack, menuKeys } from '../frame/focus.js';
import { hooks } from '../frame/hooks.js';
import { go } from '../frame/nav.js';
import { TEST_API, cur } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';

/* ---------- State ---------- */

/* The page's copy of the account store. */
export let ACCS = { active: null, accounts: [] };
/* Replaces the copy with a command's answer (anything else counts as the empty store) and redraws. */
export function setAcc(store) {
  const s = store && typeof store === 'object' && !Array.isArray(store) ? store : {};
  const accounts = Array.isArray(s.accounts) ? s.accounts.filter(a => a && typeof a === 'object') : [];
  ACCS = { active: s.active == null ? null : s.active, accounts };
  heads();
}
export const activeAcc = () => (ACCS.active == null ? null : ACCS.accounts.find(a => a.id === ACCS.active) || null);

export const KIND_LONG = { microsoft: 'Ліцензія Microsoft', elyby: 'Акаунт Ely.by', offline: 'Без ліцензії (офлайн)' };
export const KIND_SHORT = { microsoft: 'Ліцензія', elyby: 'Ely.by', offline: 'Офлайн' };
/* The kind an account is drawn as: an unknown kind counts as offline. */
export const kindOf = a => (a && Object.prototype.hasOwnProperty.call(KIND_LONG, a.kind) ? a.kind : 'offline');
export const kindLong = a => KIND_LONG[kindOf(a)];
const accName = a => (a && a.name != null ? String(a.name) : '');

/* The packaged default head picture (64×64). */
export const STEVE = 'assets/steve.png';
/* Picture address -> {img, started, failed}: one shared image per address, loaded once. */
export const skinImg = new Map();
/* Microsoft player name -> PNG data URL (known) or null (asked, or known to have none); absent = never
   asked. Lives as long as the page. */
export const skinCache = new Map();
/* The Microsoft sign-in whose device code was issued and whose ms_finish has not ended yet, or null. */
export let msPending = null;

/* The Ely.by skin service, as the core names it (its skin files lie under "/skins/{name}.png"). */
const elySkins = () => endpoint('elyby_skins', 'https://skinsystem.ely.by');
export const elySkinUrl = name => `${elySkins()}/skins/${encodeURIComponent(String(name))}.png`;

/* ---------- Heads ---------- */

/* Draws the flat front of a head (face at 8,8 with the hat layer at 40,8 over it) from the skin picture
   at url into canvas, shown 8×8 and scaled up by the style sheet. A picture that has not loaded yet is
   drawn when it arrives, unless a later call on the same canvas has drawn already; a picture that
   failed leaves the canvas as it was. */
export function headFrom(url, canvas) {
  if (!url || !canvas || typeof canvas.getContext !== 'function') return;
  let e = skinImg.get(url);
  if (!e) {
    const img = new Image();
    e = { img, started: false, failed: false };
    const entry = e;
    img.addEventListener('error', () => { entry.failed = true; });
    skinImg.set(url, e);
  }
  if (canvas.width !== 8) canvas.width = 8;
  if (canvas.height !== 8) canvas.height = 8;
  const seq = (canvas.__headSeq = (canvas.__headSeq || 0) + 1);
  const { img } = e;
  const draw = () => {
    if ((canvas.__headDrawn || 0) > seq) return;
    canvas.__headDrawn = seq;
    const g = canvas.getContext('2d');
    if (!g) return;
    g.imageSmoothingEnabled = false;
    g.clearRect(0, 0, 8, 8);
    g.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    g.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  };
  if (e.failed) return;
  if (img.complete && img.naturalWidth > 0) {
    draw();
    return;
  }
  img.addEventListener('load', draw, { once: true });
  if (!e.started) {
    e.started = true;
    img.src = url;
  }
}

/* Draws an account's head: Ely.by from its skin service over Steve; Microsoft from skinCache (asked
   once per name through fetch_skin); offline and no account: Steve. */
export function drawHead(canvas, acc) {
  if (!canvas) return;
  const kind = acc ? kindOf(acc) : 'offline';
  if (kind === 'elyby') {
    headFrom(STEVE, canvas);
    headFrom(elySkinUrl(accName(acc)), canvas);
    return;
  }
  if (kind === 'microsoft') {
    const name = accName(acc);
    const known = skinCache.get(name);
    if (known) {
      headFrom(known, canvas);
      return;
    }
    headFrom(STEVE, canvas);
    if (!skinCache.has(name)) {
      skinCache.set(name, null);
      bridge.invoke('fetch_skin', { username: name }).then(v => {
        if (typeof v === 'string' && v) {
          skinCache.set(name, v);
          heads();
        }
      }, () => {});
    }
    return;
  }
  headFrom(STEVE, canvas);
}

const headCanvas = (cls, acc) => {
  const c = document.createElement('canvas');
  c.className = cls;
  c.width = c.height = 8;
  drawHead(c, acc);
  return c;
};
const LOGIN_ICO = '<svg class="ico" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3"/><path d="M10 17l5-5-5-5M15 12H3"/></svg>';

/* Redraws every account view: the top-bar button, the menu, the profile's head and name and
   licence-only elements, and the settings rows where they show. */
export function heads() {
  const a = activeAcc();
  const btn = $('#acct');
  if (btn) {
    btn.classList.toggle('guest', !a);
    btn.replaceChildren();
    const head = document.createElement('span');
    head.className = 'acHead';
    if (a) head.appendChild(headCanvas('acCv', a));
    else head.innerHTML = LOGIN_ICO;
    const txt = document.createElement('span');
    txt.className = 'acTxt';
    txt.innerHTML = '<span class="acName"></span><span class="acKind"></span>';
    $('.acName', txt).textContent = a ? accName(a) : 'Увійти';
    $('.acKind', txt).textContent = !a ? 'Microsoft, Ely.by або офлайн'
      : kindOf(a) === 'offline' ? '● Офлайн' : '● ' + kindLong(a);
    btn.append(head, txt);
    btn.setAttribute('aria-haspopup', a ? 'menu' : 'dialog');
    if (!a) closeMenu();
  }
  /* The profile page (and any other view of the current player) marks its elements. */
  $$('canvas[data-acc-head]').forEach(c => drawHead(c, a));
  $$('[data-acc-name]').forEach(el => { el.textContent = a ? accName(a) : 'Гість'; });
  $$('[data-lic-only]').forEach(el => { el.hidden = !a || kindOf(a) !== 'microsoft'; });
  drawMenu();
  if (rowsEl && rowsEl.isConnected) accountRows(rowsEl);
}

/* ---------- Menu ---------- */

const menuOpen = () => { const m = $('#menu'); return !!m && !m.hidden; };
/* Closing gives the keyboard back to the account button when it was in the menu. */
function closeMenu() {
  const m = $('#menu');
  const was = !!m && !m.hidden;
  if (m) m.hidden = true;
  const b = $('#acct');
  if (b) b.setAttribute('aria-expanded', 'false');
  if (was) giveBack(b, m);
}
export function toggleAccountMenu() {
  if (!activeAcc()) {
    closeMenu();
    accountSheet();
    return;
  }
  const m = $('#menu');
  if (!m) return;
  const open = m.hidden;
  if (open) drawMenu();
  m.hidden = !open;
  $('#acct').setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open) {
    const first = $('[role=menuitem]', m);
    if (first) first.focus();
  } else {
    giveBack($('#acct'), m);
  }
}

function menuItem(label, onPick, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'mi' + (cls ? ' ' + cls : '');
  b.setAttribute('role', 'menuitem');
  b.innerHTML = label;
  b.addEventListener('click', () => {
    closeMenu();
    onPick();
  });
  return b;
}
const sep = () => {
  const d = document.createElement('div');
  d.className = 'mSep';
  d.setAttribute('role', 'separator');
  return d;
};

function drawMenu() {
  const m = $('#menu');
  if (!m) return;
  const a = activeAcc();
  /* A redraw while the keyboard is in the menu keeps it on the same place. */
  const had = $$('[role=menuitem]', m).indexOf(document.activeElement);
  m.replaceChildren();
  if (had >= 0) queueMicrotask(() => {
    const items = $$('[role=menuitem]', m);
    if (!m.hidden && items.length) items[Math.min(had, items.length - 1)].focus();
  });
  if (a) {
    const h = document.createElement('div');
    h.className = 'mHead';
    h.appendChild(headCanvas('mHd', a));
    const t = document.createElement('div');
    t.className = 'mWho';
    t.innerHTML = '<b></b><span class="kChip"></span>';
    $('b', t).textContent = accName(a);
    const chip = $('.kChip', t);
    chip.textContent = KIND_SHORT[kindOf(a)];
    chip.classList.add('k-' + kindOf(a));
    h.appendChild(t);
    m.appendChild(h);
  }
  for (const o of ACCS.accounts) {
    if (a && o.id === a.id) continue;
    const item = menuItem('', () => switchTo(o), 'mAcc');
    item.appendChild(headCanvas('mSm', o));
    const n = document.createElement('span');
    n.className = 'mN';
    n.textContent = accName(o);
    const k = document.createElement('small');
    k.textContent = KIND_SHORT[kindOf(o)].toLowerCase();
    item.append(n, k);
    m.appendChild(item);
  }
  m.appendChild(menuItem('<span class="mPlus">+</span> Додати акаунт', accountSheet));
  if (a) {
    m.appendChild(sep());
    m.appendChild(menuItem(ico('profile', 18) + ' Мій профіль', () => go('profile')));
  }
  m.appendChild(menuItem(ico('settings', 18) + ' Налаштування', () => go('settings')));
  if (a) {
    m.appendChild(sep());
    m.appendChild(menuItem(ico('logout', 18) + ` Вийти з акаунта ${esc(accName(a))}`, () => signOut(a), 'danger'));
  }
}

function switchTo(acc) {
  bridge.invoke('account_set_active', { id: acc.id }).then(store => {
    setAcc(store);
    const now = activeAcc();
    toast('Акаунт змінено', now ? asIs(accName(now)) : '');
    redrawSettings();
  }, () => {});
}

const SIGN_OUT_TEXT = {
  microsoft: 'Щоб повернутися, доведеться знову увійти через Microsoft.',
  offline: 'Офлайн-нік можна буде додати знову будь-коли.',
  elyby: 'Щоб грати з ним знову, треба буде увійти ще раз.'
};
function signOut(acc) {
  const box = modal(`<h2>Вийти з акаунта ${esc(accName(acc))}?</h2><p>${SIGN_OUT_TEXT[kindOf(acc)]}</p>` +
    '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button>' +
    '<button type="button" class="btn danger" data-acc-out>Вийти</button></div>');
  $('[data-acc-out]', box).addEventListener('click', () => {
    closeModal();
    removeAcc(acc, () => toast('Ти вийшов з акаунта', asIs(accName(acc))));
  });
}
function removeAcc(acc, after) {
  bridge.invoke('account_remove', { id: acc.id }).then(store => {
    setAcc(store);
    if (after) after();
    redrawSettings();
  }, () => {});
}
/* The settings page shows who is active (its owner-only page too): drawn again after a change. */
function redrawSettings() {
  if (cur === 'settings') hooks.call('renderSettings');
}

/* ---------- The settings rows ("Мої акаунти") ---------- */

let rowsEl = null;
export function accountRows(el) {
  if (!el) return;
  rowsEl = el;
  el.replaceChildren();
  const list = document.createElement('div');
  list.className = 'accList';
  if (!ACCS.accounts.length) {
    const none = document.createElement('div');
    none.className = 'accNone';
    none.textContent = 'Ще немає жодного акаунта.';
    list.appendChild(none);
  }
  for (const a of ACCS.accounts) {
    const row = document.createElement('div');
    row.className = 'accRow';
    row.dataset.acc = String(a.id);
    row.appendChild(headCanvas('accHd', a));
    const t = document.createElement('div');
    t.className = 'accT';
    t.innerHTML = '<b></b><small></small>';
    $('b', t).textContent = accName(a);
    $('small', t).textContent = kindLong(a);
    row.appendChild(t);
    if (a.id === ACCS.active) {
      const chip = document.createElement('span');
      chip.className = 'chip accOn';
      chip.textContent = 'Активний';
      row.appendChild(chip);
    } else {
      row.appendChild(button('btn glass accUse', 'Зробити активним', () => switchTo(a)));
    }
    const x = button('accX', '✕');
    x.setAttribute('aria-label', `Видалити ${accName(a)}`);
    x.title = `Видалити ${accName(a)}`;
    x.addEventListener('click', () => askRemove(a));
    row.appendChild(x);
    list.appendChild(row);
  }
  const add = button('btn glass accAdd', '+ Додати акаунт', accountSheet);
  el.append(list, add);
}
function askRemove(acc) {
  const box = modal(`<h2>Видалити акаунт ${esc(accName(acc))}?</h2><p>Щоб грати з ним знову, треба буде увійти ще раз.</p>` +
    '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button>' +
    '<button type="button" class="btn danger" data-acc-del>Видалити</button></div>');
  $('[data-acc-del]', box).addEventListener('click', () => {
    closeModal();
    removeAcc(acc);
  });
}

/* ---------- The add-account sheet ---------- */

/* The open sheet: {root (its element in the dialog box), view (counts the views drawn into it)}; null
   when closed. */
let sheet = null;
let watching = false;

/* Any way the sheet leaves the dialog box (Escape, the veil, a closer, another dialog taking the box)
   runs closeSheet, so a dismissed sign-in is cancelled and its secrets are dropped. */
function watchSheet() {
  if (watching) return;
  watching = true;
  const check = () => {
    if (sheet && (!sheet.root.isConnected || !modalOpen())) closeSheet();
  };
  const mo = new MutationObserver(check);
  mo.observe($('#modal'), { childList: true });
  mo.observe($('#veil'), { attributes: true, attributeFilter: ['class'] });
}

export function accountSheet() {
  closeMenu();
  if (sheet) closeSheet(false);
  watchSheet();
  const root = document.createElement('div');
  root.className = 'accSheet';
  sheet = { root, view: 0 };
  modal(root);
  drawOptions();
}

/* Ends the sheet: cancels a waiting Microsoft sign-in (not awaited), drops the kept Ely.by login and
   password and empties the secret fields; then hides the dialog when it still shows the sheet. */
export function closeSheet(hide = true) {
  const s = sheet;
  sheet = null;
  if (msPending) {
    msPending = null;
    bridge.invoke('ms_cancel', {}).catch(() => {});
  }
  elyForm.saved = null;
  if (!s) return;
  $$('input', s.root).forEach(i => { if (i.dataset.secret != null) i.value = ''; });
  if (hide && s.root.isConnected && modalOpen()) closeModal();
}

/* Draws a new view into the open sheet and returns its token (a later view makes older answers stale). */
function view(html) {
  sheet.view += 1;
  sheet.root.innerHTML = html;
  $$('[data-close]', sheet.root).forEach(b => b.addEventListener('click', () => closeSheet()));
  return { s: sheet, n: sheet.view };
}
const live = t => sheet === t.s && sheet.view === t.n;
const X_BTN = '<button type="button" class="accClose" data-close aria-label="Закрити" title="Закрити">✕</button>';

function drawOptions() {
  const t = view(X_BTN + '<h2>Додати акаунт</h2><p>Можна мати кілька акаунтів і перемикатися між ними.</p>' +
    '<div class="accOpts">' +
    '<button type="button" class="accOpt k-microsoft" data-opt="ms"><b>Microsoft</b><small>Ліцензія: твій скін, будь-які сервери</small></button>' +
    '<button type="button" class="accOpt k-elyby" data-opt="ely"><b>Ely.by</b><small>Безкоштовний акаунт зі своїм скіном</small></button>' +
    '<button type="button" class="accOpt k-offline" data-opt="off"><b>Офлайн</b><small>Лише нік — для серверів без ліцензії</small></button>' +
    '</div>');
  const on = (opt, fn) => $(`[data-opt="${opt}"]`, t.s.root).addEventListener('click', fn);
  on('ms', msFlow);
  on('ely', () => elyForm(1));
  on('off', offlineForm);
}

/* ---------- Microsoft ---------- */

const spin = text => `<div class="accSpin"><i class="spinner"></i><span>${text}</span></div>`;

/* The device-code sign-in: Preparing (ms_start), Waiting (msPending set, ms_finish awaited), then Done,
   Cancelled or Failed. Each run is its own flow: an answer of a run whose view is gone (the sheet was
   closed, or a newer run drew over it) touches neither msPending of a newer run nor the dialog; a late
   success still applies the store the core answered with, since the account was added. */
export function msFlow() {
  if (!sheet) return;
  const t = view(X_BTN + '<h2>Вхід через Microsoft</h2>' + spin('Готуємо вхід…'));
  const flow = { t };
  bridge.invoke('ms_start', {}).then(r => {
    if (!live(t)) return;
    const code = r && r.user_code != null ? String(r.user_code) : '';
    const uri = r && r.verification_uri != null ? String(r.verification_uri) : '';
    msPending = flow;
    msWaiting(code, uri);
    msOpen(uri);
    bridge.invoke('ms_finish', {}).then(store => {
      const mine = msPending === flow;
      if (mine) msPending = null;
      setAcc(store);
      const a = activeAcc();
      if (mine && live(t)) closeSheet();
      toast('Ліцензію додано', [asIs(a ? accName(a) : ''), ' • Microsoft']);
    }, err => {
      if (msPending === flow) msPending = null;
      if (!live(t)) return;
      const text = errText(err);
      if (/скасовано/.test(text)) {
        closeSheet();
        return;
      }
      msFailed(text);
    });
  }, err => {
    if (live(t)) msFailed(errText(err));
  });
}

function msOpen(uri) {
  bridge.open(uri).catch(() => toast('Не вдалося відкрити браузер', `Відкрий вручну: ${uri}`, '!'));
}

function msWaiting(code, uri) {
  const short = uri.replace(/^https:\/\//, '');
  sheet.root.innerHTML = X_BTN + '<h2>Вхід через Microsoft</h2>' +
    '<ol class="msSteps"><li>1. Відкрий сторінку входу Microsoft (вона вже відкривається).</li>' +
    '<li>2. Введи цей код і увійди у свій акаунт.</li></ol>' +
    '<div class="msCode"><code></code><button type="button" class="btn glass" data-copy>Копіювати</button></div>' +
    '<button type="button" class="btn pri msOpen" data-open></button>' +
    '<div class="msManual">або відкрий вручну: <span class="msUri"></span></div>' +
    spin('Чекаємо, поки ти підтвердиш вхід у браузері…') +
    '<div class="mBtns"><button type="button" class="btn glass" data-close>Скасувати</button></div>';
  const root = sheet.root;
  $('.msCode code', root).textContent = code;
  $('[data-open]', root).textContent = `Відкрити ${short}`;
  $('.msUri', root).textContent = uri;
  $$('[data-close]', root).forEach(b => b.addEventListener('click', () => closeSheet()));
  $('[data-open]', root).addEventListener('click', () => msOpen(uri));
  $('[data-copy]', root).addEventListener('click', () => {
    let job;
    try { job = navigator.clipboard.writeText(code); } catch (e) { return; }
    Promise.resolve(job).then(() => toast('Код скопійовано', asIs(code)), () => {});
  });
}

function msFailed(text) {
  view('<h2>Не вдалося увійти</h2><div class="msErr"></div>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-close>Закрити</button>' +
    '<button type="button" class="btn pri" data-retry>Спробувати ще раз</button></div>');
  $('.msErr', sheet.root).textContent = text;
  $('[data-retry]', sheet.root).addEventListener('click', msFlow);
}

/* ---------- Ely.by ---------- */

export function elyForm(step) {
  if (!sheet) return;
  const two = step === 2 && !!elyForm.saved;
  const ro = two ? ' readonly' : '';
  const t = view('<h2>Вхід через Ely.by</h2><form class="accForm" novalidate>' +
    `<label>Нік або e-mail Ely.by<input name="login" maxlength="64" autocomplete="username" spellcheck="false"${ro}></label>` +
    `<label>Пароль<input name="password" type="password" maxlength="128" autocomplete="current-password" data-secret${ro}></label>` +
    (two ? '<label>Код двофакторного захисту<input name="code" inputmode="numeric" maxlength="8" autocomplete="one-time-code" data-secret></label>' : '') +
    '<p class="accHint">Немає акаунта? Зареєструйся на ely.by. Пароль ми не зберігаємо.</p>' +
    '<div class="accErr" hidden></div>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-back>Назад</button>' +
    '<button type="submit" class="btn pri" data-go-in>Увійти</button></div></form>');
  const root = t.s.root;
  const f = $('form', root);
  const login = f.elements.login;
  const pass = f.elements.password;
  const code = f.elements.code || null;
  if (two) {
    login.value = elyForm.saved.login;
    pass.value = elyForm.saved.password;
  }
  /* Focus the first field unless the player already went into one. */
  setTimeout(() => { if (live(t) && !f.contains(document.activeElement)) (code || login).focus(); }, 60);
  $('[data-back]', root).addEventListener('click', () => {
    elyForm.saved = null;
    pass.value = '';
    if (code) code.value = '';
    drawOptions();
  });
  f.addEventListener('submit', e => {
    e.preventDefault();
    const btn = $('[data-go-in]', root);
    if (btn.disabled) return;
    btn.disabled = true;
    btn.textContent = 'Входимо…';
    formErr(root, '');
    const args = { login: login.value, password: pass.value, code: code ? code.value : null };
    bridge.invoke('account_add_elyby', args).then(r => {
      if (r && r.needs_code === true) {
        if (!live(t)) return;
        elyForm.saved = { login: args.login, password: args.password };
        pass.value = '';
        elyForm(2);
        return;
      }
      if (live(t)) elyForm.saved = null;
      setAcc(r && r.view);
      const a = activeAcc();
      if (live(t)) closeSheet();
      toast('Акаунт додано', [asIs(a ? accName(a) : ''), ' • Ely.by']);
    }, err => {
      if (!live(t)) return;
      formErr(root, errText(err));
      btn.disabled = false;
      btn.textContent = 'Увійти';
    });
  });
}
/* The login and password typed in the first step, kept while the second-factor code is asked. */
elyForm.saved = null;

function formErr(root, text) {
  const line = $('.accErr', root);
  if (!line) return;
  line.textContent = text;
  line.hidden = !text;
}

/* ---------- Offline ---------- */

const NICK = /^[A-Za-z0-9_]{3,16}$/;
export function offlineForm() {
  if (!sheet) return;
  const t = view('<h2>Офлайн-акаунт</h2><form class="accForm" novalidate>' +
    '<label>Нік у грі<input name="nick" maxlength="16" autocomplete="off" spellcheck="false" placeholder="Наприклад, Gamer_UA"></label>' +
    '<div class="accErr" hidden></div>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-back>Назад</button>' +
    '<button type="submit" class="btn pri">Зберегти</button></div></form>');
  const root = t.s.root;
  const f = $('form', root);
  const nick = f.elements.nick;
  setTimeout(() => { if (live(t) && !f.contains(document.activeElement)) nick.focus(); }, 60);
  nick.addEventListener('input', () => {
    const v = nick.value.trim();
    formErr(root, v && !NICK.test(v) ? '3–16 символів: латиниця, цифри і _' : '');
  });
  $('[data-back]', root).addEventListener('click', drawOptions);
  f.addEventListener('submit', e => {
    e.preventDefault();
    bridge.invoke('account_add_offline', { name: nick.value }).then(store => {
      setAcc(store);
      const a = activeAcc();
      if (live(t)) closeSheet();
      toast('Акаунт додано', [asIs(a ? accName(a) : ''), ' • офлайн']);
    }, err => {
      if (live(t)) formErr(root, errText(err));
    });
  });
}

/* ---------- Play guard ---------- */

/* True when an account is active; otherwise opens the sheet, says why and answers false. */
export function accountGuard() {
  if (activeAcc()) return true;
  accountSheet();
  toast('Спершу додай акаунт', 'Microsoft або офлайн-нік', '!');
  return false;
}

/* ---------- Wiring ---------- */

document.addEventListener('click', e => {
  if (!menuOpen()) return;
  const t = e.target instanceof Element ? e.target : null;
  if (t && t.closest('#acct, #menu')) return;
  closeMenu();
});

{
  const m = $('#menu');
  if (m) m.addEventListener('keydown', menuKeys);
}
hooks.register('toggleAccountMenu', toggleAccountMenu);
hooks.register('closeMenus', closeMenu);
hooks.register('accountRows', accountRows);
hooks.register('activeAcc', activeAcc);
hooks.register('accountSheet', accountSheet);
hooks.register('heads', heads);
hooks.register('headFrom', headFrom);
hooks.register('drawHead', drawHead);
hooks.register('kindLong', kindLong);
hooks.register('accountGuard', accountGuard);
hooks.register('skinWorn', (name, data) => {
  if (typeof data === 'string' && data) skinCache.set(String(name), data);
  heads();
});

TEST_API.accounts = {
  acc: () => ACCS,
  msPending: () => !!msPending,
  saved: () => elyForm.saved,
  skinCache: () => Object.fromEntries(skinCache),
  guard: accountGuard
};

/* The guest look at once; the store once the core answers (a failure leaves the guest look). The list
   is asked right after the frame's start-up has sent its own first commands (the settings first). */
heads();
/* The owner's settings page shows only once the accounts are known: a settings page already open is drawn again. */
queueMicrotask(() => bridge.invoke('accounts_list', {}).then(setAcc, () => setAcc(null)).then(redrawSettings));
