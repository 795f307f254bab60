/* The new-instance wizard: game version, mod loader, name and icon, in three steps of one dialog.

   The state below lives while the dialog is open and survives "Назад". One click handler on the dialog
   reads it. The loader versions are asked per chosen game version; an answer for a version that is no
   longer the chosen one is dropped. */
import { ART, cssUrl } from '../frame/art.js';
import { bridge } from '../frame/bridge.js';
import { closeModal, modal } from '../frame/dialogs.js';
import { $, $$, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { go } from '../frame/nav.js';
import { placeKnobs } from '../frame/seg.js';
import { TEST_API, VERS, loadVersions, setSelectedInst } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { loadInstances } from './instances.js';

const FABRIC_API = 'P7dR8mSH';
export const LOADERS = [
  ['vanilla', 'Ванілла', 'Без модів'],
  ['fabric', 'Fabric', 'Легкий, найбільше модів'],
  ['quilt', 'Quilt', 'Сумісний з модами Fabric'],
  ['neoforge', 'NeoForge', 'Сучасний Forge, швидко оновлюється'],
  ['forge', 'Forge', 'Класика, тисячі модів']
];
const KINDS = { release: ['release'], snapshot: ['snapshot'], old: ['old_beta', 'old_alpha'] };
const PIN_LINES = ['1.21', '1.20.1', '1.16.5', '1.12.2'];
const title = l => (LOADERS.find(x => x[0] === l) || [l, l])[1];
const str = v => (typeof v === 'string' ? v : '');
const versionsOf = v => (v && Array.isArray(v.versions) ? v.versions.filter(x => x && typeof x.id === 'string') : []);

/* The pinned versions: the latest release, then the newest release of each line, without repeats. */
export function pins(vers) {
  const list = versionsOf(vers);
  const out = [];
  const add = id => {
    if (id && !out.includes(id)) out.push(id);
  };
  add(str(vers && vers.latest_release));
  for (const p of PIN_LINES) {
    const hit = list.find(v => v.kind === 'release' && (v.id === p || v.id.startsWith(p + '.')));
    if (hit) add(hit.id);
  }
  return out;
}

let w = null;

/* Opens the wizard on its first step (the version list is fetched first when not known yet). */
export function newInstance() {
  const mine = {
    step: 0, filter: 'release', q: '', ver: null, loader: 'vanilla', lv: null,
    loaders: null, loadersFor: null, icon: Math.floor(Math.random() * 20), name: '', busy: false
  };
  w = mine;
  const box = document.createElement('div');
  box.className = 'dlg wiz';
  box.addEventListener('click', onClick);
  box.addEventListener('input', onInput);
  box.addEventListener('submit', e => {
    e.preventDefault();
    create();
  });
  modal(box);
  if (VERS) {
    draw();
    return;
  }
  box.innerHTML = '<h2>Нова збірка</h2><div class="wzWait"><i class="wzSpin"></i><span>Завантажуємо список версій Minecraft…</span></div>';
  loadVersions(bridge.invoke).then(() => {
    if (w === mine) draw();
  }, err => {
    if (w !== mine) return;
    box.innerHTML = '<h2>Нова збірка</h2><div class="mErr"></div><div class="mBtns"><button type="button" class="btn glass" data-x>Закрити</button></div>';
    $('.mErr', box).textContent = errText(err);
  });
}

const box = () => $('#modal .wiz');
const avail = l => l === 'vanilla' || (w.loaders && typeof w.loaders[l] === 'string' && w.loaders[l] !== '');

function frame(head, body, { back = 'Назад', next = 'Далі', nextOff = false } = {}) {
  const b = box();
  if (!b) return null;
  b.innerHTML =
    `<h2 class="wzT"></h2><div class="wzProg">${[0, 1, 2].map(i => `<i class="${i <= w.step ? 'on' : ''}"></i>`).join('')}</div>` +
    `<div class="wzBody">${body}</div><div class="mErr" hidden></div>` +
    `<div class="mBtns"><button type="button" class="btn glass" data-w="back">${back}</button>` +
    `<button type="button" class="btn pri" data-w="next"${nextOff ? ' disabled' : ''}>${next}</button></div>`;
  $('.wzT', b).textContent = head;
  return b;
}

function draw() {
  if (!w) return;
  if (w.step === 0) drawVersions();
  else if (w.step === 1) drawLoaders();
  else drawName();
}

/* ---------- Step 1: the game version ---------- */

function listHtml() {
  const kinds = KINDS[w.filter] || KINDS.release;
  const q = w.q.trim();
  const latest = str(VERS && VERS.latest_release);
  const rows = versionsOf(VERS).filter(v => kinds.includes(v.kind) && v.id.includes(q));
  if (!rows.length) return '<div class="wzNone">Нічого не знайдено</div>';
  return rows.map(v => `<button type="button" class="wzV${v.id === w.ver ? ' on' : ''}" data-v="${esc(v.id)}"><b>${esc(v.id)}</b>` +
    `${v.id === latest ? '<span class="chip">остання</span>' : ''}<small>${esc(v.released)}</small></button>`).join('');
}
function drawVersions() {
  const segs = [['release', 'Релізи'], ['snapshot', 'Снапшоти'], ['old', 'Старі']];
  const b = frame('Нова збірка · версія',
    '<div class="wzTools"><input type="text" data-w="q" placeholder="Пошук версії, напр. 1.20" autocomplete="off" spellcheck="false">' +
    `<div class="seg"><span class="knob"></span>${segs.map(([k, t]) => `<button type="button" data-kind="${k}" class="${k === w.filter ? 'on' : ''}">${t}</button>`).join('')}</div></div>` +
    `<div class="wzPins">${pins(VERS).map(id => `<button type="button" class="wzPin${id === w.ver ? ' on' : ''}" data-v="${esc(id)}">${esc(id)}</button>`).join('')}</div>` +
    `<div class="wzList">${listHtml()}</div>`,
    { back: 'Скасувати', nextOff: !w.ver });
  if (!b) return;
  $('input[data-w="q"]', b).value = w.q;
  requestAnimationFrame(placeKnobs);
}

/* ---------- Step 2: the loader ---------- */

function askLoaders() {
  const mine = w;
  const ver = w.ver;
  if (w.loadersFor === ver) return;
  w.loaders = null;
  w.loadersFor = null;
  bridge.invoke('loaders_for', { game: ver }).then(v => (v && typeof v === 'object' ? v : {}), () => ({})).then(v => {
    if (w !== mine || mine.ver !== ver) return;
    mine.loaders = v;
    mine.loadersFor = ver;
    if (!avail(mine.loader)) mine.loader = 'vanilla';
    if (mine.step === 1) draw();
  });
}
function drawLoaders() {
  if (w.loadersFor !== w.ver) {
    frame('Нова збірка · лоадер', '<div class="wzWait"><i class="wzSpin"></i><span class="wzWaitT"></span></div>', { nextOff: true });
    $('#modal .wzWaitT').textContent = `Перевіряємо лоадери для ${w.ver}…`;
    return;
  }
  const opts = LOADERS.map(([k, t, desc]) => {
    const ok = avail(k);
    const lv = ok && k !== 'vanilla' ? w.loaders[k] : '';
    const miss = k === 'forge' ? 'Немає для цієї версії (Forge — від 1.7.10)' : 'Немає для цієї версії';
    return `<button type="button" class="wzL${k === w.loader ? ' on' : ''}" data-l="${k}"${ok ? '' : ' disabled'}><b>${t}</b>` +
      `<small>${ok ? `<span>${desc}</span>${lv ? ` • <span class="wzLv">${esc(lv)}</span>` : ''}` : miss}</small></button>`;
  }).join('');
  frame(`Нова збірка · ${w.ver}`, `<div class="fLbl">Лоадер</div><div class="wzLs">${opts}</div>`);
}

/* ---------- Step 3: name and icon ---------- */

function drawName() {
  const n = ART.blocks.length;
  const sel = n ? w.icon % n : -1;
  const icons = n
    ? `<div class="wzIcons">${ART.blocks.map((p, i) => `<button type="button" class="wzIc${i === sel ? ' on' : ''}" data-ic="${i}" style="background-image:${esc(cssUrl(p))}"></button>`).join('')}</div>`
    : '<div class="note">Іконки-блоки з’являться після першого запуску гри</div>';
  const b = frame('Нова збірка · назва',
    `<form class="wzForm" autocomplete="off"><label class="fLbl">Назва<input type="text" data-w="name" maxlength="40" spellcheck="false"></label></form>` +
    `<div class="fLbl">Іконка</div>${icons}`, { next: 'Створити' });
  if (!b) return;
  /* Enter in the field submits the form; "Створити" itself goes through the click handler. */
  const f = $('input[data-w="name"]', b);
  f.value = w.name;
  f.focus();
  f.select();
}

/* ---------- Events ---------- */

function onInput(e) {
  const t = e.target;
  if (!w || !(t instanceof HTMLInputElement)) return;
  if (t.dataset.w === 'q') {
    w.q = t.value;
    const list = $('#modal .wzList');
    if (list) list.innerHTML = listHtml();
  } else if (t.dataset.w === 'name') {
    w.name = t.value;
  }
}

function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !w) return;
  const kind = t.closest('[data-kind]');
  if (kind) {
    w.filter = kind.dataset.kind;
    const list = $('#modal .wzList');
    if (list) list.innerHTML = listHtml();
    return;
  }
  const v = t.closest('[data-v]');
  if (v) {
    w.ver = v.dataset.v;
    $$('#modal [data-v]').forEach(b => b.classList.toggle('on', b.dataset.v === w.ver));
    const next = $('#modal [data-w="next"]');
    if (next) next.disabled = false;
    return;
  }
  const l = t.closest('[data-l]');
  if (l && !l.disabled) {
    w.loader = l.dataset.l;
    $$('#modal [data-l]').forEach(b => b.classList.toggle('on', b === l));
    return;
  }
  const ic = t.closest('[data-ic]');
  if (ic) {
    w.icon = Number(ic.dataset.ic);
    $$('#modal [data-ic]').forEach(b => b.classList.toggle('on', b === ic));
    return;
  }
  const nav = t.closest('[data-w="back"], [data-w="next"]');
  if (!nav || nav.disabled) return;
  if (nav.dataset.w === 'back') {
    if (w.step === 0) {
      w = null;
      closeModal();
      return;
    }
    w.step -= 1;
    draw();
    return;
  }
  if (w.step === 0) {
    if (!w.ver) return;
    w.step = 1;
    askLoaders();
    draw();
  } else if (w.step === 1) {
    if (w.loadersFor !== w.ver) return;
    w.lv = w.loader === 'vanilla' ? null : w.loaders[w.loader] || null;
    w.name = `${title(w.loader)} ${w.ver}`;
    w.step = 2;
    draw();
  } else {
    create();
  }
}

function create() {
  if (!w || w.step !== 2 || w.busy) return;
  const mine = w;
  const n = ART.blocks.length;
  const args = {
    name: mine.name,
    version: mine.ver,
    loader: mine.loader,
    loaderVersion: mine.loader === 'vanilla' ? null : mine.lv,
    icon: n ? mine.icon % n : null
  };
  mine.busy = true;
  const next = $('#modal [data-w="next"]');
  if (next) next.disabled = true;
  bridge.invoke('instance_create', args).then(r => {
    const inst = r && typeof r === 'object' ? r : {};
    const name = str(inst.name) || args.name;
    if (w === mine) {
      w = null;
      closeModal();
    }
    if (typeof inst.id === 'string') setSelectedInst(inst.id);
    loadInstances();
    go('instances');
    toast('Збірку створено', [asIs(name), ` • ${title(args.loader)} ${args.version}`]);
    if ((args.loader === 'fabric' || args.loader === 'quilt') && typeof inst.id === 'string') {
      bridge.invoke('mr_install', { instance: inst.id, project: FABRIC_API, kind: 'mod' }).then(() => {
        toast('Fabric API встановлено', asIs(name));
        hooks.call('refreshContent', inst.id);
      }, err => toast('Fabric API не встановився', `${errText(err)} — додай його з каталогу`, '!'));
    }
  }, err => {
    mine.busy = false;
    if (w === mine) {
      const b = $('#modal [data-w="next"]');
      if (b) b.disabled = false;
    }
    toast('Не вдалося створити', errText(err), '!');
  });
}

hooks.register('newInstance', newInstance);
Object.assign(TEST_API, { newInstance, pins });
