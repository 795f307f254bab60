/* What Discord shows of the player's activity (discord_set), and the page's usage pings (stats_ping). */
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { $ } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { afterFirstFrame } from '../frame/ready.js';
import { INST, RUN, S, TEST_API, cur } from '../frame/state.js';

/* Details and state per page. */
export const PAGE_RPC = {
  home: ['У головному меню', 'Обирає, у що пограти'],
  instances: ['Переглядає свої збірки', ''],
  catalog: ['Шукає моди в каталозі', 'Modrinth: моди, шейдери, модпаки'],
  servers: ['Переглядає сервери', ''],
  settings: ['У налаштуваннях', ''],
  profile: ['Дивиться свій профіль', ''],
  friends: ['Спілкується з друзями', ''],
  wardrobe: ['У гардеробі', 'Приміряє скіни']
};
const LOADER = { vanilla: 'Ванілла', fabric: 'Fabric', quilt: 'Quilt', neoforge: 'NeoForge', forge: 'Forge' };

/* Discord takes texts of a bounded length: cut by code points, so a character is never split. */
export const cut = (s, n = 120) => Array.from(String(s)).slice(0, n).join('');

/* A host (with or without a port) on the maker's domain. */
export function onMakerDomain(addr) {
  const d = String(DEPLOY.domain || '').toLowerCase();
  if (!d) return false;
  const h = String(addr || '').trim().toLowerCase().replace(/:\d+$/, '');
  return h === d || h.endsWith('.' + d);
}

const fromMap = (m, key) => {
  if (!m) return undefined;
  if (m instanceof Map) return m.get(key);
  return typeof m === 'object' ? m[key] : undefined;
};
/* The play flow's state (its playInfo; nothing known without it). */
function play() {
  const info = hooks.ask('playInfo', null);
  if (info && typeof info === 'object') return info;
  return { LS: null, launchServer: null, gameStart: null, LOADER: null };
}
const loaderName = (info, l) => {
  const table = info.LOADER && typeof info.LOADER === 'object' ? info.LOADER : LOADER;
  return typeof table[l] === 'string' ? table[l] : String(l || '');
};
/* The saved server with exactly that address (servers page entries: n name, ip address, on/max players,
   down when it did not answer). */
function savedServer(addr) {
  const list = hooks.ask('srvList', null);
  if (!Array.isArray(list)) return null;
  const s = list.find(x => x && typeof x === 'object' && String(x.ip) === String(addr));
  if (!s) return null;
  return {
    name: typeof s.n === 'string' && s.n ? s.n : null,
    answers: s.down !== true,
    online: Number(s.on) || 0,
    max: Number(s.max) || 0
  };
}

/* The presence as it stands now (untranslated). */
export function presenceNow() {
  const inst = id => INST.find(i => i && String(i.id) === String(id)) || null;
  const playing = Array.from(RUN)[0];
  const info = play();
  if (playing != null) {
    const it = inst(playing) || {};
    const name = String(it.name || '');
    const version = String(it.version || '');
    const loader = String(it.loader || '');
    const details = S.discord_inst === false ? 'Грає в Minecraft' : cut(`Грає: ${name}`);
    const host = fromMap(info.launchServer, playing);
    let state;
    let party = null;
    if (typeof host === 'string' && host) {
      const srv = savedServer(host);
      if (onMakerDomain(host)) state = 'На сервері Dalvo Group';
      else state = cut(`На сервері ${srv && srv.name ? srv.name : host}`);
      if (srv && srv.answers && srv.max > 0) party = [Math.max(1, srv.online), srv.max];
    } else {
      state = 'Minecraft ' + version + (loader && loader !== 'vanilla' ? ' • ' + loaderName(info, loader) : '');
    }
    const start = Number(fromMap(info.gameStart, playing)) || 0;
    const p = { details, state: state || 'Dalvo Launcher', start, small: loader, small_text: (loaderName(info, loader) + ' ' + version).trim() };
    if (party) p.party = party;
    return p;
  }
  const ls = info.LS;
  if (ls && ls.id) return { details: 'Запускає гру…', state: 'Dalvo Launcher', start: 0, small: '', small_text: '' };
  let details;
  let state;
  const title = ($('#ttl') || {}).textContent || '';
  const sep = title.indexOf(' · ');
  if (cur === 'instances' && sep >= 0) {
    details = 'Налаштовує збірку';
    state = S.discord_inst === false ? '' : cut(title.slice(sep + 3));
  } else {
    [details, state] = PAGE_RPC[cur] || PAGE_RPC.home;
  }
  return { details, state: state || 'Dalvo Launcher', start: 0, small: '', small_text: '' };
}

let rpcTimer = 0;
function sendNow() {
  if (S.discord === false) {
    bridge.invoke('discord_set', { presence: null }).catch(() => {});
    return;
  }
  const p = presenceNow();
  window.__dvPresence = p;
  const tr = t => (window.I18N && typeof window.I18N.tr === 'function' ? window.I18N.tr(t) : t);
  const sent = Object.assign({}, p, { details: tr(p.details), state: tr(p.state), small_text: tr(p.small_text) });
  bridge.invoke('discord_set', { presence: sent }).catch(() => {});
}
/* Every call restarts the 400 ms wait; the presence is sent whole when it ends. */
export function rpc() {
  clearTimeout(rpcTimer);
  rpcTimer = setTimeout(() => afterFirstFrame(sendNow), 400);
}

/* A usage event ("start" or "game"); failures are silent. */
export function statsPing(event, nick) {
  bridge.invoke('stats_ping', { event: String(event), nick: typeof nick === 'string' && nick ? nick : null }).catch(() => {});
}

hooks.register('sendPresence', rpc);
hooks.register('rpc', rpc);
hooks.register('statsPing', statsPing);
TEST_API.presenceNow = presenceNow;
