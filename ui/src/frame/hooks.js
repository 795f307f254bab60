/* Hook lists: the frame's named points where page modules plug in.

   A page module registers its functions with the frame:
       import { hooks } from '../frame/hooks.js';
       hooks.register('renderSettings', renderSettings);
   and the frame calls every function of a list, in the order they were registered, each on its own
   (a throw is logged and the next one still runs). The frame knows its hook names up front: registering
   any other name throws, so a misspelt or stray hook fails loudly instead of never being called. */
import { later } from './dom.js';

/* Every hook the frame calls, with when and with what. */
const NAMES = {
  /* Page switching (go). */
  closeInstance: 'instances shown without a sub-title: close the open instance detail',
  renderCatalog: 'catalog shown for the first time',
  renderSettings: 'settings shown',
  homeShown: 'home shown (the hero card starts its landscape again)',
  renderFriends: 'friends shown',
  renderProfile: 'profile shown',
  pickSettingsPage: 'a "settings:<id>" page target was clicked, before settings is shown (id)',
  sendPresence: 'after every page switch, once the start-up data is in, and when the language or a Discord setting changes',
  /* Controls of the whole page. */
  onSegPick: 'a segmented control button was picked (seg, button)',
  closeMenus: 'Escape was pressed',
  toggleAccountMenu: 'the account button was clicked',
  openFeedback: 'the rail\'s feedback button was clicked',
  flashSaved: 'the settings writer stored a batch of changes',
  /* Start-up, once the settings, the system information and the version are in. */
  mergeServers: 'merge the saved servers',
  pollHomeServer: 'poll the home server card',
  drawServers: 'draw the servers (also at once, without waiting)',
  pingServers: 'ping the servers',
  settingsLoaded: 'the settings copy arrived from the core (redraw what shows them)',
  /* Start-up, at once. */
  loadInstances: 'load the instances',
  loadArt: 'load the game art',
  startHero: 'start the home hero card',
  /* Start-up, once the settings are in. */
  statsPing: 'send a usage event (kind)',
  /* Asked (hooks.ask: the first registered function answers; none gives the fallback). */
  isOwner: 'whether the active account is the owner\'s (admin page shown): false until accounts land',
  /* Settings rows that later parts draw into their element (el). */
  accountRows: 'the account list row of the settings page (el)',
  dalvoRow: 'the maker-account link row of the settings page (el)',
  adminRow: 'the administration page\'s content (el)',
  aboutUpd: 'the update state and its button in the about row (el)',
  checkUpdate: 'check for updates (quiet); again every 6 hours',
  /* Administration and friends pages (pages/admin.js, pages/friends.js). */
  activeAcc: 'asked: the active account {id, kind, name, uuid} or null',
  accountSheet: 'open the add-account sheet',
  headFrom: 'draw the face and hat of the skin picture at an address into a canvas (src, canvas)',
  selectedServer: 'asked: the address Play joins ("" for the game\'s main menu)',
  srvList: 'asked: the server list (entries with their address and name)',
  setPick: 'choose the server for Play (address, {add, store})',
  pressPlay: 'press the home page\'s play button'
};

const lists = new Map(Object.keys(NAMES).map(name => [name, []]));

function listOf(name) {
  const list = lists.get(name);
  if (!list) throw new Error(`unknown hook "${name}"`);
  return list;
}

export const hooks = {
  /* The names the frame knows. */
  names: () => Array.from(lists.keys()),
  /* Adds fn to the named list; an unknown name or a non-function throws. */
  register(name, fn) {
    const list = listOf(String(name));
    if (typeof fn !== 'function') throw new TypeError(`hook "${name}" needs a function`);
    list.push(fn);
  },
  /* Whether any function is registered under the name. */
  has: name => listOf(name).length > 0,
  /* The answer of the first function of the list, or fallback when none is registered or it throws. */
  ask(name, fallback, ...args) {
    const fn = listOf(name)[0];
    if (!fn) return fallback;
    try { return fn(...args); } catch (e) { console.error(e); return fallback; }
  },
  /* Calls every function of the list with args. */
  call(name, ...args) {
    for (const fn of listOf(name).slice()) later(fn, ...args);
  }
};
