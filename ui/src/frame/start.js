/* Start-up: load the settings, the system information and the version, run the start-up hooks, bind
   the frame's controls and show the first page; what that page does not need waits for its first
   frame (ready.js). */
import { bridge } from './bridge.js';
import { closeModal, modal, modalErr } from './dialogs.js';
import { $$, esc, ico, lsGet } from './dom.js';
import { bindPage } from './controls.js';
import { hooks } from './hooks.js';
import { applyLook } from './look.js';
import { go } from './nav.js';
import { afterFirstFrame, firstFrameDrawn } from './ready.js';
import { applyRail, bindRail } from './rail.js';
import { batch, setS } from './settings.js';
import { splash } from './splash.js';
import { HELD, PAGES, RUN, S, SYS, TEST_API, cur, setSettingsCopy, setSystem } from './state.js';
import { toast } from './toasts.js';

function loadCore() {
  const settings = bridge.early('settings_get').then(
    v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {}),
    () => ({})
  ).then(v => {
    setSettingsCopy(Object.assign(v, batch));
    return S;
  });
  const sys = bridge.early('system_info').then(v => {
    if (v && typeof v === 'object') setSystem(Object.assign({}, SYS, v));
  }, () => {});
  const ver = bridge.version().then(v => {
    window.__DV_VER = String(v);
  }, () => {});

  /* The network work (the home server's poll, the pings, the presence, the usage event, the update
     check) waits for the first page's paint. */
  Promise.all([settings, sys, ver]).then(() => {
    hooks.call('settingsLoaded');
    hooks.call('mergeServers');
    applyLook();
    hooks.call('drawServers');
    afterFirstFrame(() => {
      hooks.call('pollHomeServer');
      hooks.call('pingServers');
      hooks.call('sendPresence');
    });
  });
  /* Meanwhile, without waiting for the settings. */
  hooks.call('loadInstances');
  hooks.call('loadArt');
  hooks.call('drawServers');
  hooks.call('startHero');

  settings.then(() => afterFirstFrame(() => {
    hooks.call('statsPing', 'start');
    if (hooks.has('checkUpdate')) {
      hooks.call('checkUpdate', false);
      setInterval(() => hooks.call('checkUpdate', false), 6 * 3600 * 1000);
    }
  }));
}

export function start() {
  $$('[data-ico]').forEach(el => {
    el.innerHTML = ico(el.dataset.ico, Number(el.dataset.size) || 20);
  });
  bindRail();
  bindPage();
  applyRail();
  loadCore();

  let frag = '';
  try { frag = decodeURIComponent(location.hash.slice(1)); } catch (e) { frag = ''; }
  const known = id => Object.prototype.hasOwnProperty.call(PAGES, id);
  let first = 'home';
  const saved = lsGet('dv-page');
  if (saved && known(saved) && !HELD.has(saved)) first = saved;
  if (known(frag)) first = frag;
  /* "settings:<page>" opens that settings page, as a news card's page target does. */
  const setPage = /^settings:([\w-]+)$/.exec(frag);
  if (setPage) {
    hooks.call('pickSettingsPage', setPage[1]);
    first = 'settings';
  }
  go(first);
  splash(frag === 'app' || known(frag) || !!setPage);
  /* Home tells when it stands with its instances (pages/home.js); any other first page is drawn from
     what it has. Should the instance list never come, the rest starts anyway. */
  if (first !== 'home') firstFrameDrawn();
  setTimeout(firstFrameDrawn, 3000);
}

/* Test seam: only the fake host of the page tests offers this hook; the real shell never does. */
export function offerTestSeam() {
  const seam = window.__DALVO__ && window.__DALVO__.__testHooks;
  if (typeof seam === 'function') {
    seam({ toast, modal, closeModal, modalErr, go, esc, ico, setS, hooks, settings: () => S, system: () => SYS, page: () => cur, run: RUN, api: TEST_API });
  }
}
