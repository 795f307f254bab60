/* The home page and the play flow: the current instance, the play button and its states, the launch
   progress derived from the native progress events, the game events, stopping and cancelling, and the
   running/starting marks on every instance card.

   The launch itself, the game process and its end belong to the core: the page only invokes commands
   (launch, launch_cancel, game_stop, games_running) and listens to "launch-progress", "game",
   "game-log" and "game-server". Nothing here is stored. */
import { ART } from '../frame/art.js';
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { $, $$, errText, esc, ico } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { fmtNum } from '../frame/numbers.js';
import { go } from '../frame/nav.js';
import { firstFrameDrawn } from '../frame/ready.js';
import { INST, RUN, S, SYS, TEST_API, instancesIn, selectedInst, setInstances, setSelectedInst } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { consHead, consId, openConsole, toggleConsole } from './console.js';
import { crashWindow, takeStuckStop } from './crash.js';
import { iconHtml, loadArt } from './look.js';
import { LOADER, LS, STOPPING, STOP_MIN, gameStart, launchAt, launchServer, loaderName } from './play-state.js';

/* ---------- State ---------- */

/* From the press of Play until the next game event or the failure of launch. */
export let busy = false;

const PUMP_MS = 420;
const OPEN_FALLBACK_MS = 90000;
/* Lines that appear only once the game window exists (vanilla, Fabric, Forge, NeoForge). */
export const WINDOW_RX = /Backend library:|LWJGL Version|OpenAL initialized|Sound engine started|Created: \d+x\d+x\d+ minecraft:textures\/atlas/;
/* Progress stage -> launch step; any other stage counts as "files". */
const STEP_OF = { game: 'files', assets: 'files', java: 'java', 'forge-get': 'loader', 'forge-libs': 'loader', forge: 'loader', start: 'start' };

const nowSecs = () => Math.floor(Date.now() / 1000);
const findInst = id => INST.find(i => i && i.id === id) || null;
const instName = (id, none = 'збірка') => {
  const it = findInst(id);
  return it && typeof it.name === 'string' ? it.name : none;
};

/* ---------- Small texts ---------- */

export function ago(t) {
  const v = Number(t);
  if (!v) return 'ще не грав';
  const d = nowSecs() - v;
  if (d < 3600) return 'щойно';
  if (d < 86400) return `${Math.floor(d / 3600)} год тому`;
  const days = Math.floor(d / 86400);
  return days === 1 ? 'учора' : `${days} дн. тому`;
}
/* The line of an instance's last play: "Грав" and how long ago, or, for an instance never played, that alone. */
export function lastPlayed(t) {
  return Number(t) ? `Грав ${ago(t)}` : 'Ще не грав';
}
export function playedTxt(secs) {
  const v = Number(secs) || 0;
  if (v <= 0) return '0 хв';
  if (v < 3600) return `${Math.round(v / 60)} хв`;
  return `${fmtNum(v / 3600, 1, true)} год`;
}
/* Memory for launch: the setting, else the recommendation of system_info, else 4. */
export function ramGb() {
  const r = Number(S.ram_gb);
  if (r > 0) return r;
  const rec = Number(SYS && SYS.recommended_ram_gb);
  return rec > 0 ? rec : 4;
}
const hostOf = addr => {
  let h = String(addr || '').trim().toLowerCase();
  if (h.startsWith('[')) return h.slice(1, h.indexOf(']') < 0 ? undefined : h.indexOf(']'));
  const colon = h.lastIndexOf(':');
  if (colon >= 0 && h.indexOf(':') === colon) h = h.slice(0, colon);
  return h.replace(/\.$/, '');
};
/* Whether the address is on the maker's domain or one of its sub-domains (any case, any port). */
export function onMakerDomain(addr) {
  const d = String(DEPLOY.domain || '').trim().toLowerCase();
  if (!d) return false;
  const h = hostOf(addr);
  return h === d || h.endsWith('.' + d);
}
/* The server's name for the hero line: the maker's server, a saved server with that address, else it. */
function serverName(addr) {
  if (onMakerDomain(addr)) return 'Dalvo Group';
  const list = hooks.ask('SRV', null);
  const hit = Array.isArray(list) ? list.find(s => s && s.ip === addr) : null;
  return hit && hit.n ? String(hit.n) : String(addr);
}

/* ---------- Current instance ---------- */

export function curInst() {
  return findInst(selectedInst) || INST[0] || null;
}
/* Another game in the way of id: 'run' when one runs or stops, 'start' when the only one is being launched
   (its launch is tracked, up to its window), else null. */
export function otherGame(id) {
  for (const x of STOPPING.keys()) if (x !== id) return 'run';
  for (const x of RUN) if (x !== id && x !== LS.id) return 'run';
  return LS.id != null && LS.id !== id ? 'start' : null;
}

/* ---------- Launch tracking ---------- */

/* The fraction reported inside a step: the latest report's when it is that step's, else the one the step
   had when a later step's report replaced it (the step on show keeps what it reached, so the percentage
   never runs back while the display catches up), else none. */
const fracOf = key => (LS.sub && LS.sub.key === key ? LS.sub.f : LS.held && LS.held.key === key ? LS.held.f : null);
export function launchPct() {
  const key = LS.keys[LS.cur];
  if (key === 'load') return 100;
  const n = LS.keys.length - 2;
  const f = Math.min(1, Math.max(0, fracOf(key)));
  return Math.min(99, Math.round(((LS.cur + f) / n) * 100));
}
export function launchLabel(id) {
  if (LS.id == null || (id != null && LS.id !== id)) return '';
  if (LS.keys[LS.cur] === 'load') return 'Завантажується';
  return `Запускається · ${launchPct()}%`;
}
export function launchBtnLabel(id) {
  if (LS.id == null || (id != null && LS.id !== id)) return '';
  const key = LS.keys[LS.cur];
  if (key === 'load') return 'Запускаємо…';
  if (LS.cur === 0 && fracOf(key) === null) return 'Зачекайте…';
  return `Запуск ${launchPct()}%`;
}

export function lsOpen(inst) {
  clearInterval(LS.pump);
  clearTimeout(LS.openT);
  LS.openT = 0;
  LS.n++;
  LS.id = inst.id;
  LS.cancel = null;
  LS.keys = ['files', 'java'].concat(inst.loader !== 'vanilla' ? ['loader'] : [], ['start', 'load', 'open']);
  LS.cur = 0;
  LS.want = 0;
  LS.sub = null;
  LS.held = null;
  markCards();
  stopBtns();
  drawPlayBtns();
  LS.pump = setInterval(() => {
    if (LS.id != null && LS.cur < LS.want) {
      LS.cur++;
      lsDraw();
    }
  }, PUMP_MS);
}
export function lsGo(step, frac) {
  if (LS.id == null) return;
  const i = LS.keys.indexOf(step);
  if (i < 0) return;
  if (i > LS.want) LS.want = i;
  if (frac !== undefined) {
    if (LS.sub && LS.sub.key !== step && LS.sub.key === LS.keys[LS.cur]) LS.held = LS.sub;
    LS.sub = { key: step, f: Number(frac) || 0 };
  }
  if (i === LS.cur) lsDraw();
}
export function lsDraw() {
  if (LS.id == null) return;
  if (LS.keys[LS.cur] === 'open') {
    clearInterval(LS.pump);
    clearTimeout(LS.openT);
    LS.pump = LS.openT = 0;
    LS.id = null;
    afterOpen();
    markCards();
    playState();
    return;
  }
  const id = LS.id;
  const text = launchLabel(id);
  for (const el of $$('[data-launchlbl]')) {
    if (el.dataset.launchlbl === id && el.textContent !== text) el.textContent = text;
  }
  stopBtns();
  drawPlayBtns();
  drawSrvBtns();
}
export function lsClose() {
  clearInterval(LS.pump);
  clearTimeout(LS.openT);
  LS.pump = LS.openT = 0;
  LS.id = null;
  markCards();
  playState();
}

/* ---------- The launcher window ---------- */

const winOp = op => {
  const w = bridge.window;
  if (!w || typeof w[op] !== 'function') return;
  try { Promise.resolve(w[op]()).catch(() => {}); } catch (e) { /* no window */ }
};
/* The game window is up: minimise or hide the launcher when the settings ask for it. */
export function afterOpen() {
  if (S.while_playing === 'minimize') winOp('minimize');
  else if (S.while_playing === 'tray') winOp('hide');
}
export function showWin() {
  winOp('show');
  winOp('unminimize');
  winOp('setFocus');
}

/* ---------- Pressing Play ---------- */

export function pressPlay() {
  if (hooks.has('activeAcc') && !hooks.ask('activeAcc', null)) {
    hooks.call('accountSheet');
    toast('Спершу додай акаунт', 'Microsoft або офлайн-нік', '!');
    return;
  }
  const inst = curInst();
  if (!inst) {
    hooks.call('newInstance');
    return;
  }
  const id = inst.id;
  if (STOPPING.has(id) || LS.id === id) return;
  if (RUN.has(id)) {
    stopGame(id);
    return;
  }
  const other = otherGame(id);
  if (other === 'start') {
    toast('Гра вже запускається', 'Одночасно можна грати лише в одну збірку. Дочекайся запуску або скасуй його.', '!');
    return;
  }
  if (other) {
    toast('Гра вже запущена', 'Одночасно можна грати лише в одну збірку. Спершу вийди з тієї гри.', '!');
    return;
  }
  if (busy) return;
  busy = true;
  const picked = hooks.ask('selectedServer', null);
  const server = typeof picked === 'string' && picked.trim() ? picked.trim() : null;
  launchServer.set(id, server || '');
  launchAt.set(id, nowSecs());
  playState();
  lsOpen(inst);
  bridge.invoke('launch', { id, server, ramGb: ramGb() }).catch(e => {
    busy = false;
    if (LS.id === id) lsClose();
    else playState();
    const text = errText(e);
    if (text.includes('__cancelled')) toast('Запуск скасовано', asIs(inst.name), '■');
    else toast('Не вдалося запустити', text, '!');
  });
}
/* Start the game of an instance from elsewhere (instance page, menu, crash window): a running game is
   stopped instead; otherwise it becomes current, home shows and Play is pressed. */
export function playInst(id) {
  if (RUN.has(id) && !STOPPING.has(id) && LS.id !== id) {
    stopGame(id);
    return;
  }
  setSelectedInst(id);
  go('home');
  renderHome();
  pressPlay();
}
/* A card's round play button. */
export function cardPlay(id) {
  if (LS.id === id || STOPPING.has(id)) return;
  if (RUN.has(id)) {
    stopGame(id);
    return;
  }
  playInst(id);
}

/* ---------- Stopping and cancelling ---------- */

function doStop(id) {
  if (STOPPING.has(id)) return;
  STOPPING.set(id, Date.now());
  markCards();
  playState();
  bridge.invoke('game_stop', { id }).catch(e => {
    STOPPING.delete(id);
    markCards();
    playState();
    toast('Не вдалося зупинити', errText(e), '!');
  });
}
export function stopGame(id) {
  if (S.confirm_stop === false) {
    doStop(id);
    return;
  }
  const box = modal('<h2>Зупинити гру?</h2><p class="stopTxt"></p><div class="mBtns"><button type="button" class="btn glass" data-x>Грати далі</button>' +
    '<button type="button" class="btn danger" id="stopGo">Зупинити</button></div>');
  $('.stopTxt', box).textContent = `«${instName(id)}» закриється одразу. Якщо ти в одиночному світі, останні хвилини можуть не зберегтися.`;
  $('#stopGo', box).addEventListener('click', () => {
    closeModal();
    doStop(id);
  });
}
export function cancelLaunch(id) {
  if (id == null || LS.id !== id || LS.cancel === id) return;
  LS.cancel = id;
  stopBtns();
  const fail = e => {
    if (LS.cancel === id) LS.cancel = null;
    STOPPING.delete(id);
    markCards();
    playState();
    toast('Не вдалося зупинити', errText(e), '!');
  };
  if (RUN.has(id)) {
    STOPPING.set(id, Date.now());
    markCards();
    drawPlayBtns();
    bridge.invoke('game_stop', { id }).catch(fail);
  } else {
    bridge.invoke('launch_cancel', {}).catch(fail);
  }
}

/* ---------- Game events ---------- */

function statsNick(id) {
  if (!onMakerDomain(launchServer.get(id) || '')) return null;
  const acc = hooks.ask('activeAcc', null);
  return acc && typeof acc.name === 'string' ? acc.name : null;
}

function onRunning(id) {
  bridge.invoke('stats_ping', { event: 'game', nick: statsNick(id) }).catch(() => {});
  RUN.add(id);
  if (!ART.blocks.length) loadArt();
  busy = false;
  if (S.console_on_launch === true) openConsole(id);
  gameStart.set(id, nowSecs());
  hooks.call('rpc');
  if (LS.cancel === id) {
    STOPPING.set(id, Date.now());
    bridge.invoke('game_stop', { id }).catch(() => {});
  }
  if (LS.id === id) {
    lsGo('start');
    lsGo('load', 0);
    clearTimeout(LS.openT);
    const n = LS.n;
    LS.openT = setTimeout(() => {
      if (LS.id === id && LS.n === n) lsGo('open');
    }, OPEN_FALLBACK_MS);
  } else {
    afterOpen();
    toast('Гра запущена', asIs(instName(id, '')), '▶');
  }
}

function onEnded(id, state) {
  RUN.delete(id);
  busy = false;
  if (STOPPING.has(id)) {
    const left = STOP_MIN - (Date.now() - STOPPING.get(id));
    const finish = () => {
      STOPPING.delete(id);
      markCards();
      playState();
      toast('Гру зупинено', asIs(instName(id, '')), '■');
    };
    if (left > 0) setTimeout(finish, left);
    else finish();
  }
  setTimeout(() => hooks.call('pingAll'), 3000);
  if (LS.id === id) lsClose();
  const stuck = takeStuckStop(id);
  const crashed = state === 'crashed';
  if (crashed || stuck || (S.after_game || 'show') === 'show') showWin();
  if (crashed) {
    if (S.console_on_crash !== false) openConsole(id);
    if (!stuck) crashWindow(id);
  } else {
    if (S.console_on_exit === true) openConsole(id);
    if (!stuck && S.after_game === 'close' && RUN.size === 0) bridge.invoke('app_exit', {}).catch(() => {});
  }
  hooks.call('loadInstances');
  hooks.call('rpc');
}

export function onGame(ev) {
  if (!ev || ev.id == null) return;
  const id = String(ev.id);
  if (ev.state === 'running') onRunning(id);
  else onEnded(id, ev.state);
  markCards();
  playState();
  consHead();
}
function onProgress(p) {
  if (LS.id == null || !p) return;
  const step = STEP_OF[p.stage] || 'files';
  const total = Number(p.total) || 0;
  lsGo(step, total ? (Number(p.done) || 0) / total : 1);
}
function onLog(line) {
  if (!line || LS.id == null || String(line.id) !== LS.id) return;
  if (LS.keys[LS.want] !== 'load') return;
  if (WINDOW_RX.test(String(line.text || ''))) lsGo('open');
}
function onServer(ev) {
  if (!ev || ev.id == null) return;
  launchServer.set(String(ev.id), String(ev.host == null ? '' : ev.host));
  playState();
  hooks.call('rpc');
  setTimeout(() => hooks.call('pingAll'), 6000);
}

/* ---------- Buttons ---------- */

const PB_STATES = ['stopping', 'starting', 'stop', 'blocked', 'normal'];
/* Draws one play button for instance id; runLabel is its text while the game runs. */
export function setPlayBtn(btn, id, runLabel) {
  if (!btn) return;
  let st = 'normal';
  if (id != null) {
    if (STOPPING.has(id)) st = 'stopping';
    else if (LS.id === id) st = 'starting';
    else if (RUN.has(id)) st = 'stop';
    else if (otherGame(id)) st = 'blocked';
  }
  const blockedText = st === 'blocked' && otherGame(id) === 'start' ? 'Гра вже запускається' : 'Гра вже запущена';
  if (st === 'starting' && btn.dataset.st === 'starting' && btn.dataset.pid === id) {
    const label = $('.pbL', btn);
    const text = launchBtnLabel(id);
    if (label && label.textContent !== text) label.textContent = text;
    btn.style.setProperty('--pct', launchPct() + '%');
    return;
  }
  btn.dataset.st = st;
  btn.dataset.pid = id == null ? '' : id;
  PB_STATES.forEach(s => btn.classList.toggle('pb-' + s, s === st));
  btn.classList.add('playBtn');
  btn.setAttribute('aria-disabled', st === 'starting' || st === 'stopping' ? 'true' : 'false');
  btn.title = st === 'blocked' ? 'Одночасно можна грати лише в одну збірку' : '';
  if (st === 'stopping') {
    btn.innerHTML = '<i class="spin"></i><span class="pbL">Зупиняємо…</span>';
  } else if (st === 'starting') {
    btn.innerHTML = '<i class="pbFill"></i><i class="spin"></i><span class="pbL"></span>';
    $('.pbL', btn).textContent = launchBtnLabel(id);
    btn.style.setProperty('--pct', launchPct() + '%');
  } else if (st === 'stop') {
    btn.innerHTML = ico('stop', 18) + '<span class="pbL"></span>';
    $('.pbL', btn).textContent = runLabel || 'Зупинити';
  } else {
    btn.innerHTML = ico('play', 18) + `<span class="pbL">${st === 'blocked' ? blockedText : 'Грати'}</span>`;
  }
}
function drawPlayBtns() {
  const c = curInst();
  setPlayBtn($('#hPlay'), c ? c.id : null, 'Вийти з гри');
  for (const b of $$('[data-playbtn]')) setPlayBtn(b, b.dataset.playbtn, b.dataset.runlbl || 'Зупинити');
}
/* The red stop buttons: shown while that instance's launch is tracked and it is not stopping. */
export function stopBtns() {
  const draw = (b, id, label) => {
    const show = id != null && LS.id === id && !STOPPING.has(id);
    b.hidden = !show;
    const asked = show && LS.cancel === id;
    b.disabled = asked;
    const text = asked ? 'Зупиняємо…' : label;
    if (b.textContent !== text) b.textContent = text;
  };
  const home = $('#hStop');
  const c = curInst();
  if (home) draw(home, c ? c.id : null, '■ Зупинити Minecraft');
  for (const b of $$('[data-stopbtn]')) draw(b, b.dataset.stopbtn, '■ Зупинити');
}
/* The servers page's button for the game on a server (the servers page binds its click to stopGame). */
export function srvBtn(id) {
  if (STOPPING.has(id)) return '<button type="button" class="btn sm srvGame" disabled><i class="spin"></i>Зупиняємо…</button>';
  if (LS.id === id) return `<button type="button" class="btn sm srvGame" disabled><i class="spin"></i>${esc(launchBtnLabel(id))}</button>`;
  return `<button type="button" class="btn danger sm srvGame" data-srvstop="${esc(id)}">■ Вийти з гри</button>`;
}
/* The servers that have a game on them, as a key; the servers list is redrawn only when it changes. */
let onSrvKey = '';
function gamesOnServers() {
  const ids = new Set([...RUN, ...STOPPING.keys()]);
  if (LS.id != null) ids.add(LS.id);
  return Array.from(ids).map(id => launchServer.get(id) || '').filter(Boolean).sort().join('\n');
}
function drawSrvBtns() {
  for (const w of $$('[data-srvbtn]')) {
    const html = srvBtn(w.dataset.srvbtn);
    if (w.dataset.html !== html) {
      w.dataset.html = html;
      w.innerHTML = html;
    }
  }
}

/* ---------- Cards ---------- */

/* Marks every instance card in place: the instances grid (data-card) and the home page's compact cards. */
export function markCards() {
  for (const card of $$('[data-card]')) {
    const id = card.dataset.card;
    const starting = LS.id === id && !STOPPING.has(id);
    const stopping = STOPPING.has(id);
    const running = (RUN.has(id) || stopping) && !starting;
    card.classList.toggle('running', running);
    card.classList.toggle('starting', starting);
    const chip = $('.cLive', card);
    if (chip) {
      const k = starting ? 'st' : stopping ? 'sp' : running ? 'run' : '';
      if (chip.dataset.k !== k) {
        chip.dataset.k = k;
        chip.className = 'cLive' + (k ? ' on lv-' + k : '');
        chip.innerHTML = k === 'st' ? `<i class="ldot"></i><span data-launchlbl="${esc(id)}"></span>`
          : k === 'sp' ? '<i class="ldot"></i><span>Зупиняємо…</span>'
            : k === 'run' ? '<i class="ldot"></i><span>Грає зараз</span>' : '';
      }
      if (k === 'st') $('[data-launchlbl]', chip).textContent = launchLabel(id);
    }
    const ov = $('[data-cardplay]', card);
    if (ov) {
      ov.hidden = starting;
      const k = running ? 'stop' : 'play';
      if (ov.dataset.k !== k) {
        ov.dataset.k = k;
        ov.innerHTML = running ? ico('stop', 18) : '▶';
        ov.title = running ? 'Вийти з гри' : 'Грати';
        ov.setAttribute('aria-label', ov.title);
      }
    }
    const foot = $('.cFoot1', card);
    if (foot) {
      const it = findInst(id);
      const text = starting ? 'Запускається' : running ? 'Гра запущена' : lastPlayed(it && it.last_played);
      if (foot.textContent !== text) foot.textContent = text;
    }
  }
  for (const card of $$('[data-hcard]')) {
    const id = card.dataset.hcard;
    const starting = LS.id === id && !STOPPING.has(id);
    const running = (RUN.has(id) || STOPPING.has(id)) && !starting;
    card.classList.toggle('running', running);
    card.classList.toggle('starting', starting);
    const st = $('.hcS', card);
    if (st) {
      if (starting) {
        st.dataset.launchlbl = id;
        st.textContent = launchLabel(id);
      } else {
        delete st.dataset.launchlbl;
        const it = findInst(id);
        const text = running ? 'грає зараз' : ago(it && it.last_played);
        if (st.textContent !== text) st.textContent = text;
      }
    }
    const b = $('[data-hplay]', card);
    if (b) {
      const k = running ? 'stop' : 'play';
      if (b.dataset.k !== k) {
        b.dataset.k = k;
        b.innerHTML = running ? ico('stop', 16) : '▶';
        b.title = running ? 'Вийти з гри' : 'Грати';
        b.setAttribute('aria-label', b.title);
      }
    }
  }
  const key = gamesOnServers();
  if (key !== onSrvKey) {
    onSrvKey = key;
    hooks.call('renderSrv');
  } else {
    drawSrvBtns();
  }
}

/* ---------- Home page ---------- */

function buildHome() {
  const home = $('#page-home');
  if (!home || $('#hPlay')) return;
  let hero = $('#hero');
  if (!hero) {
    hero = document.createElement('div');
    hero.id = 'hero';
    hero.className = 'hero gl';
    hero.innerHTML = '<div id="heroBg"></div><canvas id="heroCv" width="240" height="100"></canvas>';
  }
  const top = document.createElement('div');
  top.className = 'homeTop';
  home.replaceChildren(top);
  top.appendChild(hero);
  hero.insertAdjacentHTML('beforeend', '<div class="heroIn"><div class="hEye" id="hEye">Продовжити гру</div>' +
    '<h2 class="hName" id="hName"></h2><div class="hChips" id="hChips"></div><div class="hRow">' +
    '<button type="button" class="btn pri playBtn big" id="hPlay"></button>' +
    '<button type="button" class="btn danger hStop" id="hStop" title="Скасувати запуск" hidden>■ Зупинити Minecraft</button>' +
    '<button type="button" class="btn glass hPick" id="hPick"></button>' +
    '<button type="button" class="btn glass" id="hCons" hidden>Консоль</button></div></div>');
  top.insertAdjacentHTML('beforeend', '<div class="hSide"><div id="hSrvCard" class="hSrvCard gl"></div>' +
    '<div class="hSoon gl"><b>Скоро в лаунчері</b><p>Друзі й чат, досягнення та косметика для гравців лаунчера</p></div></div>');
  home.insertAdjacentHTML('beforeend', '<div class="hSec"><h3>Мої збірки <small>останні</small></h3>' +
    '<button type="button" class="btn glass sm" data-go="instances">Усі збірки</button></div><div class="hCards" id="hCards"></div>' +
    '<div class="hSec"><h3>Новини</h3></div><div class="hNews" id="hNews"></div>');

  $('#hPlay').addEventListener('click', pressPlay);
  $('#hStop').addEventListener('click', () => {
    const c = curInst();
    if (c) cancelLaunch(c.id);
  });
  $('#hCons').addEventListener('click', () => {
    const c = curInst();
    if (c) toggleConsole(c.id);
  });
  const cards = $('#hCards');
  cards.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('[data-hnew]')) {
      hooks.call('newInstance');
      return;
    }
    const b = t.closest('[data-hplay]');
    if (b) {
      cardPlay(b.dataset.hplay);
      return;
    }
    const card = t.closest('[data-hcard]');
    const it = card && findInst(card.dataset.hcard);
    if (it) {
      go('instances', it.name);
      hooks.call('openDetail', it);
    }
  });
  cards.addEventListener('contextmenu', e => {
    const card = e.target instanceof Element ? e.target.closest('[data-hcard]') : null;
    const it = card && findInst(card.dataset.hcard);
    if (!it) return;
    e.preventDefault();
    hooks.call('instMenu', e, it);
  });
}

/* The eyebrow line: live while the current game runs or stops (not while its launch is still tracked). */
function drawHeroLine() {
  const eye = $('#hEye');
  if (!eye) return;
  const c = curInst();
  const id = c ? c.id : null;
  const live = id != null && (RUN.has(id) || STOPPING.has(id)) && LS.id !== id;
  let text = 'Продовжити гру';
  if (live) {
    const addr = launchServer.get(id) || '';
    text = addr ? `Граєш на сервері ${serverName(addr)}` : 'Гра запущена';
  }
  eye.classList.toggle('live', live);
  if (eye.textContent !== text) eye.textContent = text;
}
/* The play row besides the play button: the picker while a game runs, and the console button. */
function drawPlayRow() {
  const c = curInst();
  const id = c ? c.id : null;
  const pick = $('#hPick');
  if (pick) {
    const running = id != null && RUN.has(id);
    pick.disabled = running;
    pick.classList.toggle('playing', running);
    if (running) {
      const addr = launchServer.get(id) || '';
      pick.innerHTML = '<span class="hpT"><small></small><b></b></span>';
      $('small', pick).textContent = addr ? 'Зараз на сервері' : 'Відкрито гру';
      $('b', pick).textContent = addr ? serverName(addr) : 'Головне меню';
      pick.dataset.drawn = 'play';
    } else if (pick.dataset.drawn !== 'pick') {
      pick.dataset.drawn = 'pick';
      if (hooks.has('setPick')) {
        pick.replaceChildren();
        hooks.call('setPick');
      } else {
        pick.innerHTML = '<span class="hpT"><small>Відкриваємо гру</small><b>Головне меню</b></span>';
      }
    }
  }
  const cons = $('#hCons');
  if (cons) cons.hidden = !(id != null && (RUN.has(id) || STOPPING.has(id) || consId === id));
}

export function renderHome() {
  buildHome();
  const c = curInst();
  if (c && c.id !== selectedInst) setSelectedInst(c.id);
  const name = $('#hName');
  const chips = $('#hChips');
  if (!name || !chips) return;
  /* The instance's name is the player's own text: the language switcher leaves it alone. */
  if (c) name.dataset.noi18n = '';
  else delete name.dataset.noi18n;
  if (c) {
    name.textContent = c.name;
    chips.innerHTML = '<span class="chip"></span><span class="chip"></span><span class="chip"></span>';
    const [a, b, d] = $$('.chip', chips);
    a.textContent = `${loaderName(c.loader)} ${c.version == null ? '' : c.version}`;
    b.textContent = lastPlayed(c.last_played);
    d.textContent = `${playedTxt(c.played_secs)} у грі`;
  } else {
    name.textContent = 'Створи першу збірку';
    chips.innerHTML = '<span class="chip">Будь-яка версія Minecraft</span><span class="chip">Fabric • Quilt • Ванілла</span>';
  }
  const cards = $('#hCards');
  if (INST.length) {
    cards.innerHTML = INST.slice(0, 4).map(it => `<div class="hc gl" data-hcard="${esc(it.id)}" role="button" tabindex="0">${iconHtml(it)}` +
      `<div class="hcT"><b class="hcN" data-noi18n>${esc(it.name)}</b><small class="hcLine"><span class="hcL">${esc(loaderName(it.loader))}</span>` +
      `<span class="hcV"><span class="hcVer" data-noi18n data-full="${esc(it.version)}" data-short="${esc(shortVersion(it.version))}">${esc(it.version)}</span><span class="hcDot" aria-hidden="true">•</span><span class="hcS"></span></span></small></div>` +
      `<button type="button" class="hcP" data-hplay="${esc(it.id)}"></button></div>`).join('');
  } else {
    cards.innerHTML = '<div class="hc gl hcNew" data-hnew role="button" tabindex="0"><span class="hcPlus">+</span><div class="hcT"><b>Нова збірка</b><small>будь-яка версія і лоадер</small></div></div>';
  }
  const news = $('#hNews');
  if (news && hooks.has('renderNews')) hooks.call('renderNews', news);
  markCards();
  playState();
  fitVersions();
  if (instancesIn && !homePainted) notePaint();
}

/* A version's short form, for a compact card short of room: "1.20" for "1.20.1" (other forms as they are). */
function shortVersion(v) {
  const m = /^(\d+\.\d+)\.\d+$/.exec(String(v));
  return m ? m[1] : String(v);
}

/* A compact card whose line has no room for its whole version and its whole status (its loader gone
   already) shows the version's short form; a status that does not fit even then ends in its ellipsis. The
   cards are fitted again when their row changes size, when the fonts have come and when a status changes
   size. */
function fitVersion(card) {
  const v = $('.hcVer', card);
  const st = $('.hcS', card);
  if (!v || !st) return;
  card.classList.remove('hcShort');
  if (v.textContent !== v.dataset.full) v.textContent = v.dataset.full;
  if (v.dataset.short !== v.dataset.full && cutText(st)) {
    v.textContent = v.dataset.short;
    card.classList.add('hcShort');  /* the loader, gone for the whole version, stays gone for the short one */
  }
}
/* Whether an element's text runs past its box (to the fraction of a pixel that whole-pixel sizes hide). */
function cutText(el) {
  const r = document.createRange();
  r.selectNodeContents(el);
  return r.getBoundingClientRect().width > el.getBoundingClientRect().width + 0.25;
}
let cardSizes = null;
function fitVersions() {
  const row = $('#hCards');
  if (!row) return;
  /* Watched: the row (the window's width) and each status (its text, and the fonts coming late). */
  if (!cardSizes && typeof ResizeObserver === 'function') {
    cardSizes = new ResizeObserver(() => $$('[data-hcard]', $('#hCards') || document).forEach(fitVersion));
  }
  if (cardSizes) {
    cardSizes.disconnect();
    cardSizes.observe(row);
    $$('[data-hcard] .hcS', row).forEach(st => cardSizes.observe(st));
  }
  $$('[data-hcard]', row).forEach(fitVersion);
}

/* The first paint of home with the instance list: the frame's first frame (what waits for it starts
   then), and one console line (wall-clock ms) that the shell writes out in its debug mode, for the
   start-up benchmark. */
let homePainted = false;
function notePaint() {
  homePainted = true;
  /* Asked for before what waits for the first frame, so that after that frame the line comes first: it
     tells when home was painted, not when the work that waited for the paint was done. */
  if (INST.length) {
    requestAnimationFrame(() => setTimeout(() => {
      console.info(`dalvo: home first paint at ${Math.round(performance.timeOrigin + performance.now())} (${Math.round(performance.now())} ms after navigation start, ${INST.length} instances)`);
    }, 0));
  }
  firstFrameDrawn();
}

/* Redraws what follows the game state: stop buttons, play buttons, the hero line, the play row, the
   servers list and the console button. */
export function playState() {
  stopBtns();
  drawPlayBtns();
  drawHeroLine();
  drawPlayRow();
  drawSrvBtns();
  hooks.call('renderSrv');
}

/* ---------- Wiring ---------- */

buildHome();
bridge.listen('launch-progress', onProgress);
bridge.listen('game', onGame);
bridge.listen('game-log', onLog);
bridge.listen('game-server', onServer);
/* The running games, once, right after the frame has started (its own start-up requests go first). */
Promise.resolve().then(() => bridge.invoke('games_running', {})).then(ids => {
  if (Array.isArray(ids)) ids.forEach(id => RUN.add(String(id)));
  markCards();
  playState();
}, () => {});

hooks.register('homeShown', renderHome);
hooks.register('languageChanged', renderHome);
hooks.register('settingsLoaded', renderHome);
hooks.register('playState', playState);
hooks.register('markCards', markCards);
hooks.register('setPlayBtn', setPlayBtn);
hooks.register('stopGame', stopGame);
hooks.register('cancelLaunch', cancelLaunch);
hooks.register('playInst', playInst);
hooks.register('cardPlay', cardPlay);
hooks.register('pressPlay', pressPlay);
hooks.register('showWin', showWin);
hooks.register('renderHome', renderHome);
hooks.register('curInst', curInst);
hooks.register('launchLabel', launchLabel);
hooks.register('launchBtnLabel', launchBtnLabel);
hooks.register('srvBtn', srvBtn);
hooks.register('ramGb', ramGb);
hooks.register('playInfo', () => ({ RUN, STOPPING, LS, busy, launchServer, launchAt, gameStart, LOADER }));
hooks.register('lastPlayed', lastPlayed);
hooks.register('playedTxt', playedTxt);
hooks.register('loaderName', l => (Object.prototype.hasOwnProperty.call(LOADER, l) ? LOADER[l] : null));
/* Test seam: load the instance list as the instances page does (the page tests' fake host answers it). */
const syncInst = () => bridge.invoke('instances_list', {}).then(l => {
  setInstances(l);
  renderHome();
});
const setCurrent = id => {
  setSelectedInst(id);
  renderHome();
};
Object.assign(TEST_API, { syncInst, setCurrent, ago, lastPlayed, playedTxt, ramGb, launchPct, curInst, LS, STOPPING, launchServer, launchAt, gameStart, isBusy: () => busy, onMakerDomain });
