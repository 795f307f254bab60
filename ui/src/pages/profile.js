/* The profile page ("Мій профіль") and the maker-account link: the settings block "Dalvo-акаунт", the link
   dialog, unlinking, the profile's linked-account chip and the notices of the login confirmations. */
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { closeModal, modal, modalErr } from '../frame/dialogs.js';
import { $, $$, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { fmtNum } from '../frame/numbers.js';
import { INST, S, TEST_API, cur, setInstances } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';

/* The linked maker names, [{name}], or null while unknown (read again by the next view). */
export let DALVO = null;
let dalvoJob = null;

/* The maker's game server, named in the block's hint. */
const gameHost = () => DEPLOY.game;
/* Same name for the native side: trimmed, then lower-cased. */
export const sameLinkName = (a, b) => String(a).trim().toLowerCase() === String(b).trim().toLowerCase();

const activeAcc = () => {
  const a = hooks.ask('activeAcc', null);
  return a && typeof a === 'object' ? a : null;
};

/* Reads the linked names once; a failure reads as none. */
export function loadDalvo() {
  if (DALVO) return Promise.resolve(DALVO);
  if (!dalvoJob) {
    const job = bridge.invoke('dalvo_links', {}).then(
      v => (Array.isArray(v) ? v.filter(x => x && typeof x.name === 'string').map(x => ({ name: x.name })) : []),
      () => []
    ).then(list => {
      if (dalvoJob === job) {
        DALVO = list;
        dalvoJob = null;
      }
      return list;
    });
    dalvoJob = job;
  }
  return dalvoJob;
}
/* The linked names become unknown (a confirmation said a link was revoked). */
function forgetDalvo() {
  DALVO = null;
  dalvoJob = null;
}

/* ---------- Texts of time ---------- */

export function playedTxt(secs) {
  const s = Number(secs) || 0;
  if (s <= 0) return '0 хв';
  if (s < 3600) return `${Math.floor(s / 60)} хв`;
  return `${fmtNum(s / 3600, 1)} год`;
}
export function agoTxt(unix) {
  const d = Math.max(0, Date.now() / 1000 - Number(unix));
  if (d < 3600) return 'щойно';
  if (d < 86400) return `${Math.floor(d / 3600)} год тому`;
  const days = Math.floor(d / 86400);
  return days === 1 ? 'учора' : `${days} дн. тому`;
}
function sinceTxt() {
  const t = Number(S.first_run);
  if (!Number.isFinite(t) || t <= 0) return '';
  const locale = (window.I18N && window.I18N.locale) || 'uk-UA';
  let date;
  try {
    date = new Date(t * 1000).toLocaleDateString(locale, { day: 'numeric', month: 'long', year: 'numeric' });
  } catch (e) {
    return '';
  }
  return `У Dalvo Launcher з ${date}`;
}

/* ---------- Profile page ---------- */

const BAR_COLORS = ['var(--acc)', 'var(--blue)', 'var(--yellow)', 'var(--violet)', 'var(--red)'];

function tile(color, title, value, small) {
  const v = String(value);
  return `<div class="pTile" style="--c:${color}"><small class="pTT">${esc(title)}</small>` +
    `<b class="pTV${Array.from(v).length > 8 ? ' long' : ''}">${esc(v)}</b><small class="pTS">${esc(small)}</small></div>`;
}

export function renderProfile() {
  const el = $('#page-profile');
  if (!el) return;
  const list = INST.filter(i => i && typeof i === 'object');
  const secs = i => Math.max(0, Number(i.played_secs) || 0);
  const total = list.reduce((n, i) => n + secs(i), 0);
  const modded = list.filter(i => i.loader !== 'vanilla').length;
  const played = list.filter(i => secs(i) > 0).sort((a, b) => secs(b) - secs(a));
  const fav = played[0] || null;
  const last = list.filter(i => Number(i.last_played) > 0).sort((a, b) => Number(b.last_played) - Number(a.last_played))[0] || null;

  const acc = activeAcc();
  const where = played.slice(0, 6);
  const top = where.length ? secs(where[0]) : 0;
  el.innerHTML =
    '<div class="prof">' +
    '<div class="pHead gl"><canvas id="profHead" data-acc-head width="96" height="96"></canvas>' +
    '<div class="pWho"><h2 id="profName" data-acc-name></h2><div class="pSince"></div><div class="pChips">' +
    '<span class="chip profLic" data-lic-only hidden>Ліцензія Microsoft</span>' +
    '<span class="chip profDv" hidden title="Вхід на Dalvo Group підтверджується автоматично">Dalvo-акаунт під’єднано ✓</span></div></div>' +
    '<div class="pBtns"><button type="button" class="btn glass pSkin">Змінити скін</button>' +
    '<button type="button" class="btn glass" data-go="settings">Налаштування</button></div></div>' +
    '<div class="pTiles">' +
    tile('var(--acc)', 'Усього в грі', playedTxt(total), 'на цьому комп’ютері') +
    tile('var(--blue)', 'Збірок', list.length, `${modded} з модами`) +
    tile('var(--yellow)', 'Улюблена збірка', fav ? String(fav.name) : '—', fav ? playedTxt(secs(fav)) : 'ще не грав') +
    tile('var(--violet)', 'Останній раз грав', last ? agoTxt(last.last_played) : '—', last ? String(last.name) : '') +
    '</div>' +
    '<div class="pWhere gl"><h3>Де ти граєш</h3><small class="pSub">час у кожній збірці</small>' +
    (where.length
      ? where.map((i, n) => `<div class="pRow"><span class="pRN" data-noi18n>${esc(i.name)}</span><span class="pRT">${esc(playedTxt(secs(i)))}</span>` +
        `<div class="pBar"><i style="width:${Math.max(4, (secs(i) / top) * 100).toFixed(2)}%;background:${BAR_COLORS[n % 5]}"></i></div></div>`).join('')
      : '<p class="pNone">Зіграй у будь-яку збірку — тут з’явиться, де ти проводиш час.</p>') +
    '</div>' +
    '<div class="pSoon gl"><b>Скоро: досягнення і косметика</b><small>Нагороди за гру з лаунчера, плащі й рамки профілю для власників Dalvo-акаунта</small></div>' +
    '</div>';
  $('#profName', el).textContent = acc && acc.name ? String(acc.name) : 'Гість';
  $('.pSince', el).textContent = sinceTxt();
  $('.profLic', el).hidden = !(acc && acc.kind === 'microsoft');
  $('.pSkin', el).addEventListener('click', () => toast('Скоро', 'Свій скін можна буде прив\'язати до Dalvo-акаунта', '★'));
  /* The account views draw the head; until they are part of the page, Steve's face stands in. */
  if (!hooks.has('activeAcc')) drawSteve($('#profHead', el));
  hooks.call('heads');
}

function drawSteve(canvas) {
  const img = new Image();
  img.onload = () => {
    const g = canvas.getContext('2d');
    if (!g) return;
    g.imageSmoothingEnabled = false;
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, 8, 8, 8, 8, 0, 0, canvas.width, canvas.height);
    g.drawImage(img, 40, 8, 8, 8, 0, 0, canvas.width, canvas.height);
  };
  img.src = 'assets/steve.png';
}

/* The linked-account chip: only when a linked name equals the active player's name ignoring case. */
export function profDalvo() {
  return loadDalvo().then(list => {
    const chip = $('#page-profile .profDv');
    if (!chip) return;
    const acc = activeAcc();
    const name = acc && typeof acc.name === 'string' ? acc.name.toLowerCase() : null;
    chip.hidden = !(name && list.some(d => d.name.toLowerCase() === name));
  });
}

/* ---------- Settings block "Dalvo-акаунт" ---------- */

export function dalvoRow(el) {
  if (!el) return;
  if (!DALVO) {
    el.innerHTML = '<div class="note dvWait">Перевіряю…</div>';
    loadDalvo().then(() => {
      if (el.isConnected) dalvoRow(el);
    });
    return;
  }
  const list = DALVO;
  el.innerHTML =
    `<p class="dvHint">Під’єднай свій акаунт DALVO Auth — і на <b>${esc(gameHost())}</b> не треба буде вводити пароль у грі: лаунчер підтвердить вхід сам. Працює лише з цього комп’ютера й мережі.</p>` +
    list.map((d, i) => '<div class="dvRow"><span class="dvBadge">D</span><div class="dvWho">' +
      `<b class="dvName" data-noi18n>${esc(d.name)}</b><small>Вхід на Dalvo Group підтверджується автоматично</small></div>` +
      `<button type="button" class="btn glass" data-dv-unlink="${i}">Від’єднати</button></div>`).join('') +
    `<button type="button" class="btn ${list.length ? 'glass' : 'pri'} dvAdd">${list.length ? '+ Ще один Dalvo-акаунт' : 'Під’єднати Dalvo-акаунт'}</button>`;
  $('.dvAdd', el).addEventListener('click', () => dalvoLink());
  $$('[data-dv-unlink]', el).forEach(b => b.addEventListener('click', () => {
    const d = list[Number(b.dataset.dvUnlink)];
    if (d) askUnlink(d.name);
  }));
}

function redrawSettings() {
  if (cur === 'settings') hooks.call('renderSettings');
}

function askUnlink(name) {
  const box = modal(`<h2>Від’єднати ${esc(name)}?</h2>` +
    '<p>Лаунчер більше не підтверджуватиме вхід сам — пароль доведеться вводити в грі. Під’єднати знову можна будь-коли.</p>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn danger dvYes">Від’єднати</button></div>');
  $('.dvYes', box).addEventListener('click', () => {
    closeModal();
    bridge.invoke('dalvo_unlink', { name }).catch(() => {});
    /* The native side drops every spelling of the name; so does the copy. */
    if (DALVO) DALVO = DALVO.filter(d => !sameLinkName(d.name, name));
    toast('Dalvo-акаунт від’єднано', asIs(name));
    redrawSettings();
    profDalvo();
  });
}

/* The link dialog: name and password, then, when the service asks, the second-factor code. */
export function dalvoLink() {
  const acc = activeAcc();
  const pre = acc && typeof acc.name === 'string' ? acc.name.slice(0, 16) : '';
  const box = modal('<h2>Під’єднати Dalvo-акаунт</h2>' +
    '<p>Нік і пароль від DALVO Auth — ті, що вводиш на сервері. Пароль не зберігається: лаунчер отримає лише окремий ключ.</p>' +
    '<form class="dvForm" novalidate>' +
    '<label class="dvF"><span>Нік</span><input type="text" name="name" maxlength="16" autocomplete="username" spellcheck="false"></label>' +
    '<label class="dvF"><span>Пароль</span><input type="password" name="password" autocomplete="current-password"></label>' +
    '<label class="dvF dvCode" hidden><span>Код 2FA з застосунку (або резервний код)</span>' +
    '<input type="text" name="code" inputmode="numeric" autocomplete="one-time-code" maxlength="14"></label>' +
    '<div class="mErr" hidden></div>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="submit" class="btn pri dvGo">Під’єднати</button></div>' +
    '</form>');
  const form = $('.dvForm', box);
  const nameIn = form.elements.namedItem('name');
  const passIn = form.elements.namedItem('password');
  const codeIn = form.elements.namedItem('code');
  const goBtn = $('.dvGo', form);
  nameIn.value = pre;
  setTimeout(() => (pre ? passIn : nameIn).focus(), 40);
  let mfa = false;
  form.addEventListener('submit', e => {
    e.preventDefault();
    if (goBtn.disabled) return;
    goBtn.disabled = true;
    modalErr(null);
    bridge.invoke('dalvo_link', { name: nameIn.value, password: passIn.value, code: mfa ? codeIn.value : null }).then(reply => {
      if (reply && reply.result === 'MFA') {
        mfa = true;
        $('.dvCode', form).hidden = false;
        modalErr('На акаунті ввімкнено 2FA — введи код.');
        goBtn.disabled = false;
        codeIn.focus();
        return;
      }
      const name = reply && typeof reply.name === 'string' ? reply.name : nameIn.value.trim();
      /* The dialog frame may hold another dialog by now: only this one is closed. */
      if (form.isConnected) closeModal();
      if (DALVO) DALVO = DALVO.filter(d => d.name !== name).concat([{ name }]);
      toast('Dalvo-акаунт під’єднано', `${name} • вхід на сервер тепер автоматичний`);
      redrawSettings();
      profDalvo();
    }, err => {
      if (!form.isConnected) return;
      modalErr(errText(err));
      goBtn.disabled = false;
    });
  });
}

/* ---------- Login confirmations ---------- */

function onDalvoAuth(p) {
  if (!p || typeof p !== 'object') return;
  const name = p.name == null ? '' : String(p.name);
  if (p.state === 'verified') toast('Вхід підтверджено', ['DALVO Auth • ', asIs(name)], '✓');
  else if (p.state === 'unlinked') {
    toast('Dalvo-акаунт від’єднано', 'Пароль змінено або ключ скасовано — під’єднай акаунт знову в Налаштуваннях', '!');
    forgetDalvo();
  } else if (p.state === 'offline') toast('Не вдалося підтвердити вхід', 'Немає зв’язку — введи пароль у грі', '!');
}
bridge.listen('dalvo-auth', onDalvoAuth);

hooks.register('renderProfile', renderProfile);
hooks.register('profDalvo', profDalvo);
/* The account views are redrawn whenever the active account changes: so is the chip. */
hooks.register('heads', () => {
  if ($('#page-profile .profDv')) profDalvo();
});
hooks.register('dalvoRow', dalvoRow);
hooks.register('settingsLoaded', () => {
  if (cur === 'profile') renderProfile();
});
TEST_API.dalvo = () => DALVO;
TEST_API.setInstances = setInstances;
