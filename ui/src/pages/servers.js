/* The servers page: the player's list of Minecraft servers (the maker's own first and pinned), their live
   status from the native Server List Ping, the add/edit dialog, the home page's server picker and the
   home page's status card of the pinned server.

   The list (SRV) lives here alone. Added servers are stored in the settings ("servers", "home_server");
   the server Play joins is view state in local storage ("dv-srv"). Everything a server says about itself
   (name, MOTD, version) goes into the page as text. */
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { $, $$, esc, ico, lsGet, lsSet, morph } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { count, fmtNum } from '../frame/numbers.js';
import { go } from '../frame/nav.js';
import { afterFirstFrame } from '../frame/ready.js';
import { setS } from '../frame/settings.js';
import { INST, RUN, S, TEST_API } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { loaderName } from './catalog.js';
import { banPal } from './look.js';

/* The maker's game server (the proxy players join) and the host of its two backend servers. */
const GAME = String(DEPLOY.game || '');
const BACKEND = String(DEPLOY.backend || '');
const DALVO_MOTD = 'Ванільний сервер із власними механіками, лором, івентами й багато чим іншим • сервер власника лаунчера';

export const MAINT_RX = /техн|maintenance|обслугов/i;
const PNG_RX = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/;

const fresh = (n, ip, instId = null) => ({
  n, ip, motd: 'Пінгуємо…', on: 0, max: 0, ping: 0, icon: '', down: false, maint: false, instId
});

export const SRV = [{
  n: 'Dalvo Group', ip: GAME, motd: DALVO_MOTD, on: 0, max: 0, ping: 0, icon: '', down: false, maint: false,
  event: false, eventName: '', pin: true, logo: true,
  backends: { main: BACKEND + ':25591', lobby: BACKEND + ':25566' }
}];

const num = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = v => (typeof v === 'string' ? v : '');
const fmt = n => fmtNum(num(n));
const PLAYERS = ['гравець', 'гравці', 'гравців'];

/* ---------- status ---------- */

/* One Server List Ping; no answer (any failure) is null. */
function pingOne(address) {
  return bridge.invoke('ping_server', { address }).then(
    r => (r && typeof r === 'object' && !Array.isArray(r) ? r : null),
    () => null
  );
}
const maintOf = r => num(r.protocol) === -1 || MAINT_RX.test(`${str(r.version)} ${str(r.motd)}`);

/* The maker's server: its proxy, main server and lobby pinged at once. Only a silent proxy is an
   outage; a silent backend is maintenance; a modded main server is an event. */
export async function dalvoStatus(s) {
  const b = s.backends || {};
  const [p, m, l] = await Promise.all([pingOne(s.ip), pingOne(b.main), pingOne(b.lobby)]);
  if (!p) return { down: true };
  const event = !!(m && m.forge);
  return {
    down: false,
    maint: maintOf(p) || !l || !m,
    event,
    on: num(p.online) + (event ? num(m.online) : 0),
    max: num(p.max),
    ping: num(p.ping_ms),
    eventName: event ? str(m.motd).trim() : ''
  };
}

/* Any other server's answer r (null: none): a failure marks it down and keeps the rest. */
function otherStatus(s, r) {
  if (!r) {
    s.down = true;
    return;
  }
  s.on = num(r.online);
  s.max = num(r.max);
  s.ping = num(r.ping_ms);
  if (str(r.motd)) s.motd = r.motd;
  if (str(r.favicon)) s.icon = r.favicon;
  s.maint = maintOf(r);
  s.down = false;
}

/* The newest status asked for each server. An answer is written only while it is the newest asked for its
   server and the server still has the address it was asked for: an edit can change the address while the
   old one's ping is on its way, and that answer is not the card's any more. */
const asked = new WeakMap();
async function refresh(s) {
  const ip = s.ip;
  const my = {};
  asked.set(s, my);
  const st = s.pin ? await dalvoStatus(s) : await pingOne(ip);
  if (asked.get(s) !== my || s.ip !== ip || !SRV.includes(s)) return;
  if (s.pin) Object.assign(s, st);
  else otherStatus(s, st);
}

/* Every server at once; each card is drawn as its own answer arrives (a dead server holds back no
   live one), then the list, the picker and the presence. */
export function pingAll() {
  return Promise.all(SRV.map(s => refresh(s).then(() => drawCard(s), e => console.error(e)))).then(() => {
    renderSrv();
    drawPicker();
    if (RUN.size) hooks.call('sendPresence');
  });
}

/* ---------- stored list ---------- */

/* One address, one server: addresses are compared trimmed and without regard to letter case (host names
   have none). */
const sameAddr = (a, b) => str(a).trim().toLowerCase() === str(b).trim().toLowerCase();
const listed = (addr, but = null) => SRV.some(s => s !== but && sameAddr(s.ip, addr));

/* Stored servers not yet in the list join it; entries without a non-empty text address, and a second
   entry of one address (settings written before the add dialog refused them), are skipped. */
export function mergeServers() {
  const list = Array.isArray(S.servers) ? S.servers : [];
  for (const e of list) {
    if (!e || typeof e !== 'object' || typeof e.ip !== 'string' || !e.ip.trim()) continue;
    if (listed(e.ip)) continue;
    const instId = typeof e.instId === 'string' || typeof e.instId === 'number' ? String(e.instId) : null;
    SRV.push(fresh(typeof e.n === 'string' && e.n.trim() ? e.n : e.ip, e.ip, instId));
  }
}
export function saveServers() {
  setS('servers', SRV.filter(s => !s.pin).map(s => ({ n: s.n, ip: s.ip, instId: s.instId == null ? null : s.instId })));
}

const homeSrv = () => (S.home_server && SRV.find(s => s.ip === S.home_server)) || SRV[0];

/* ---------- pictures ---------- */

/* A server's picture: the house for the main menu, the maker logo, the server's own PNG, else a
   letter tile on the automatic banner colours of an instance whose id is the address. */
export function srvIcon(s) {
  if (!s) return `<span class="sIco house">${ico('home', 20)}</span>`;
  if (s.logo) return '<span class="sIco logo"><img src="assets/dlogo.webp" alt=""></span>';
  if (typeof s.icon === 'string' && PNG_RX.test(s.icon)) return `<span class="sIco pix"><img src="${s.icon}" alt=""></span>`;
  const text = (str(s.n).trim() || str(s.ip).trim());
  const letter = text ? Array.from(text)[0].toUpperCase() : '?';
  const [a, b] = banPal({ id: str(s.ip) });
  return `<span class="sIco let" data-noi18n style="background:linear-gradient(135deg,${a},${b})">${esc(letter)}</span>`;
}

/* ---------- the game on a server ---------- */

const hostOf = addr => {
  const a = str(addr).trim().toLowerCase();
  const m = /^(.*):\d*$/.exec(a);
  return m && !m[1].includes(':') ? m[1] : a;
};
const mapGet = (m, k) => (m instanceof Map ? m.get(k) : m && typeof m === 'object' ? m[k] : undefined);
/* The instance whose game (running, stopping or starting) joined this server's host, or null. */
export function playingOn(s) {
  const info = hooks.ask('playInfo', null) || {};
  const joined = info.launchServer;
  if (!joined || !s) return null;
  const ids = new Set(RUN);
  const stopping = info.STOPPING;
  if (stopping && typeof stopping[Symbol.iterator] === 'function') for (const id of stopping) ids.add(id);
  const ls = info.LS;
  if (ls && ls.id != null) ids.add(ls.id);
  const host = hostOf(s.ip);
  for (const id of ids) {
    const a = mapGet(joined, id);
    if (typeof a === 'string' && a && hostOf(a) === host) return id;
  }
  return null;
}
const instName = id => {
  const it = INST.find(i => i && String(i.id) === String(id));
  return it ? str(it.name) : '';
};
const curInst = () => hooks.ask('curInst', null);

/* ---------- the picker of the home page ---------- */

/* A pick for this run only (a friend's invitation), over the stored one. */
let runPick = null;
export function selectedServer() {
  if (runPick !== null) return runPick;
  const v = lsGet('dv-srv');
  return v === null ? GAME : v;
}
/* Picks the server Play joins and redraws the picker; without an address it only redraws.
   opts.add: an unknown address joins the list under its own address as name; opts.store false: the pick
   holds for this run only. */
export function setPick(addr, opts = {}) {
  if (typeof addr === 'string') {
    const o = opts && typeof opts === 'object' ? opts : {};
    if (o.add && addr && !listed(addr)) {
      SRV.push(fresh(addr, addr));
      saveServers();
      renderSrv();
      pingAll();
    }
    if (o.store === false) runPick = addr;
    else {
      runPick = null;
      lsSet('dv-srv', addr);
    }
  }
  drawPicker();
}
const pickerEl = () => $('#hPick') || $('#srvPick');
const homeCardEl = () => $('#hSrvCard') || $('#homeSrv');
const pickEntry = addr => (addr ? SRV.find(s => s.ip === addr) || { n: addr, ip: addr } : null);

/* Writes html into el, keeping the shown nodes where they stay: every round of pings redraws the picker and
   the home card, and a press whose down and up fell on two drawings of them would do nothing. */
function drawInside(el, html) {
  const fresh = el.cloneNode(false);
  fresh.innerHTML = html;
  morph(el, fresh);
}

export function drawPicker() {
  const el = pickerEl();
  if (!el || el.disabled) return;
  const addr = selectedServer();
  const s = pickEntry(addr);
  const live = s && SRV.includes(s) && !s.down && s.max > 0;
  drawInside(el, `<span class="spIco">${srvIcon(s)}</span><span class="spTx"><small>${addr ? 'Заходимо на сервер' : 'Відкриваємо гру'}</small>` +
    (s ? `<b data-noi18n>${esc(s.n)}</b>` : '<b>Головне меню</b>') + '</span>' +
    (live ? '<i class="spDot" title="онлайн"></i>' : ''));
}

export function srvPicker() {
  const addr = selectedServer();
  const card = (s, i) => {
    const on = s ? s.ip === addr : addr === '';
    const count = !s ? '' : s.down ? 'не відповідає' : s.max > 0 ? `${fmt(s.on)} / ${fmt(s.max)}` : '…';
    return `<button type="button" class="pkCard${on ? ' on' : ''}" data-pick="${i}"${on ? ' autofocus' : ''}>${srvIcon(s)}` +
      (s
        ? `<span class="pkTx"><b data-noi18n>${esc(s.n)}</b><small data-noi18n>${esc(s.ip)}</small></span><span class="pkCnt"${s.down || s.max > 0 ? ' data-noi18n' : ''}>${esc(count)}</span>`
        : '<span class="pkTx"><b>Головне меню</b><small>просто відкрити гру: одиночна чи будь-який сервер</small></span>') +
      (on ? `<span class="pkOk">${ico('check', 18)}</span>` : '') + '</button>';
  };
  const box = modal('<div class="mHead"><h2>Куди заходимо?</h2><button type="button" class="mX" data-x aria-label="Закрити">✕</button></div>' +
    `<div class="pkList">${card(null, -1)}${SRV.map((s, i) => card(s, i)).join('')}</div>` +
    '<div class="mBtns"><button type="button" class="btn glass pkManage">Керувати серверами</button></div>');
  /* The count of a down server is ours, not outside text: let the switcher translate it. */
  $$('.pkCnt', box).forEach(c => { if (c.textContent === 'не відповідає') c.removeAttribute('data-noi18n'); });
  $$('[data-pick]', box).forEach(b => b.addEventListener('click', () => {
    const i = Number(b.dataset.pick);
    setPick(i < 0 ? '' : SRV[i] ? SRV[i].ip : '');
    closeModal();
  }));
  $('.pkManage', box).addEventListener('click', () => {
    closeModal();
    go('servers');
  });
}
document.addEventListener('click', e => {
  const b = e.target instanceof Element && e.target.closest('#hPick, #srvPick');
  if (b && !b.disabled) srvPicker();
});

/* ---------- the home card ---------- */

let homeFails = 0;
let homeState = null; /* null before the first answer, {down} or the last status */
let homeOf = null;
let homeAddr = null; /* the address homeState is of: an edit of the home server's address starts afresh */
let pollSeq = 0;

export function drawHomeCard() {
  const el = homeCardEl();
  if (!el) return;
  const s = homeSrv();
  const st = homeOf === s && homeAddr === s.ip ? homeState : null;
  let chip = 'перевіряємо…';
  let cls = 'wait';
  let on = '—';
  let max = '/ — гравців';
  let ping = '';
  let fill = 0;
  if (st && st.down) {
    chip = 'не відповідає'; cls = 'off'; ping = '—'; max = '';
  } else if (st) {
    chip = st.maint ? 'тех. роботи' : st.event ? 'івент' : 'онлайн';
    cls = st.maint ? 'maint' : st.event ? 'event' : 'on';
    on = fmt(st.on);
    max = `/ ${count(num(st.max), PLAYERS)}`;
    ping = `${fmt(st.ping)} мс`;
    fill = st.max > 0 ? Math.min(100, (num(st.on) / st.max) * 100) : 0;
  }
  drawInside(el, `<div class="hsHead">${srvIcon(s)}<div class="hsName"><b data-noi18n>${esc(s.n)}</b><small data-noi18n>${esc(s.ip)}</small></div>` +
    `<span class="chip hsChip ${cls}">${chip}</span></div>` +
    `<div class="hsNums"><b class="hsOn">${on}</b><span class="hsMax">${max}</span><span class="hsPing">${ping}</span></div>` +
    `<div class="hsBar"><i style="width:${fill.toFixed(1)}%"></i></div>` +
    '<button type="button" class="btn glass hsAll" data-go="servers">Усі мої сервери →</button>');
}

/* The home card's poll: one lost answer is not an outage, the second in a row is. */
export async function pollDalvo() {
  const s = homeSrv();
  const ip = s.ip;
  if (homeOf !== s || homeAddr !== ip) {
    homeOf = s;
    homeAddr = ip;
    homeFails = 0;
    homeState = null;
  }
  const my = ++pollSeq;
  drawHomeCard();
  let st;
  if (s.pin) {
    st = await dalvoStatus(s);
  } else {
    const r = await pingOne(ip);
    if (r && str(r.favicon) && s.ip === ip) {
      s.icon = r.favicon;
    }
    st = r ? { down: false, maint: maintOf(r), event: false, on: num(r.online), max: num(r.max), ping: num(r.ping_ms) } : { down: true };
  }
  if (my !== pollSeq || homeOf !== s || homeAddr !== s.ip) return;
  if (st.down) {
    homeFails += 1;
    if (homeFails >= 2) homeState = { down: true };
  } else {
    homeFails = 0;
    homeState = st;
  }
  drawHomeCard();
}

/* ---------- the servers page ---------- */

let query = '';
const cardColor = (s, i) => (s.pin ? 'var(--acc)' : i === 1 ? 'var(--blue)' : 'var(--yellow)');

function cardHtml(s, i) {
  const home = homeSrv() === s;
  const starTitle = home ? (s.pin ? 'Показується на головній' : 'Відкріпити з головної') : 'Закріпити на головній';
  const playing = playingOn(s);
  let msg;
  let msgOurs = true;
  if (s.maint) msg = 'Сервер на технічних роботах — незабаром повернемось';
  else if (s.event) msg = 'Зараз івент' + (s.eventName ? ': ' : '');
  else { msg = str(s.motd); msgOurs = s.motd === 'Пінгуємо…' || s.motd === DALVO_MOTD; }
  const msgHtml = msgOurs
    ? `${esc(msg)}${s.event && !s.maint && s.eventName ? `<span data-noi18n>${esc(s.eventName)}</span>` : ''}`
    : `<span data-noi18n>${esc(msg)}</span>`;
  let nums;
  if (s.down) nums = '<b>—</b><small>не відповідає</small>';
  else if (s.maint) nums = '<b class="mt">Тех. роботи</b><small class="mt">незабаром повернемось</small>';
  else {
    nums = `<b data-noi18n>${fmt(s.on)} / ${fmt(s.max)}</b>` + (s.event ? '<small class="ev">зараз івент</small>' : '') +
      (s.ping ? `<small>${fmt(s.ping)} мс</small>` : '<small>пінгуємо…</small>');
  }
  const pingT = `${fmt(s.ping)} мс`;
  const bars = `<span class="sBars${s.down ? ' dead' : ''}" title="${pingT}"><i></i><i></i><i></i><i class="dim"></i></span>`;
  const act = s.pin ? '' :
    `<button type="button" class="sIcoBtn" data-act="edit" title="Редагувати" aria-label="Редагувати ${esc(s.n)}">✎</button>` +
    `<button type="button" class="sIcoBtn" data-act="del" aria-label="Прибрати ${esc(s.n)}">✕</button>`;
  const main = playing != null
    ? `<span class="sLeave" data-id="${esc(playing)}">${hooks.ask('srvBtn', '', playing) || ''}</span>`
    : '<button type="button" class="btn pri sPlay" data-act="play">▶ Грати</button>';
  const c = curInst();
  const from = playing != null ? instName(playing) : c ? str(c.name) : '';
  return `<div class="sCard gl${playing != null ? ' here' : ''}" data-i="${i}" style="--sc:${cardColor(s, i)}">` +
    `<div class="sPic">${srvIcon(s)}</div>` +
    `<div class="sMid"><div class="sTop"><b class="sName" data-noi18n>${esc(s.n)}</b>` +
    `<button type="button" class="sStar${home ? ' on' : ''}" data-act="star" title="${starTitle}" aria-label="Закріпити на головній">${home ? '★' : '☆'}</button>` +
    (playing != null ? '<span class="sHere"><i class="pulse"></i>Ти тут граєш</span>' : '') + '</div>' +
    `<div class="sAddr" data-noi18n>${esc(s.ip)}</div><div class="sMsg">${msgHtml}</div></div>` +
    `<div class="sNums">${nums}</div>${bars}` +
    `<div class="sActs"><div class="sBtns">${act}${main}</div><small class="sFrom">зі збірки: <span data-noi18n title="${esc(from)}">${esc(from || '—')}</span></small></div></div>`;
}

function shell() {
  const page = $('#page-servers');
  if (!page) return null;
  if (!$('#srvList', page)) {
    page.innerHTML = '<div class="srvHead"><label class="srvSearch">' + ico('search', 18) +
      '<input type="text" id="srvQ" placeholder="Знайти сервер" autocomplete="off"></label>' +
      '<button type="button" class="btn pri" id="srvAdd">+ Додати сервер</button></div><div id="srvList"></div>';
    $('#srvQ', page).addEventListener('input', e => {
      query = e.target.value;
      renderSrv();
    });
    $('#srvAdd', page).addEventListener('click', () => addServer());
    $('#srvList', page).addEventListener('click', onListClick);
  }
  return page;
}

export function renderSrv() {
  const page = shell();
  if (!page) return;
  const q = query.trim().toLowerCase();
  const shown = SRV.map((s, i) => [s, i]).filter(([s]) => !q || str(s.n).toLowerCase().includes(q) || str(s.ip).toLowerCase().includes(q));
  patchList($('#srvList', page), shown.length ? shown.map(([s, i]) => cardHtml(s, i)).join('')
    : '<div class="srvNone">Нічого не знайшли. Спробуй інше слово.</div>');
}

/* Puts the cards of html into list. The shown cards are kept and brought up to date in place: every round
   of pings redraws the list, and a press whose down and up fell on two drawings of a card would do nothing. */
function patchList(list, html) {
  const t = document.createElement('template');
  t.innerHTML = html;
  const fresh = Array.from(t.content.children);
  const old = Array.from(list.children);
  if (fresh.length !== old.length || list.childNodes.length !== old.length) {
    list.replaceChildren(...fresh);
    return;
  }
  fresh.forEach((n, k) => morph(old[k], n));
}

/* Redraws one server's card in place (when it is shown). */
function drawCard(s) {
  const i = SRV.indexOf(s);
  if (i < 0) return;
  const old = $(`#srvList .sCard[data-i="${i}"]`);
  if (!old) return;
  const t = document.createElement('template');
  t.innerHTML = cardHtml(s, i);
  morph(old, t.content.firstElementChild);
}

function onListClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const cardEl = t && t.closest('.sCard');
  if (!cardEl) return;
  const s = SRV[Number(cardEl.dataset.i)];
  if (!s) return;
  const leave = t.closest('.sLeave button');
  if (leave) {
    if (!leave.disabled && !leave.hasAttribute('data-own')) hooks.call('stopGame', $('.sLeave', cardEl).dataset.id);
    return;
  }
  const b = t.closest('[data-act]');
  if (!b) return;
  const act = b.dataset.act;
  if (act === 'del') removeServer(s);
  else if (act === 'star') starServer(s);
  else if (act === 'edit') addServer(s);
  else if (act === 'play') playServer(s);
}

function removeServer(s) {
  const i = SRV.indexOf(s);
  if (i < 0 || s.pin) return;
  const wasHome = homeSrv() === s;
  SRV.splice(i, 1);
  if (wasHome) setS('home_server', '');
  saveServers();
  renderSrv();
  drawPicker();
  pollDalvo();
  toast('Сервер прибрано', asIs(s.n));
}

function starServer(s) {
  const home = homeSrv() === s;
  if (home || s.pin) setS('home_server', '');
  else setS('home_server', s.ip);
  renderSrv();
  pollDalvo();
  if (home && !s.pin) toast('Відкріплено', 'На головній знову Dalvo Group');
  else toast('Закріплено на головній', asIs(s.n));
}

function playServer(s) {
  go('home');
  const c = curInst();
  if (c && RUN.has(c.id)) {
    toast('Гра вже запущена', 'Спершу вийди з гри, щоб зайти на інший сервер', '!');
    return;
  }
  /* While a launch is being prepared (the current instance's or another's) Play does nothing: the pick
     stays the one the launch took, and the player learns why. */
  const ls = (hooks.ask('playInfo', null) || {}).LS;
  if (c && ls && ls.id != null) {
    toast('Гра вже запускається', 'Скасуй запуск або вийди з гри, щоб зайти на інший сервер', '!');
    return;
  }
  setPick(s.ip);
  hooks.call('pressPlay');
}

/* ---------- add and edit ---------- */

/* The name a server suggests for itself: the first line of its MOTD without § codes, else its address. */
export function srvNameFrom(motd, addr) {
  const line = str(motd).replace(/§[\s\S]?/g, '').split('\n')[0].trim();
  if (!line || line.toLowerCase() === 'a minecraft server') return addr;
  return Array.from(line).slice(0, 40).join('');
}

let probeSeq = 0;
export function addServer(edit) {
  const s = edit && SRV.includes(edit) ? edit : null;
  const insts = INST.slice(0, 4);
  const chosen = s && s.instId != null && insts.some(i => String(i.id) === String(s.instId)) ? String(s.instId) : insts[0] ? String(insts[0].id) : '';
  /* The instance's name is the player's own: the language switcher leaves the options alone, so the loader's
     display name is put in the page's language here. */
  const tr = t => (window.I18N ? window.I18N.tr(t) : t);
  const opts = insts.map(it => `<option value="${esc(it.id)}"${String(it.id) === chosen ? ' selected' : ''} data-noi18n>` +
    `${esc([it.name, typeof it.loader === 'string' && it.loader ? tr(loaderName(it.loader)) : '', it.version].filter(v => typeof v === 'string' && v).join(' · '))}</option>`).join('');
  const box = modal(`<div class="mHead"><h2>${s ? 'Редагувати сервер' : 'Додати сервер'}</h2><button type="button" class="mX" data-x aria-label="Закрити">✕</button></div>` +
    '<label class="asFld"><span>Назва</span><input type="text" id="asN" maxlength="40" placeholder="Мій сервер" autocomplete="off"></label>' +
    '<label class="asFld"><span>Адреса</span><input type="text" id="asA" maxlength="80" placeholder="play.example.com" autocomplete="off">' +
    '<small class="asErr" hidden>Вкажи адресу сервера</small></label>' +
    '<div class="asProbe" hidden></div>' +
    `<div class="asFld"><span>Грати зі збіркою</span>${insts.length ? `<select id="asI">${opts}</select>` : '<div class="asNone">Спершу створи збірку</div>'}</div>` +
    `<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn pri" id="asOk">${s ? 'Зберегти' : 'Додати'}</button></div>`);
  const nameIn = $('#asN', box);
  const addrIn = $('#asA', box);
  const line = $('.asProbe', box);
  if (s) {
    nameIn.value = s.n;
    addrIn.value = s.ip;
  }
  let suggestion = '';
  let timer = 0;
  const alive = () => document.body.contains(line) && $('#veil').classList.contains('on');
  const probe = () => {
    const a = addrIn.value.trim();
    const my = ++probeSeq;
    if (a.length < 4) {
      line.hidden = true;
      suggestion = '';
      nameIn.placeholder = 'Мій сервер';
      return;
    }
    line.hidden = false;
    line.className = 'asProbe wait';
    line.innerHTML = '<span class="spin"></span><span>Шукаємо сервер…</span>';
    pingOne(a).then(r => {
      if (my !== probeSeq || !alive()) return;
      if (r) {
        suggestion = srvNameFrom(r.motd, a);
        nameIn.placeholder = suggestion;
        line.className = 'asProbe ok';
        line.innerHTML = `${srvIcon({ n: suggestion, ip: a, icon: str(r.favicon) })}<span class="asTx"><b data-noi18n></b><small></small></span>`;
        $('b', line).textContent = suggestion;
        $('small', line).textContent = `${fmt(r.online)} / ${count(num(r.max), PLAYERS)} • ${fmt(r.ping_ms)} мс`;
      } else {
        suggestion = '';
        nameIn.placeholder = 'Мій сервер';
        line.className = 'asProbe bad';
        line.textContent = 'Сервер не відповідає. Додати все одно можна.';
      }
    });
  };
  const addrErr = $('.asErr', box);
  addrIn.addEventListener('input', () => {
    addrIn.classList.remove('bad');
    addrErr.hidden = true;
    clearTimeout(timer);
    timer = setTimeout(probe, 550);
  });
  if (s) probe();
  $('#asOk', box).addEventListener('click', () => {
    const ip = addrIn.value.trim();
    if (!ip) {
      addrErr.textContent = 'Вкажи адресу сервера';
      addrIn.classList.add('bad');
      addrErr.hidden = false;
      addrIn.focus();
      return;
    }
    if (listed(ip, s)) {
      addrErr.textContent = 'Сервер з такою адресою вже є у списку';
      addrIn.classList.add('bad');
      addrErr.hidden = false;
      addrIn.focus();
      return;
    }
    clearTimeout(timer);
    const n = nameIn.value.trim() || suggestion || ip;
    const sel = $('#asI', box);
    const instId = sel && sel.value ? sel.value : null;
    if (s) {
      if (S.home_server && S.home_server === s.ip) setS('home_server', ip);
      /* A new address: what the card showed was the old one's. */
      if (ip !== s.ip) Object.assign(s, fresh(n, ip, instId));
      s.n = n;
      s.ip = ip;
      s.instId = instId;
    } else {
      SRV.push(fresh(n, ip, instId));
    }
    probeSeq++;
    saveServers();
    renderSrv();
    pingAll();
    pollDalvo();
    closeModal();
    toast(s ? 'Збережено' : 'Сервер додано', asIs(n));
  });
  if (!s) setTimeout(() => addrIn.focus(), 30);
}

/* ---------- the frame's hooks and the timers ---------- */

let started = false;
hooks.register('mergeServers', mergeServers);
hooks.register('drawServers', () => {
  renderSrv();
  drawPicker();
  drawHomeCard();
  /* The first round of pings comes with the settings' saved servers (pingServers), after home's first
     frame; from then on every minute. */
  if (!started) {
    started = true;
    afterFirstFrame(() => setInterval(pingAll, 60000));
  }
});
let homeTimer = 0;
hooks.register('pingServers', pingAll);
hooks.register('pollHomeServer', () => {
  pollDalvo();
  if (!homeTimer) homeTimer = setInterval(pollDalvo, 30000);
});
/* What other pages ask of this one. */
hooks.register('selectedServer', selectedServer);
hooks.register('setPick', setPick);
hooks.register('drawPicker', drawPicker);
hooks.register('drawHomeCard', drawHomeCard);
hooks.register('pingAll', pingAll);
hooks.register('renderSrv', renderSrv);
hooks.register('srvIcon', srvIcon);
hooks.register('srvList', () => SRV);
hooks.register('SRV', () => SRV);
hooks.register('pollDalvo', pollDalvo);
hooks.register('playingOn', playingOn);
hooks.register('srvName', addr => {
  const s = SRV.find(x => x.ip === addr);
  return s ? s.n : null;
});

Object.assign(TEST_API, { SRV, srvNameFrom, srvIcon, dalvoStatus, selectedServer, playingOn, pollDalvo, pingAll, addServer });
