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
  /* Look (frame/look.js). */
  languageChanged: 'the interface language changed: redraw what shows numbers (their decimal mark follows it)',
  applyLook: 'apply the settings copy to the page: rail, language, theme, accent, animations, size, console, background (after every change of the settings writer)',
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
  /* Instances page and new-instance wizard (pages/instances.js, instsettings.js, wizard.js). */
  renderInst: 'redraw the instances grid from INST',
  openDetail: 'open an instance\'s page (instance or id), title included',
  closeDetail: 'close the open instance page (the grid shows again)',
  instMenu: 'open the shared instance menu at the pointer (event, instance or id)',
  closeCtx: 'close the instance menu',
  instSettings: 'the instance settings dialog (instance or id, tab "general" | "launch" | "banner")',
  renameInst: 'the rename dialog (instance or id)',
  deleteInst: 'the delete dialog (instance or id, fromSettings)',
  newInstance: 'the new-instance wizard',
  renderHome: 'redraw the home page (after the instance list changed)',
  markCards: 'redraw the marks of every instance card in place',
  playState: 'redraw the play and stop buttons',
  cardPlay: 'an instance card\'s play overlay was pressed (id)',
  pressPlay: 'press the home play button for the current instance',
  stopGame: 'stop a running game, with confirmation (id)',
  cancelLaunch: 'the red stop button: cancel the tracked launch (id)',
  toggleConsole: 'toggle the console drawer for an instance (id)',
  lastPlayed: 'asked: the line of an instance\'s last play, how long ago or never (Unix seconds)',
  playedTxt: 'asked: play time text (seconds)',
  loaderName: 'asked: a loader\'s display name (loader)',
  showTab: 'draw a tab of the instance page (instance, tab name, the tab\'s element)',
  refreshContent: 'redraw an instance\'s content tab when it shows (id)',
  exportInst: 'the export dialog (instance)',
  importLaunchers: 'the import dialog',
  installPack: 'the modpack dialog (project or null, path or null)',
  catInstOpts: 'refresh the catalog\'s instance choice',
  catNote: 'refresh the catalog\'s note',
  /* Catalog, content tab and transfer dialogs (pages/catalog.js, content.js, transfer.js). */
  catalogFor: 'open the catalog for an instance and kind, with an optional query (instId, kind, query)',
  fits: 'asked: whether a kind installs into an instance (kind, instance or id)',
  install: 'asked: install a Modrinth project into an instance (button or null, instId, projectId, kind) -> Promise<bool>',
  md: 'asked: safe markup of a Modrinth-style description (text)',
  openProj: 'open a Modrinth project\'s page in the catalog (projectId)',
  renderContent: 'redraw the content tab that shows',
  importMrpack: 'the instances page\'s .mrpack import: pick a file, then the modpack dialog',
  /* Accounts (pages/accounts.js). */
  activeAcc: 'asked: the active account {id, kind, name, uuid}, or null',
  accountSheet: 'open the add-account sheet',
  heads: 'redraw every account view (top bar, menu, profile head and name, settings rows)',
  headFrom: 'draw the head of the skin picture at an address into a canvas (url, canvas)',
  drawHead: 'draw an account\'s head into a canvas (canvas, account)',
  kindLong: 'asked: the long kind label of an account (account)',
  accountGuard: 'asked before a game starts: true with an active account; else the add-account sheet opens and it answers false',
  skinWorn: 'a licensed skin was worn: keep its picture for the player\'s heads (name, data URL)',
  /* Wardrobe page (wardrobe.js gets these through DalvoWardrobe.open). */
  /* Servers page (pages/servers.js) provides: */
  selectedServer: 'asked: the address Play joins ("" = the game\'s main menu)',
  setPick: 'store the server Play joins (address) and redraw the picker',
  drawPicker: 'redraw the home page\'s server picker button #srvPick (skipped while it is disabled)',
  drawHomeCard: 'redraw the home page\'s server status card #homeSrv',
  pingAll: 'refresh every server\'s status',
  renderSrv: 'redraw the servers list',
  srvIcon: 'asked: the markup of a server\'s picture (server entry, or null for the main menu)',
  srvList: 'asked: the server list (read only)',
  SRV: 'asked: the server list (read only; the same as srvList)',
  pollDalvo: 'poll the home server card now',
  srvName: 'asked: the name of the saved server with exactly that address, or null',
  playingOn: 'asked: the id of the instance whose game is on that server (server entry), or null',
  /* Servers page (pages/servers.js) calls (the play flow provides): */
  playInfo: 'asked: the play flow\'s live state {RUN, STOPPING, LS, busy, launchServer, launchAt, gameStart}',
  curInst: 'asked: the current instance view or null',
  srvBtn: 'asked: markup of the leave-game button for the game of an instance (id)',
  /* Play flow, console and crash window (pages/home.js, console.js, crash.js). */
  setPlayBtn: 'draw one play button (btn, id, runLabel)',
  playInst: 'start the game of an instance: current, home, Play (id)',
  showWin: 'show, restore and focus the window',
  launchLabel: 'asked: the launch label of a card (id)',
  launchBtnLabel: 'asked: the launch label of a play button (id)',
  ramGb: 'asked: memory for a launch (GB)',
  openConsole: 'open the console drawer for an instance (id)',
  consHead: 'redraw the console drawer\'s head',
  crashWindow: 'explain a crash of an instance (id)',
  rpc: 'refresh the game presence',
  renderNews: 'draw the news cards into the home page (el)',
  feedback: 'open the feedback form (prefill)',
  /* Profile, maker-account link, news, feedback, updates and presence (pages/profile.js, news.js, updates.js, presence.js). */
  profDalvo: 'recheck the profile\'s linked-account chip',
  updBar: 'redraw the update banner and the update pill',
  /* Administration and friends pages (pages/admin.js, pages/friends.js). */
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
