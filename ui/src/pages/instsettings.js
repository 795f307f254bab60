/* The instance settings dialog: name and icon, the per-instance launch overrides, the banner.

   Everything chosen stays pending in one state object until "Зберегти", which sends it in a fixed
   order and stops at the first failure; the icon and banner pickers are the exception (the core stores
   a picked file at once). Switching tabs redraws the dialog from that state. */
import { ART, cssUrl } from '../frame/art.js';
import { bridge } from '../frame/bridge.js';
import { closeModal, modal, modalErr } from '../frame/dialogs.js';
import { $, $$, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { placeKnobs } from '../frame/seg.js';
import { S, SYS, TEST_API } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { deleteInst, findInst, loadInstances, openInst } from './instances.js';
import { BAN_PALS, banHtml, banPal, cubeHtml } from './look.js';

const str = v => (typeof v === 'string' ? v : v == null ? '' : String(v));
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

/* The launch rows: their override keys, the value a row takes when "Своє" is switched on, its hint. */
const ramMax = () => Math.max(2, Math.floor(Number(SYS.total_ram_gb) || 0) - 1);
const recRam = () => Number(SYS.recommended_ram_gb) || 4;
export const ROWS = [
  {
    id: 'ram', title: 'Пам’ять для гри', keys: ['ram_gb'],
    on: () => ({ ram_gb: Number(S.ram_gb) || recRam() }),
    hint: v => `${Number(v.ram_gb) || recRam()} ГБ`
  },
  {
    id: 'java', title: 'Java', keys: ['java_mode', 'java_path'],
    on: () => ({ java_mode: str(S.java_mode) || 'auto', java_path: str(S.java_path) }),
    hint: v => (v.java_mode === 'custom' ? str(v.java_path) || 'не вибрано' : 'Автоматично')
  },
  {
    id: 'jvm', title: 'Аргументи Java', keys: ['jvm_args'],
    on: () => ({ jvm_args: str(S.jvm_args) }),
    hint: v => str(v.jvm_args) || 'без додаткових'
  },
  {
    id: 'win', title: 'Вікно гри', keys: ['fullscreen', 'width', 'height'],
    on: () => ({ fullscreen: S.fullscreen === true, width: Number(S.width) || 1280, height: Number(S.height) || 720 }),
    hint: v => (v.fullscreen === true ? 'На весь екран' : `${v.width}×${v.height}`)
  },
  {
    id: 'pre', title: 'Команда перед запуском', keys: ['pre_launch'],
    on: () => ({ pre_launch: '' }),
    hint: () => 'Для досвідчених: виконується у теці збірки'
  },
  {
    id: 'post', title: 'Команда після закриття гри', keys: ['post_exit'],
    on: () => ({ post_exit: '' }),
    hint: () => 'Наприклад, бекап світу'
  }
];
const rowOn = (st, row) => row.keys.some(k => own(st.ov, k));
/* The value in force for each key: the pending override, else the launcher setting. */
const effective = (st, row) => {
  const v = {};
  for (const k of row.keys) v[k] = own(st.ov, k) ? st.ov[k] : S[k];
  return v;
};
export function rowHint(st, row) {
  const h = row.hint(effective(st, row));
  return rowOn(st, row) ? h : 'Як у загальних налаштуваннях' + (h ? ' • ' + h : '');
}

let st = null;

/* Opens the settings dialog of an instance (or id) on a tab: "general", "launch" or "banner". */
export function instSettings(x, tab) {
  const inst = findInst(x);
  if (!inst) return Promise.resolve();
  const ask = cmd => bridge.invoke(cmd, { id: inst.id }).then(v => (typeof v === 'string' && v ? v : null));
  return Promise.all([ask('instance_picture'), ask('instance_custom_icon')]).then(v => v, () => [null, null]).then(([pic, customFile]) => {
    const image = typeof inst.image === 'string' && inst.image ? inst.image : null;
    const custom = customFile || (image && image.includes('custom-icon-') ? image : null);
    let sel;
    if (image && custom && image === custom) sel = 'custom';
    else if (image) sel = 'pic';
    else sel = Math.max(0, Math.trunc(Number(inst.icon)) || 0);
    st = {
      inst,
      tab: ['general', 'launch', 'banner'].includes(tab) ? tab : 'general',
      name: str(inst.name),
      pic,
      custom,
      sel,
      banner: typeof inst.banner === 'string' && inst.banner ? inst.banner : null,
      ov: Object.assign({}, inst.overrides && typeof inst.overrides === 'object' ? inst.overrides : {}),
      busy: false
    };
    const box = document.createElement('div');
    box.className = 'dlg isDlg';
    box.addEventListener('click', onClick);
    box.addEventListener('input', onInput);
    box.addEventListener('change', onChange);
    modal(box);
    draw();
  });
}

function draw() {
  const box = $('#modal .isDlg');
  if (!box || !st) return;
  const tabs = [['general', 'Загальне'], ['launch', 'Запуск'], ['banner', 'Банер']];
  box.innerHTML =
    '<div class="isTop"><h2>Налаштування збірки</h2><button type="button" class="mX" data-x aria-label="Закрити" title="Закрити">✕</button></div>' +
    `<div class="seg isTabs"><span class="knob"></span>${tabs.map(([k, t]) =>
      `<button type="button" data-t="${k}" class="${k === st.tab ? 'on' : ''}">${t}${k === 'banner' ? ' <small class="beta">Бета</small>' : ''}</button>`).join('')}</div>` +
    `<div class="isBody">${st.tab === 'launch' ? launchHtml() : st.tab === 'banner' ? bannerHtml() : generalHtml()}</div>` +
    '<div class="mErr" hidden></div>' +
    '<div class="mBtns"><button type="button" class="btn danger-t" data-a="del">Видалити збірку</button><span class="iSp"></span>' +
    '<button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn pri" data-a="save">Зберегти</button></div>';
  const name = $('input[data-f="name"]', box);
  if (name) name.value = st.name;
  fillTexts();
  requestAnimationFrame(placeKnobs);
}

/* ---------- Tab "Загальне" ---------- */

function generalHtml() {
  const tile = (key, cls, inner, title, style) =>
    `<button type="button" class="isIc ${cls}${String(st.sel) === String(key) ? ' on' : ''}" data-ic="${key}"${title ? ` title="${title}"` : ''}${style ? ` style="${style}"` : ''}>${inner}</button>`;
  let tiles = '<button type="button" class="isIc add" data-ic="add" title="Своя іконка з файлу">+</button>';
  if (st.custom) tiles += tile('custom', 'pic', '', '', `background-image:${esc(cssUrl(st.custom))}`);
  if (st.pic) tiles += tile('pic', 'pic', '', 'Іконка модпака', `background-image:${esc(cssUrl(st.pic))}`);
  tiles += ART.blocks.map((_, i) => tile(i, 'blk', cubeHtml(i))).join('');
  return '<label class="fLbl">Назва<input type="text" data-f="name" maxlength="40" spellcheck="false"></label>' +
    `<div class="fLbl">Іконка</div><div class="isIcons">${tiles}</div>` +
    (ART.blocks.length ? '' : '<div class="note">Іконки-блоки з’являться після першого запуску гри</div>');
}

/* ---------- Tab "Запуск" ---------- */

function rowCtl(row) {
  const v = st.ov;
  if (row.id === 'ram') {
    const n = Number(v.ram_gb) || recRam();
    return `<div class="isCtl"><input type="range" data-k="ram_gb" min="2" max="${ramMax()}" step="1" value="${esc(n)}"><b class="isVal">${esc(n)} ГБ</b></div>`;
  }
  if (row.id === 'java') {
    const custom = v.java_mode === 'custom';
    return `<div class="isCtl"><div class="seg"><span class="knob"></span><button type="button" data-jm="auto" class="${custom ? '' : 'on'}">Авто</button>` +
      `<button type="button" data-jm="custom" class="${custom ? 'on' : ''}">Своя</button></div>` +
      (custom ? '<button type="button" class="btn glass" data-a="jpick">Обрати…</button>' : '') + '</div>';
  }
  if (row.id === 'jvm') return '<div class="isCtl"><input type="text" data-k="jvm_args" placeholder="-XX:+UseG1GC" spellcheck="false"></div>';
  if (row.id === 'win') {
    const full = v.fullscreen === true;
    return `<div class="isCtl"><label class="isChk"><input type="checkbox" data-k="fullscreen"${full ? ' checked' : ''}> На весь екран</label>` +
      (full ? '' : `<label class="isNum">Ширина<input type="number" data-k="width" min="640" max="7680" value="${esc(v.width)}"></label><span>×</span>` +
        `<label class="isNum">Висота<input type="number" data-k="height" min="360" max="4320" value="${esc(v.height)}"></label>`) + '</div>';
  }
  if (row.id === 'pre') return '<div class="isCtl"><input type="text" data-k="pre_launch" placeholder="echo start" spellcheck="false"></div>';
  return '<div class="isCtl"><input type="text" data-k="post_exit" placeholder="echo bye" spellcheck="false"></div>';
}
function rowHtml(row) {
  const on = rowOn(st, row);
  return `<div class="isRow" data-row="${row.id}"><div class="isRl"><b>${row.title}</b><small class="isHint">${esc(rowHint(st, row))}</small></div>` +
    `<span class="isOwn">Своє<button type="button" class="tg${on ? ' on' : ''}" role="switch" aria-checked="${on}" data-own="${row.id}" aria-label="Своє"></button></span>` +
    (on ? rowCtl(row) : '') + '</div>';
}
function launchHtml() {
  return `<p class="note isNote"></p>${ROWS.map(rowHtml).join('')}`;
}
/* Text values go in through the DOM, never through markup. */
function fillTexts() {
  const box = $('#modal .isDlg');
  if (!box) return;
  const note = $('.isNote', box);
  if (note) note.textContent = `Тут можна задати для «${str(st.inst.name)}» інші значення, ніж у загальних налаштуваннях лаунчера.`;
  for (const k of ['jvm_args', 'pre_launch', 'post_exit']) {
    const f = $(`input[data-k="${k}"]`, box);
    if (f) f.value = str(st.ov[k]);
  }
}
function redrawRow(row) {
  const old = $(`#modal .isRow[data-row="${row.id}"]`);
  if (!old) return;
  const t = document.createElement('template');
  t.innerHTML = rowHtml(row);
  old.replaceWith(t.content.firstElementChild);
  fillTexts();
  requestAnimationFrame(placeKnobs);
}
function rehint(row) {
  const h = $(`#modal .isRow[data-row="${row.id}"] .isHint`);
  if (h) h.textContent = rowHint(st, row);
}
const rowOf = key => ROWS.find(r => r.keys.includes(key));

/* ---------- Tab "Банер" ---------- */

const autoPair = () => banPal({ id: st.inst.id, name: st.inst.name, banner: null });
function previewHtml() {
  return `${banHtml(Object.assign({}, st.inst, { banner: st.banner }))}<b class="isPrevName" data-noi18n>${esc(st.inst.name)}</b>`;
}
function bannerHtml() {
  const b = st.banner;
  const g = /^grad:(#[0-9a-fA-F]{6}),(#[0-9a-fA-F]{6})$/.exec(str(b));
  const [l, r] = g ? [g[1], g[2]] : autoPair();
  const [al, ar] = autoPair();
  return `<div class="isPrev">${previewHtml()}</div>` +
    '<p class="note">Бета-функція: банер видно на картці збірки й угорі її сторінки.</p>' +
    '<div class="fLbl">Колір</div><div class="isPals">' +
    `<button type="button" class="isPal auto${b ? '' : ' on'}" data-b="" style="--ba:${al};--bb:${ar}">Авто</button>` +
    BAN_PALS.map(([x, y], n) => `<button type="button" class="isPal${b === 'pal:' + n ? ' on' : ''}" data-b="pal:${n}" title="Колір ${n + 1}" aria-label="Колір ${n + 1}" style="--ba:${x};--bb:${y}"></button>`).join('') +
    '</div><div class="fLbl">Свій градієнт</div>' +
    `<div class="isGrad"><label>Зліва <input type="color" data-g="l" value="${esc(l.toLowerCase())}"></label>` +
    `<label>Справа <input type="color" data-g="r" value="${esc(r.toLowerCase())}"></label></div>` +
    '<div class="fLbl">Своя картинка</div><div class="isPicRow"><button type="button" class="btn glass" data-a="bpick">Обрати картинку…</button>' +
    (str(b).startsWith('img:') ? '<span class="isHas">✓ стоїть своя картинка</span>' : '') + '</div>';
}
function redrawPreview() {
  const p = $('#modal .isPrev');
  if (p) p.innerHTML = previewHtml();
}

/* ---------- Events ---------- */

function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !st) return;
  const tab = t.closest('.isTabs > button');
  if (tab) {
    st.tab = tab.dataset.t;
    draw();
    return;
  }
  const ic = t.closest('[data-ic]');
  if (ic) {
    const k = ic.dataset.ic;
    if (k === 'add') pickIcon();
    else {
      st.sel = k === 'custom' || k === 'pic' ? k : Number(k);
      $$('#modal [data-ic]').forEach(b => b.classList.toggle('on', b === ic));
    }
    return;
  }
  const ownBtn = t.closest('[data-own]');
  if (ownBtn) {
    const row = ROWS.find(r => r.id === ownBtn.dataset.own);
    if (rowOn(st, row)) row.keys.forEach(k => delete st.ov[k]);
    else Object.assign(st.ov, row.on());
    redrawRow(row);
    return;
  }
  const jm = t.closest('[data-jm]');
  if (jm) {
    st.ov.java_mode = jm.dataset.jm;
    if (!own(st.ov, 'java_path')) st.ov.java_path = str(S.java_path);
    redrawRow(ROWS[1]);
    return;
  }
  const pal = t.closest('[data-b]');
  if (pal) {
    st.banner = pal.dataset.b || null;
    $$('#modal [data-b]').forEach(b => b.classList.toggle('on', b === pal));
    redrawPreview();
    return;
  }
  const a = t.closest('[data-a]');
  if (!a) return;
  const act = a.dataset.a;
  if (act === 'save') save(a);
  else if (act === 'del') deleteInst(st.inst, true);
  else if (act === 'jpick') {
    bridge.invoke('java_pick', {}).then(p => {
      if (typeof p === 'string' && p && st) {
        st.ov.java_path = p;
        rehint(ROWS[1]);
      }
    }, () => {});
  } else if (act === 'bpick') pickBanner();
}

function onInput(e) {
  const t = e.target;
  if (!st || !(t instanceof HTMLInputElement)) return;
  if (t.dataset.f === 'name') st.name = t.value;
  else if (t.dataset.k === 'ram_gb') {
    st.ov.ram_gb = Number(t.value);
    const lbl = t.parentElement.querySelector('.isVal');
    if (lbl) lbl.textContent = `${st.ov.ram_gb} ГБ`;
    rehint(ROWS[0]);
  } else if (t.dataset.g) {
    const l = $('#modal input[data-g="l"]').value;
    const r = $('#modal input[data-g="r"]').value;
    st.banner = `grad:${l},${r}`;
    $$('#modal [data-b]').forEach(b => b.classList.remove('on'));
    redrawPreview();
  }
}

function onChange(e) {
  const t = e.target;
  if (!st || !(t instanceof HTMLInputElement) || !t.dataset.k) return;
  const k = t.dataset.k;
  const row = rowOf(k);
  if (!row || !rowOn(st, row)) return;
  if (k === 'fullscreen') {
    st.ov.fullscreen = t.checked;
    redrawRow(row);
    return;
  }
  if (k === 'ram_gb') st.ov.ram_gb = Number(t.value);
  else if (t.type === 'number') st.ov[k] = Number(t.value);
  else st.ov[k] = t.value.trim();
  rehint(row);
}

function pickIcon() {
  const mine = st;
  bridge.invoke('instance_icon_pick', { id: mine.inst.id }).then(r => {
    if (!r || typeof r !== 'object' || st !== mine) return;
    mine.inst = Object.assign({}, mine.inst, r, { name: mine.inst.name });
    mine.custom = typeof r.image === 'string' && r.image ? r.image : mine.custom;
    mine.sel = 'custom';
    loadInstances();
    if (mine.tab === 'general') draw();
  }, err => {
    if (st === mine) modalErr(err);
  });
}

function pickBanner() {
  const mine = st;
  bridge.invoke('instance_banner_pick', { id: mine.inst.id }).then(r => {
    if (!r || typeof r !== 'object' || st !== mine) return;
    mine.inst = Object.assign({}, mine.inst, { banner: r.banner });
    mine.banner = typeof r.banner === 'string' && r.banner ? r.banner : mine.banner;
    loadInstances();
    if (mine.tab === 'banner') draw();
  }, err => {
    if (st === mine) modalErr(err);
  });
}

/* Every picture banner counts as the one value "img". */
const bannerValue = b => (typeof b === 'string' && b ? (b.startsWith('img:') ? 'img' : b) : null);

/* Saves in order, stopping at the first failure (steps already done stay done). */
async function save(btn) {
  if (!st || st.busy) return;
  const mine = st;
  const inst = mine.inst;
  const image = typeof inst.image === 'string' && inst.image ? inst.image : null;
  mine.busy = true;
  btn.disabled = true;
  modalErr(null);
  try {
    const block = typeof mine.sel === 'number';
    await bridge.invoke('instance_update', {
      id: inst.id,
      name: mine.name,
      icon: block && (image || Number(inst.icon) !== mine.sel) ? mine.sel : null,
      useImage: mine.sel === 'pic' && image !== mine.pic ? true : null
    });
    if (mine.sel === 'custom' && image !== mine.custom) await bridge.invoke('instance_icon_use', { id: inst.id });
    const banner = bannerValue(mine.banner);
    if (banner !== bannerValue(inst.banner)) await bridge.invoke('instance_banner', { id: inst.id, banner });
    const r = await bridge.invoke('instance_overrides', { id: inst.id, overrides: mine.ov });
    if (st !== mine) return;
    st = null;
    closeModal();
    const done = r && typeof r === 'object' && typeof r.id === 'string' ? r : inst;
    loadInstances();
    openInst(done);
    const has = done.overrides && typeof done.overrides === 'object' && Object.keys(done.overrides).length > 0;
    toast('Збережено', has ? `${str(done.name)} • свої налаштування запуску` : asIs(str(done.name)));
  } catch (err) {
    mine.busy = false;
    btn.disabled = false;
    if (st === mine) modalErr(err);
  }
}

hooks.register('instSettings', instSettings);
Object.assign(TEST_API, { instSettings, rowHint });
