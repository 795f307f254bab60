/* Page switching: go(id, sub) shows a page and runs its hooks. */
import { bridge } from './bridge.js';
import { dialogClosed, dialogShown } from './dialogs.js';
import { $, $$, esc, ico, later, lsSet } from './dom.js';
import { hooks } from './hooks.js';
import { placeKnob, placeKnobs } from './seg.js';
import { PAGES, cur, seenPages, setCurrentPage } from './state.js';
import { toast } from './toasts.js';

/* The wardrobe's script and style sheet (wardrobe.js, wardrobe.css) load when it is first opened: no
   other page needs them. Resolves once both have loaded or failed; after a failure the next opening tries
   again. */
let wardrobeJob = null;
function wardrobeFiles() {
  if (!wardrobeJob) {
    const add = (el, parent) => new Promise(resolve => {
      el.onload = el.onerror = () => resolve();
      parent.appendChild(el);
    });
    const css = document.createElement('link');
    css.rel = 'stylesheet';
    css.href = 'wardrobe.css';
    const js = document.createElement('script');
    js.src = 'wardrobe.js';
    wardrobeJob = Promise.all([add(css, document.head), add(js, document.body)]).then(() => {
      if (!window.DalvoWardrobe) wardrobeJob = null;
    });
  }
  return wardrobeJob;
}

export function go(id, sub) {
  if (!Object.prototype.hasOwnProperty.call(PAGES, id)) return;
  /* The pages share one scrolling stage: another page starts at its top, not where the last one was left. */
  if (id !== cur) $('#stage').scrollTop = 0;
  setCurrentPage(id);
  $('#srch').hidden = id === 'catalog';
  $$('#rail [data-go]').forEach(b => b.classList.toggle('on', b.dataset.go === id));
  $$('#stage > .page').forEach(s => s.classList.toggle('on', s.dataset.page === id));
  /* The page's name, then the instance's name as outside text, which the language switcher leaves alone. */
  const ttl = $('#ttl');
  ttl.textContent = PAGES[id];
  /* With an instance's name the title keeps its first characters in a short top bar (see styles.css). */
  ttl.classList.toggle('sub', !!sub);
  if (sub) {
    const name = document.createElement('span');
    name.dataset.noi18n = '';
    name.textContent = String(sub);
    ttl.append(' · ', name);
  }
  const first = !seenPages.has(id);
  seenPages.add(id);
  if (id === 'instances' && !sub) hooks.call('closeInstance');
  if (id === 'catalog' && first) hooks.call('renderCatalog');
  if (id === 'settings') hooks.call('renderSettings');
  if (id === 'home') hooks.call('homeShown');
  /* The wardrobe is its own script (wardrobe.js): it gets the helpers it shares with the page here, once
     its files are in and if it is still the page shown. */
  if (id === 'wardrobe') {
    wardrobeFiles().then(() => {
      if (cur !== 'wardrobe' || !window.DalvoWardrobe || typeof window.DalvoWardrobe.open !== 'function') return;
      later(() => window.DalvoWardrobe.open({
        $, $$, toast, esc, ico, bridge, knob: placeKnob, page: () => cur, dialogShown, dialogClosed,
        activeAcc: () => hooks.ask('activeAcc', null),
        accountSheet: () => hooks.call('accountSheet'),
        heads: () => hooks.call('heads'),
        skinWorn: (name, data) => hooks.call('skinWorn', name, data)
      }));
    });
  }
  if (id === 'friends') hooks.call('renderFriends');
  if (id === 'profile') hooks.call('renderProfile');
  hooks.call('sendPresence');
  requestAnimationFrame(placeKnobs);
  lsSet('dv-page', id);
}
export function searchCatalog() {
  go('catalog');
  setTimeout(() => {
    const q = $('#catQ');
    if (q) q.focus();
  }, 300);
}
