/* Friends and chat page: players signed in with a Microsoft licence add each other by nickname, see who
   is online, chat with text, emoji and pictures, and call a friend to a server. Everything lives on the
   maker's social service, reached only through the native friends commands (the session token stays on
   the native side); live changes arrive as the "social" event.

   Outside texts (names, messages, server names and addresses, presence lines) always go in as text, in
   areas the language switcher skips (.frmsgs, data-noi18n). Links in messages are only https ones and open
   in the system browser through the frame's link rule. */
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { $, $$, button, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { go } from '../frame/nav.js';
import { TEST_API, cur } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';

export const FR = { me: null, data: null, open: null, msgs: {}, typing: 0, conn: '', ready: false, unread: {} };
/* Friends' heads: player name -> skin picture (a PNG data URL), or null once asked without one. */
const headCache = new Map();
const STEVE = 'assets/steve.png';

export const EMOJI = ['😀', '😂', '🤣', '😊', '😍', '😎', '🤔', '😅', '😭', '😡', '👍', '👎', '👏', '🙏', '💪', '🔥', '✨',
  '🎉', '❤️', '💔', '💯', '✅', '❌', '⚠️', '👀', '🤝', '🫡', '😴', '🥳', '🤯', '😈', '💀', '👻', '🎃', '⛏️', '🗡️', '🛡️',
  '🏹', '🧱', '💎', '🪙', '🍖', '🐷', '🐔', '🐺', '🐉', '🌙', '☀️', '🌧️'];

const activeAcc = () => {
  const a = hooks.ask('activeAcc', null);
  return a && typeof a === 'object' ? a : null;
};
const locale = () => (window.I18N && window.I18N.locale) || 'uk-UA';
const str = v => (v == null ? '' : String(v));
const sc = (method, path, body) => bridge.invoke('social_call', { method, path, body: body === undefined ? null : body });
const list = v => (Array.isArray(v) ? v.filter(x => x && typeof x === 'object') : []);
/* A text element that the language switcher leaves alone. */
function keep(text, tag = 'span', cls = '') {
  const el = document.createElement(tag);
  el.setAttribute('data-noi18n', '');
  if (cls) el.className = cls;
  el.textContent = str(text);
  return el;
}
const root = () => $('#page-friends');
const friends = () => list(FR.data && FR.data.friends);
const friendOf = uuid => friends().find(f => f.uuid === uuid) || null;
const nameOf = uuid => {
  const f = friendOf(uuid);
  return f && f.name ? str(f.name) : 'Друг';
};

/* Takes a GET /me answer. */
function take(d) {
  FR.data = d && typeof d === 'object' ? d : {};
  FR.me = { uuid: str(FR.data.uuid), name: str(FR.data.name) };
  const u = FR.data.unread && typeof FR.data.unread === 'object' ? FR.data.unread : {};
  FR.unread = {};
  for (const [k, v] of Object.entries(u)) FR.unread[k] = Math.max(0, Number(v) || 0);
}
function forget() {
  FR.me = null;
  FR.data = null;
  FR.ready = false;
  FR.open = null;
  chatFor = null;
  pending.length = 0;
}

/* ---------- Time ---------- */

/* Time since a date-time text. */
export function frAgo(when, now = Date.now()) {
  const t = when ? Date.parse(str(when)) : NaN;
  if (!Number.isFinite(t)) return 'давно';
  const s = (now - t) / 1000;
  if (s < 120) return 'щойно';
  if (s < 3600) return `${Math.round(s / 60)} хв тому`;
  if (s < 86400) return `${Math.round(s / 3600)} год тому`;
  return `${Math.round(s / 86400)} дн. тому`;
}
/* A message's time: hours and minutes, two digits each. */
export function frTime(at) {
  const d = new Date(str(at));
  return Number.isFinite(d.getTime()) ? d.toLocaleTimeString(locale(), { hour: '2-digit', minute: '2-digit' }) : '';
}
const dayText = d => d.toLocaleDateString(locale(), { day: 'numeric', month: 'long' });

/* ---------- Heads ---------- */

function drawHeadInto(canvas, name) {
  hooks.call('headFrom', STEVE, canvas);
  const pic = headCache.get(name);
  if (pic) hooks.call('headFrom', pic, canvas);
  if (headCache.has(name) || !name) return;
  headCache.set(name, null);
  bridge.invoke('fetch_skin', { username: name }).then(url => {
    if (typeof url !== 'string' || !url) return;
    headCache.set(name, url);
    $$('canvas[data-head]').forEach(c => {
      if (c.__frName === name) hooks.call('headFrom', url, c);
    });
  }, () => {});
}
function head(name) {
  const c = document.createElement('canvas');
  c.className = 'frHeadPic';
  c.width = 8;
  c.height = 8;
  c.setAttribute('data-head', '');
  c.__frName = str(name);
  drawHeadInto(c, str(name));
  return c;
}

/* ---------- Opening ---------- */

let openSeq = 0;
/* Draws the page for the state it is in: gate, sign-in card, or the signed-in layout. */
export function renderFriends() {
  const box = root();
  if (!box) return;
  const a = activeAcc();
  if (!a || a.kind !== 'microsoft') {
    gate(box, !a);
    return;
  }
  const seq = ++openSeq;
  if (!FR.me) {
    if (!FR.ready) box.innerHTML = '<div class="frWait"><span class="spin"></span></div>';
    sc('GET', '/me').then(d => {
      take(d);
      bridge.invoke('social_connect', {}).catch(() => {});
    }, () => {}).then(() => {
      if (seq !== openSeq) return;
      if (!FR.me) signCard(box, str(a.name));
      else signedIn(box);
    });
    return;
  }
  signedIn(box);
}
function signedIn(box) {
  if (!FR.ready || !$('.fr', box)) layout(box);
  frReload();
}

/* The account list arrives after the page starts (the page may open on its address fragment first):
   while the gate shows, a change of the active account opens the page again. */
let gateTimer = 0;
const accKey = a => (a ? `${a.kind}:${a.name}` : '');
function watchGate(key) {
  clearInterval(gateTimer);
  gateTimer = setInterval(() => {
    if (cur !== 'friends' || !$('#page-friends .frGate')) {
      clearInterval(gateTimer);
      return;
    }
    if (accKey(activeAcc()) !== key) {
      clearInterval(gateTimer);
      renderFriends();
    }
  }, 600);
}

function gate(box, none) {
  FR.ready = false;
  watchGate(accKey(activeAcc()));
  box.innerHTML = '<div class="frCard frGate gl"><div class="frBig">👥</div><h2>Друзі</h2>' +
    '<p>Друзі й чат працюють для ліцензійних акаунтів Microsoft — так ніхто не зможе видати себе за іншого гравця.</p>' +
    (none ? '<button type="button" class="btn pri" data-fr="sheet">Увійти</button>' : '') + '</div>';
  const b = $('[data-fr="sheet"]', box);
  if (b) b.addEventListener('click', () => hooks.call('accountSheet'));
}

function signCard(box, name) {
  FR.ready = false;
  box.innerHTML = '<div class="frCard gl"><div class="frBig">👥</div><h2>Друзі у Dalvo Launcher</h2>' +
    '<p>Додавай друзів за ніком, пиши їм, кидай картинки й кликай на сервер одним натиском. Вхід підтверджує Mojang — пароль не потрібен.</p>' +
    '<button type="button" class="btn pri" data-fr="login"></button><div class="note err frErr" hidden></div></div>';
  const b = $('[data-fr="login"]', box);
  const label = () => b.replaceChildren(document.createTextNode('Увійти як '), keep(name));
  label();
  b.addEventListener('click', () => {
    b.disabled = true;
    b.textContent = 'Перевіряємо…';
    bridge.invoke('social_login', {}).then(() => {
      FR.me = null;
      renderFriends();
    }, e => {
      const line = $('.frErr', box);
      line.textContent = errText(e);
      line.hidden = false;
      b.disabled = false;
      label();
    });
  });
}

function layout(box) {
  FR.ready = true;
  chatFor = null;
  box.innerHTML = '<div class="fr"><aside class="frSide gl"><div class="frTop"><b>Друзі</b><span class="frConn"></span></div>' +
    '<div class="frAdd"><input type="text" class="frNick" maxlength="16" placeholder="Нік друга" aria-label="Нік друга" autocomplete="off" spellcheck="false">' +
    '<button type="button" class="btn pri" data-fr="add">Додати</button></div><div class="note err frErr" hidden></div>' +
    '<div class="frList"></div><button type="button" class="btn glass frOut" data-fr="out">Вийти з друзів</button></aside>' +
    '<section class="frChat gl"></section></div>';
  const nick = $('.frNick', box);
  const add = () => {
    const name = nick.value.trim();
    if (!name) return;
    const err = $('.frErr', box);
    err.hidden = true;
    err.textContent = '';
    sc('POST', '/request', { name }).then(r => {
      nick.value = '';
      toast(r && r.friends === true ? 'Тепер ви друзі' : 'Запит надіслано', asIs(name));
      frReload();
    }, e => {
      err.textContent = errText(e);
      err.hidden = false;
    });
  };
  $('[data-fr="add"]', box).addEventListener('click', add);
  nick.addEventListener('keydown', e => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  });
  $('[data-fr="out"]', box).addEventListener('click', () => {
    bridge.invoke('social_logout', {}).catch(() => {});
    forget();
    renderFriends();
  });
  $('.frList', box).addEventListener('click', onListClick);
  connLabel();
}

/* ---------- Reload, list and badge ---------- */

let reloadSeq = 0;
/* Fetches GET /me again and redraws the list, the badge and the chat; an ended session goes back to
   the sign-in card. Gives true when this answer was taken. */
export function frReload() {
  const seq = ++reloadSeq;
  return sc('GET', '/me').then(d => {
    if (seq !== reloadSeq || !FR.me) return false;
    take(d);
    frList();
    frBadge();
    frChat();
    return true;
  }, e => {
    if (seq !== reloadSeq) return false;
    const t = errText(e).toLowerCase();
    if (t.includes('сесія') || t.includes('вхід')) {
      forget();
      if (cur === 'friends') renderFriends();
    }
    return false;
  });
}

/* The stream is up again (or up for the first time since the list was read): whatever came while it was
   away is read anew: the list with its requests and unread counts, then the open chat's history (at once
   when the page shows, else when it shows next). Messages and requests that came meanwhile announce
   themselves as live ones would: a friend's messages outside the chat being read, by their number. */
function catchUp() {
  const unread = Object.assign({}, FR.unread);
  const asked = new Set(list(FR.data && FR.data.incoming).map(p => str(p.uuid)));
  if (FR.open) chatStale = true;
  frReload().then(took => {
    if (!took) {
      if (FR.me) frChat();
      return;
    }
    const shown = cur === 'friends';
    for (const f of friends()) {
      const uuid = str(f.uuid);
      if (shown && uuid === FR.open) continue;
      const more = (FR.unread[uuid] || 0) - (unread[uuid] || 0);
      if (more > 0) nameToast(nameOf(uuid), ' пише', `нові повідомлення: ${more}`, true);
    }
    if (list(FR.data && FR.data.incoming).some(p => !asked.has(str(p.uuid)))) toast('Новий запит у друзі', 'Подивись у «Друзях»', '●');
  });
}

const CONN = { online: 'на зв’язку', connecting: 'підключаємось…', offline: 'немає зв’язку' };
function connLabel() {
  const el = $('#page-friends .frConn');
  if (el) {
    el.textContent = CONN[FR.conn] || '';
    el.dataset.conn = FR.conn || '';
  }
}

function row(p, kind, line) {
  const el = document.createElement('div');
  const uuid = str(p.uuid);
  el.className = 'frRow' + (kind === 'friend' && uuid === FR.open ? ' on' : '') + (kind === 'friend' ? ' pick' : '');
  el.dataset.uuid = uuid;
  el.dataset.kind = kind;
  const pic = document.createElement('span');
  pic.className = 'frPic';
  pic.appendChild(head(p.name));
  if (p.online === true) pic.insertAdjacentHTML('beforeend', '<i class="frDot"></i>');
  const who = document.createElement('div');
  who.className = 'frWho';
  who.append(keep(p.name, 'b'), line);
  el.append(pic, who);
  if (kind === 'friend' && (FR.unread[uuid] || 0) > 0) el.appendChild(keep(String(FR.unread[uuid]), 'span', 'frUn'));
  if (kind === 'in') {
    el.insertAdjacentHTML('beforeend', '<span class="frAct"><button type="button" class="frYes" data-fr="yes" aria-label="Прийняти" title="Прийняти">✓</button>' +
      '<button type="button" class="frNo" data-fr="no" aria-label="Відхилити" title="Відхилити">✕</button></span>');
  }
  return el;
}
const small = text => {
  const s = document.createElement('small');
  s.textContent = text;
  return s;
};
const statusLine = f => (f.online === true
  ? (f.presence && f.presence.text ? keep(f.presence.text, 'small') : small('у лаунчері'))
  : small('був(ла) ' + frAgo(f.lastSeen)));

/* The list in four groups: requests, online, offline, waiting. */
export function frList() {
  const box = $('#page-friends .frList');
  if (!box) return;
  const d = FR.data || {};
  const inc = list(d.incoming);
  const out = list(d.outgoing);
  const all = friends();
  const on = all.filter(f => f.online === true);
  const off = all.filter(f => f.online !== true);
  box.replaceChildren();
  const group = (title, rows) => {
    if (!rows.length) return;
    const h = document.createElement('h4');
    h.textContent = title;
    box.append(h, ...rows);
  };
  group('Запити', inc.map(p => row(p, 'in', small('хоче додати тебе'))));
  group(`Онлайн — ${on.length}`, on.map(f => row(f, 'friend', statusLine(f))));
  group('Не в мережі', off.map(f => row(f, 'friend', statusLine(f))));
  group('Чекають', out.map(p => row(p, 'out', small('запит надіслано'))));
  if (!inc.length && !out.length && !all.length) {
    box.innerHTML = '<div class="note frNone">Поки нікого. Введи нік друга вгорі — він має хоч раз увійти у Dalvo Launcher з ліцензією.</div>';
  }
}
function onListClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const r = t && t.closest('.frRow');
  if (!r) return;
  const uuid = r.dataset.uuid;
  const act = t.closest('[data-fr]');
  if (act && act.dataset.fr === 'yes') {
    sc('POST', '/respond', { uuid, accept: true }).then(() => {
      toast('Тепер ви друзі');
      frReload();
    }, () => {});
    return;
  }
  if (act && act.dataset.fr === 'no') {
    sc('POST', '/respond', { uuid, accept: false }).then(() => frReload(), () => {});
    return;
  }
  if (r.dataset.kind === 'friend' && uuid !== FR.open) {
    FR.open = uuid;
    $$('#page-friends .frRow').forEach(x => x.classList.toggle('on', x.dataset.kind === 'friend' && x.dataset.uuid === uuid));
    frChat();
  }
}

/* The unread badge on the rail's entry for the page (a normal entry only; the "soon" one has none). */
export function frBadge() {
  const sum = Object.values(FR.unread).reduce((n, v) => n + (Number(v) || 0), 0);
  const text = sum > 9 ? '9+' : String(sum);
  const entry = $('#rail [data-go="friends"]');
  if (entry) {
    let b = $('.frBadge', entry);
    if (!b) {
      b = document.createElement('b');
      b.className = 'frBadge';
      entry.appendChild(b);
    }
    b.textContent = text;
    b.hidden = sum === 0;
  }
  return sum === 0 ? '' : text;
}

/* ---------- Chat ---------- */

let chatFor = null;
let lastTyping = 0;
let historySeq = 0;
/* While a conversation's history is being read: its friend, the live messages that came meanwhile (the
   answer may have been made before they were stored, so they are kept past it) and whether it is the
   chat's first reading. */
let loading = null;
/* The open chat's history is to be read again: the stream was away, so messages may have passed it. */
let chatStale = false;
/* The same message, as the service sends it in the history and in the event. */
const msgKey = m => JSON.stringify([m.from, m.to, m.at, m.text, m.image, m.invite]);
const sameMsg = (a, b) => msgKey(a) === msgKey(b);
/* The same content, whatever the time: a message the player sent and the service's copy of it. */
const bodyOf = m => JSON.stringify([str(m.to), str(m.text), str(m.image),
  m.invite && typeof m.invite === 'object' ? [str(m.invite.server), str(m.invite.name)] : null]);
/* Messages the player sent: {to, body (what was sent), before (the chat's messages when it was sent: none
   of them is its copy), echoed (the service's copy has come), local (the copy shown from the service's
   acceptance until its own copy arrives)}. */
const pending = [];
/* The shown copies of sent messages whose service copy has not arrived yet. */
const locals = new WeakSet();
const settle = rec => {
  const i = pending.indexOf(rec);
  if (i >= 0) pending.splice(i, 1);
};
/* A history read from the service, with the messages the page holds for that chat: a held message the
   history has too is kept once, in the history's place; a sent message still shown from its acceptance
   takes the newest of the player's messages with its content; the rest follow the history in their order. */
function merge(hist, held) {
  const out = hist.slice();
  const used = new Set();
  const keep = new Set();
  const me = FR.me ? FR.me.uuid : '';
  for (const m of held) {
    if (locals.has(m)) continue;
    const i = out.findIndex((h, k) => !used.has(k) && sameMsg(h, m));
    if (i >= 0) used.add(i);
    else keep.add(m);
  }
  for (const m of held) {
    if (!locals.has(m)) continue;
    const rec = pending.find(r => r.local === m);
    const old = rec ? rec.before : new Set();
    let i = out.length - 1;
    while (i >= 0 && (used.has(i) || str(out[i].from) !== me || bodyOf(out[i]) !== bodyOf(m) || old.has(msgKey(out[i])))) i--;
    if (i < 0) {
      keep.add(m);
      continue;
    }
    used.add(i);
    if (rec) settle(rec);
  }
  return out.concat(held.filter(m => keep.has(m)));
}
/* Draws the chat panel: a greeting without an open friend, else the chat (built anew for another friend). */
export function frChat() {
  const box = $('#page-friends .frChat');
  if (!box) return;
  const uuid = FR.open;
  const f = uuid ? friendOf(uuid) : null;
  if (!uuid || !f) {
    if (uuid && !f && FR.data) FR.open = null;
    chatFor = null;
    box.innerHTML = `<div class="frHello"><div class="frBig">💬</div><b>${esc(friends().length ? 'Обери друга ліворуч, щоб написати' : 'Тут буде ваше листування')}</b>` +
      '<p>Пиши, кидай картинки й емодзі, клич друзів на сервер одним натиском. Друзі бачать, у що ти граєш.</p></div>';
    return;
  }
  if (chatFor === uuid && $('.frmsgs', box)) {
    chatHead(box, f);
    /* Messages that arrived while another page was shown. */
    if (FR.msgs[uuid]) frMsgs();
    if (chatStale && cur === 'friends') readHistory(uuid, false);
    return;
  }
  chatFor = uuid;
  box.innerHTML = '<div class="frChatTop"><span class="frPic"></span><div class="frWho"></div>' +
    '<button type="button" class="btn glass" data-fr="invite">Покликати на сервер</button>' +
    '<button type="button" class="btn glass frMore" data-fr="more" aria-label="Видалити з друзів" title="Видалити з друзів">⋯</button></div>' +
    '<div class="frmsgs"><div class="frWait"><span class="spin"></span></div></div><div class="frTyping"></div>' +
    '<div class="frEmo" hidden></div><div class="frCompose"><button type="button" class="frIco" data-fr="emo" aria-label="Емодзі" title="Емодзі">😊</button>' +
    '<button type="button" class="frIco" data-fr="pic" aria-label="Картинка" title="Картинка">🖼</button>' +
    '<textarea class="frText" rows="1" maxlength="2000" data-noi18n></textarea>' +
    '<button type="button" class="btn pri" data-fr="send">Надіслати</button></div>';
  chatHead(box, f);
  const ta = $('.frText', box);
  ta.placeholder = (window.I18N && window.I18N.lang === 'en' ? 'Message for ' : 'Повідомлення для ') + str(f.name);
  const emo = $('.frEmo', box);
  emo.innerHTML = EMOJI.map(e => `<button type="button" data-emo="${esc(e)}">${esc(e)}</button>`).join('');
  emo.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-emo]') : null;
    if (!b) return;
    ta.value += b.dataset.emo;
    ta.focus();
  });
  box.querySelector('.frCompose').addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-fr]') : null;
    if (!b) return;
    if (b.dataset.fr === 'emo') emo.hidden = !emo.hidden;
    else if (b.dataset.fr === 'send') send(uuid);
    else if (b.dataset.fr === 'pic') picture(uuid);
  });
  ta.addEventListener('keydown', e => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send(uuid);
    }
  });
  ta.addEventListener('input', () => {
    grow(ta);
    const now = Date.now();
    if (now - lastTyping >= 3000) {
      lastTyping = now;
      sc('POST', '/typing', { to: uuid }).catch(() => {});
    }
  });
  $('[data-fr="invite"]', box).addEventListener('click', () => invite(uuid));
  $('[data-fr="more"]', box).addEventListener('click', () => removeAsk(uuid));
  readHistory(uuid, true);
}
/* Reads a chat's history. The first reading replaces what the page held from before the chat was opened
   (a failure gives an empty conversation); a later one adds what the page missed to what it shows (a
   failure leaves the chat as it is, to be read again). A reading asked while the first is on its way
   takes its place and stays a first one. */
function readHistory(uuid, first) {
  chatStale = false;
  const prev = loading && loading.uuid === uuid ? loading : null;
  const live = prev ? prev.live : [];
  const firstRead = first || !!(prev && prev.first);
  const seq = ++historySeq;
  loading = { uuid, live, first: firstRead };
  sc('GET', '/messages/' + encodeURIComponent(uuid)).then(r => list(r && r.messages), () => null).then(msgs => {
    if (seq !== historySeq) return;
    loading = null;
    if (FR.open !== uuid) return;
    const held = FR.msgs[uuid] || [];
    if (!msgs && !firstRead) {
      chatStale = true;
      return;
    }
    FR.msgs[uuid] = merge(msgs || [], firstRead ? held.filter(m => locals.has(m) || live.includes(m)) : held);
    FR.unread[uuid] = 0;
    frBadge();
    frList();
    frMsgs(firstRead);
  });
}
function chatHead(box, f) {
  const pic = $('.frChatTop .frPic', box);
  pic.replaceChildren(head(f.name));
  if (f.online === true) pic.insertAdjacentHTML('beforeend', '<i class="frDot"></i>');
  $('.frChatTop .frWho', box).replaceChildren(keep(f.name, 'b'), statusLine(f));
}
function grow(ta) {
  ta.style.height = 'auto';
  ta.style.height = Math.min(ta.scrollHeight, 120) + 'px';
}

function send(uuid, extra) {
  const ta = $('#page-friends .frText');
  const text = ta ? ta.value.trim() : '';
  if (!text && !extra) return;
  if (ta) {
    ta.value = '';
    ta.style.height = '';
  }
  const body = Object.assign({ to: uuid, text }, extra || {});
  const rec = { to: uuid, body, before: new Set((FR.msgs[uuid] || []).map(msgKey)), echoed: false, local: null };
  pending.push(rec);
  sc('POST', '/send', body).then(() => {
    if (!FR.me || !pending.includes(rec)) return;
    /* The service's copy may be here already: live, or in a history read since. */
    const me = FR.me.uuid;
    if (rec.echoed || (FR.msgs[uuid] || []).some(m => !locals.has(m) && str(m.from) === me &&
        bodyOf(m) === bodyOf(body) && !rec.before.has(msgKey(m)))) {
      settle(rec);
      return;
    }
    /* Accepted: shown at once until the service's copy takes its place. */
    const m = Object.assign({ from: FR.me.uuid, at: new Date().toISOString() }, body);
    locals.add(m);
    rec.local = m;
    (FR.msgs[uuid] = FR.msgs[uuid] || []).push(m);
    if (FR.open === uuid && cur === 'friends') frMsgs();
  }, e => {
    settle(rec);
    toast('Не надіслано', errText(e), '!');
    if (ta && ta.isConnected && text) ta.value = text + (ta.value ? ta.value : '');
  });
}
function picture(uuid) {
  bridge.invoke('social_upload', {}).then(id => {
    if (typeof id === 'string' && id) send(uuid, { image: id });
  }, e => toast('Картинка не завантажилась', errText(e), '!'));
}
const srvAddr = s => str(s.ip != null ? s.ip : s.addr != null ? s.addr : s.address != null ? s.address : s.host);
const srvName = s => str(s.n != null ? s.n : s.name);
function invite(uuid) {
  const picked = hooks.ask('selectedServer', '');
  const addr = typeof picked === 'string' ? picked : picked && typeof picked === 'object' ? srvAddr(picked) : '';
  const all = hooks.ask('srvList', []);
  const entry = addr && Array.isArray(all) ? all.find(s => s && typeof s === 'object' && srvAddr(s) === addr) : null;
  if (!entry) {
    toast('Спершу обери сервер', 'На головній: «Куди заходимо?»', '!');
    return;
  }
  send(uuid, { invite: { server: addr, name: srvName(entry) } });
}
function removeAsk(uuid) {
  const box = modal('<h2></h2><p>Листування залишиться, але писати одне одному ви не зможете, поки знову не додастеся.</p>' +
    '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn danger" data-fr="rm">Видалити</button></div>');
  $('h2', box).replaceChildren(document.createTextNode('Видалити '), keep(nameOf(uuid)), document.createTextNode(' з друзів?'));
  $('[data-fr="rm"]', box).addEventListener('click', () => {
    closeModal();
    sc('POST', '/remove', { uuid }).catch(() => {}).then(() => {
      if (FR.open === uuid) FR.open = null;
      frChat();
      frReload();
    });
  });
}

/* An address the add-server dialog would take: 1 to 80 characters, no white space or controls. */
const joinable = a => a.length >= 1 && a.length <= 80 && !/[\s\u0000-\u001f\u007f-\u009f]/.test(a);
/* "Зайти": the server goes into the list under its address when unknown, is picked for this run, and Play
   is pressed on the home page. */
function join(addr) {
  hooks.call('setPick', addr, { add: true, store: false });
  go('home');
  hooks.call('pressPlay');
}

/* A message's text with its https links as links. */
function textParts(el, text) {
  const re = /https:\/\/[^\s<]+/g;
  let at = 0;
  let m;
  while ((m = re.exec(text))) {
    if (m.index > at) el.appendChild(document.createTextNode(text.slice(at, m.index)));
    const a = document.createElement('a');
    a.href = m[0];
    a.textContent = m[0];
    a.rel = 'noopener';
    el.appendChild(a);
    at = m.index + m[0].length;
  }
  if (at < text.length) el.appendChild(document.createTextNode(text.slice(at)));
}
const imgUrl = id => `${DEPLOY.site}/api/social/img/${encodeURIComponent(id)}`;

/* Draws the open conversation; a view at (or near) the bottom stays there. */
export function frMsgs(first) {
  const box = $('#page-friends .frmsgs');
  const uuid = FR.open;
  if (!box || !uuid) return;
  const near = first || box.scrollHeight - box.scrollTop - box.clientHeight < 80;
  const msgs = FR.msgs[uuid] || [];
  const me = FR.me ? FR.me.uuid : '';
  box.replaceChildren();
  if (!msgs.length) {
    const e = document.createElement('div');
    e.className = 'frEmpty';
    e.textContent = 'Напиши перше повідомлення 👋';
    box.appendChild(e);
  }
  let day = '';
  for (const m of msgs) {
    const at = new Date(str(m.at));
    const d = Number.isFinite(at.getTime()) ? at.toDateString() : '';
    if (d && d !== day) {
      day = d;
      const sep = document.createElement('div');
      sep.className = 'frDay';
      sep.textContent = dayText(at);
      box.appendChild(sep);
    }
    const own = str(m.from) === me;
    const b = document.createElement('div');
    b.className = 'frMsg' + (own ? ' me' : '');
    if (m.text != null && str(m.text) !== '') {
      const t = document.createElement('div');
      t.className = 'frTxt';
      textParts(t, str(m.text));
      b.appendChild(t);
    }
    if (m.image != null && str(m.image) !== '') {
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.alt = '';
      img.className = 'frImg';
      img.dataset.broken = 'note';
      img.src = imgUrl(str(m.image));
      img.addEventListener('click', () => {
        const v = modal('<div class="frView"><img alt=""></div><div class="mBtns"><button type="button" class="btn glass" data-x>Закрити</button></div>');
        $('.frView img', v).src = img.src;
      });
      b.appendChild(img);
    }
    if (m.invite && typeof m.invite === 'object') {
      const addr = str(m.invite.server);
      const card = document.createElement('div');
      card.className = 'frInv';
      card.append(small(own ? 'Ти покликав(ла) на' : 'Кличе на'), keep(str(m.invite.name) || addr, 'b'), keep(addr, 'small', 'mono'));
      if (!own && joinable(addr)) {
        card.appendChild(button('btn pri', 'Зайти', () => join(addr)));
      }
      b.appendChild(card);
    }
    const time = document.createElement('small');
    time.className = 'frAt';
    time.textContent = frTime(m.at);
    b.appendChild(time);
    box.appendChild(b);
  }
  if (near) box.scrollTop = box.scrollHeight;
}

/* ---------- Live events ---------- */

/* A notification whose title carries a name kept as written; the line under it is outside text too,
   unless ownSub says it is one of the page's own (translated) texts. */
function nameToast(name, rest, sub, ownSub = false, kind = '●') {
  const card = toast('', '', kind);
  $('.tTitle', card).replaceChildren(keep(name), document.createTextNode(rest));
  if (sub) {
    const s = document.createElement('div');
    s.className = 'tSub';
    s.appendChild(ownSub ? document.createTextNode(sub) : keep(sub));
    $('.tTxt', card).appendChild(s);
  }
  return card;
}
function typingLine(text, name) {
  const el = $('#page-friends .frTyping');
  if (!el) return;
  if (!text) el.replaceChildren();
  else el.replaceChildren(keep(name), document.createTextNode(text));
}

export function onSocial(ev) {
  const p = ev && typeof ev === 'object' && ev.payload && typeof ev.payload === 'object' && 'event' in ev.payload ? ev.payload : ev;
  if (!p || typeof p !== 'object') return;
  const data = p.data;
  switch (p.event) {
    case 'status': {
      const was = FR.conn;
      FR.conn = typeof data === 'string' ? data : '';
      connLabel();
      if (FR.conn === 'signed-out') {
        forget();
        if (cur === 'friends') renderFriends();
      } else if (FR.conn === 'online' && was !== 'online' && FR.me) catchUp();
      break;
    }
    case 'message': {
      if (!data || typeof data !== 'object' || !FR.me) break;
      const own = str(data.from) === FR.me.uuid;
      const other = str(own ? data.to : data.from);
      if (!other) break;
      const conv = (FR.msgs[other] = FR.msgs[other] || []);
      /* The same message twice (two streams side by side for a moment, or a history read after a gap
         that brought it first) is one. */
      if (conv.some(m => !locals.has(m) && sameMsg(m, data))) break;
      /* The service's copy of a message the player sent: it takes the place of the one shown since the
         service accepted it. */
      const rec = own ? pending.find(r => !r.echoed && r.to === other && bodyOf(r.body) === bodyOf(data)) : null;
      const at = rec && rec.local ? conv.indexOf(rec.local) : -1;
      if (rec) {
        rec.echoed = true;
        if (rec.local) settle(rec);
      }
      if (at >= 0) conv[at] = data;
      else conv.push(data);
      if (loading && loading.uuid === other) loading.live.push(data);
      if (!own && other === FR.open) {
        clearTimeout(FR.typing);
        typingLine('');
      }
      if (FR.open === other && cur === 'friends') {
        frMsgs();
        if (!own) sc('GET', '/messages/' + encodeURIComponent(other)).catch(() => {});
      } else if (!own) {
        FR.unread[other] = (FR.unread[other] || 0) + 1;
        frBadge();
        frList();
        const text = data.text != null && str(data.text) !== '';
        const sub = text ? Array.from(str(data.text)).slice(0, 80).join('')
          : data.image != null && str(data.image) !== '' ? '🖼 картинка' : 'кличе на сервер';
        nameToast(nameOf(other), ' пише', sub, !text);
      }
      break;
    }
    case 'typing': {
      const from = data && typeof data === 'object' ? str(data.from) : '';
      if (!from || from !== FR.open) break;
      typingLine(' друкує…', nameOf(from));
      clearTimeout(FR.typing);
      FR.typing = setTimeout(() => typingLine(''), 4000);
      break;
    }
    case 'presence': {
      if (!data || typeof data !== 'object') break;
      const f = friendOf(str(data.uuid));
      if (!f) break;
      const was = f.online === true;
      f.online = data.online === true;
      f.presence = data.presence && typeof data.presence === 'object' ? data.presence : null;
      if (was && !f.online) f.lastSeen = new Date().toISOString();
      frList();
      if (FR.open === f.uuid) frChat();
      if (!was && f.online && cur !== 'friends') {
        nameToast(str(f.name), ' у мережі', f.presence && f.presence.text ? str(f.presence.text) : '');
      }
      break;
    }
    case 'request':
    case 'friends':
      if (FR.me) frReload();
      if (p.event === 'request') toast('Новий запит у друзі', 'Подивись у «Друзях»', '●');
      break;
    default:
  }
}
bridge.listen('social', onSocial);

/* ---------- Quiet start and presence share ---------- */
/* Neither is wired while the page is held back: the page opens only from its address fragment. */

/* For an active Microsoft account: GET /me, the unread badge and the event stream; failures ignored. */
export function frQuiet() {
  const a = activeAcc();
  if (!a || a.kind !== 'microsoft' || FR.me) return Promise.resolve();
  return sc('GET', '/me').then(d => {
    take(d);
    frBadge();
    return bridge.invoke('social_connect', {});
  }).catch(() => {});
}

let shareTimer = 0;
let shared = null;
/* Shares the presence (details, state, start) with friends 1.5 s after its last change. */
export function frPresence(pr) {
  if (!FR.me || !pr || typeof pr !== 'object') return;
  const details = str(pr.details);
  const state = str(pr.state);
  const text = state && state !== 'Dalvo Launcher' ? `${details} • ${state}` : details;
  const started = pr.start != null;
  clearTimeout(shareTimer);
  shareTimer = setTimeout(() => {
    if (shared && shared.text === text && shared.started === started) return;
    shared = { text, started };
    sc('POST', '/presence', { state: details.startsWith('Грає') ? 'playing' : 'launcher', text }).catch(() => {});
  }, 1500);
}

hooks.register('renderFriends', renderFriends);
Object.assign(TEST_API, { FR, frAgo, frTime, frBadge, frQuiet, frPresence });
