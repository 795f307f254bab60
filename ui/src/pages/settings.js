/* Settings page: drawn from one table (SP) of groups, pages, blocks and rows; a search box filters the
   rows of every page. Every change goes through the frame's writer setS (frame/settings.js). */
import { ART, BG_COL, BG_GRAD, cssUrl, setArt } from '../frame/art.js';
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { modal, modalErr } from '../frame/dialogs.js';
import { $, $$, IC, clamp, errText, esc, ico, lsGet, lsSet } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { count, fmtNum } from '../frame/numbers.js';
import { ACC } from '../frame/look.js';
import { placeKnobs } from '../frame/seg.js';
import { setS } from '../frame/settings.js';
import { RUN, S, SYS, cur } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { reloadArt } from './look.js';

/* "Linux" when the user agent names Linux and not Android, else "Windows". */
export const sysName = () => (/Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent) ? 'Linux' : 'Windows');

/* Byte sizes: gigabytes with one decimal, whole megabytes, whole kilobytes. */
export function bytes(n) {
  const v = Math.max(0, Number(n) || 0);
  if (v >= 1024 ** 3) return fmtNum(v / 1024 ** 3, 1) + ' ГБ';
  if (v >= 1024 ** 2) return fmtNum(Math.round(v / 1024 ** 2)) + ' МБ';
  return fmtNum(Math.max(0, Math.round(v / 1024))) + ' КБ';
}
const gbText = v => fmtNum(Number(v) || 0, 1, true);

/* Versions offered by "Ще панорами", newest first. */
export const PANO_VERSIONS = ['26.3', '26.2', '26.1.2', '1.21.11', '1.21.10', '1.21.8', '1.21.5', '1.21.4', '1.21.1',
  '1.20.1', '1.19.4', '1.18.2', '1.17.1', '1.16.5', '1.15.2', '1.14.4'];

const tg = (key, label, hint, when) => ({ type: 'toggle', key, label, hint, when });
const cards = (key, opts) => ({ type: 'cards', key, opts });
const num = (key, label, hint, min, max, unit, when) => ({ type: 'number', key, label, hint, min, max, unit, when });
const custom = (key, label, hint, draw, extra) => Object.assign({ type: 'custom', key, label, hint, draw }, extra || {});
const dlAuto = () => S.dl_auto !== false;

export const SP = [
  { group: 'Лаунчер', id: 'general', icon: 'settings', title: 'Загальні', desc: 'Мова, запуск разом із системою і що роблять кнопки вікна.', blocks: [
    { title: 'Мова', rows: [cards('language', [
      ['system', 'Як у системі', 'Українська, якщо система українською, інакше English'],
      ['uk', 'Українська', 'Увесь лаунчер українською'],
      ['en', 'English', 'The whole launcher in English']])] },
    { title: 'Запуск разом із системою', rows: [cards('autostart', [
      ['off', 'Не запускати', 'Відкривається, лише коли ти його запустиш'],
      ['window', 'З вікном', 'Вікно з’являється одразу після входу в систему'],
      ['tray', 'Тихо в треї', 'Лише значок біля годинника, вікно — по кліку']])] },
    { title: 'Оновлення лаунчера', rows: [tg('auto_update', 'Завантажувати оновлення самостійно', 'Нова версія качається у фоні, а ти лише натискаєш «Перезапустити». Якщо вимкнено — спершу питаємо')] },
    { title: 'Discord', rows: [
      tg('discord', 'Показувати в Discord, що я роблю', '«Грає в Dalvo Launcher»: головне меню, каталог, у яку збірку граєш і на якому сервері'),
      tg('discord_inst', 'Показувати назву збірки', 'Вимкни, якщо не хочеш, щоб друзі бачили назви твоїх збірок')] },
    { title: 'Статистика', rows: [tg('stats', 'Надсилати анонімну статистику', 'Лише випадковий номер встановлення й версія лаунчера — щоб ми бачили, скільки людей користується. Нік — тільки коли ти заходиш на Dalvo Group. Без паролів, модів і файлів')] },
    { title: 'Кнопка «Закрити» (✕)', rows: [cards('close_button', [
      ['close', 'Закрити лаунчер', 'Лаунчер повністю вимикається. Гра, якщо запущена, працює далі'],
      ['tray', 'Сховати в трей', 'Лаунчер чекає біля годинника, відкрити — кліком по значку']])] }
  ] },
  { group: 'Лаунчер', id: 'look', icon: 'star', title: 'Вигляд', desc: 'Тема, колір і плавність інтерфейсу.', blocks: [
    { title: 'Бокова панель', rows: [tg('rail_wide', 'Показувати назви розділів')] },
    { title: 'Тема', rows: [custom('theme', '', '', drawThemes, { wide: true, words: ['Як у системі', 'Світла', 'Темна', 'OLED', 'Minecraft'] })] },
    { title: 'Колір', rows: [
      custom('accent', 'Акцент', 'Кнопки, підсвітка й активні елементи', drawAccent),
      custom('background', 'Фон', 'Лише в темі Minecraft: панорами з гри, кольори, градієнти або твої скріншоти', drawBackground,
        { wide: true, when: () => (S.theme || 'minecraft') === 'minecraft' })] },
    { title: 'Плавність і швидкодія', rows: [
      tg('animations', 'Анімації', 'Плавні переходи, світіння кнопок'),
      tg('lite', 'Режим для слабких ПК', 'Прибирає розмиття й рухомий фон. На саму гру не впливає'),
      { type: 'slider', key: 'ui_scale', label: 'Розмір інтерфейсу', hint: 'Якщо на твоєму екрані все задрібне або завелике', min: 85, max: 125, step: 5, unit: '%', def: 100 }] }
  ] },
  { group: 'Лаунчер', id: 'accounts', icon: 'profile', title: 'Акаунти', desc: 'З якими акаунтами ти заходиш у гру.', blocks: [
    { title: 'Мої акаунти', rows: [custom('accounts', '', '', el => hooks.call('accountRows', el), { wide: true })] },
    { title: 'Dalvo-акаунт', rows: [custom('dalvo', '', '', el => hooks.call('dalvoRow', el), { wide: true })] }
  ] },
  { group: 'Minecraft', id: 'game', icon: 'play', title: 'Гра', desc: 'Вікно гри і що робить лаунчер, поки ти граєш.', blocks: [
    { title: 'Вікно гри', rows: [
      tg('fullscreen', 'На весь екран', 'Гра одразу відкриється на повний екран'),
      custom('width', 'Розмір вікна', 'На слабкому ПК менше вікно — більше FPS', drawWindowSize, { when: () => S.fullscreen !== true, words: ['Свій', 'Ширина', 'Висота'] })] },
    { title: 'Поки ти граєш', rows: [cards('while_playing', [
      ['nothing', 'Нічого не робити', 'Лаунчер лишається поруч із грою'],
      ['minimize', 'Згорнути', 'Лаунчер ховається на панель завдань'],
      ['tray', 'Сховати в трей', 'Лише значок біля годинника']])] },
    { title: 'Коли гру закрито', rows: [cards('after_game', [
      ['show', 'Показати лаунчер', 'Повертає вікно, якщо воно було сховане'],
      ['nothing', 'Нічого не робити', 'Вікно лишається як є'],
      ['close', 'Закрити лаунчер', 'Якщо більше не запущено жодної гри']])] },
    { title: 'Підтвердження', rows: [tg('confirm_stop', 'Питати перед зупинкою гри', 'Щоб випадково не вимкнути гру з незбереженим світом')] }
  ] },
  { group: 'Minecraft', id: 'java', icon: 'instances', title: 'Java і пам’ять', desc: 'Скільки пам’яті отримує гра і на чому вона працює.', blocks: [
    { title: 'Пам’ять', rows: [custom('ram_gb', 'Пам’ять для гри', '', drawMemory, { wide: true })] },
    { title: 'Java', rows: [
      custom('java_mode', 'Яка Java', 'Лаунчер сам ставить потрібну Java для кожної версії', drawJava, { words: ['Автоматично', 'Своя'] }),
      { type: 'text', key: 'jvm_args', label: 'Аргументи Java', hint: 'Для досвідчених. Зазвичай нічого міняти не треба', ph: '-XX:+UseG1GC' }] },
    { title: 'Відеокарта', rows: [tg('dgpu', 'Запускати на потужній відеокарті', 'Для ноутбуків із двома відеокартами: Windows запам’ятає це для Java гри', () => sysName() === 'Windows')] }
  ] },
  { group: 'Minecraft', id: 'console', icon: 'info', title: 'Консоль', desc: 'Коли показувати лог гри і як він виглядає.', blocks: [
    { title: 'Коли відкривати консоль', rows: [
      tg('console_on_launch', 'Під час запуску гри'),
      tg('console_on_crash', 'Якщо гра впала', 'Одразу видно, що сталося'),
      tg('console_on_exit', 'Після закриття гри')] },
    { title: 'Вигляд консолі', rows: [
      num('console_font', 'Розмір тексту', '', 10, 20, 'px'),
      tg('console_wrap', 'Переносити довгі рядки', 'Інакше з’являється прокрутка вбік')] }
  ] },
  { group: 'Інтернет', id: 'net', icon: 'down', title: 'Завантаження', desc: 'Як швидко і наполегливо лаунчер качає гру й моди.', blocks: [
    { title: 'Швидкість', rows: [
      tg('dl_auto', 'Підбирати автоматично', 'Лаунчер сам знаходить найшвидший режим для твого інтернету й запам’ятовує його'),
      custom('dl_auto_level', 'Зараз', 'Росте, поки інтернет тягне, і зменшується, якщо файли зриваються', drawAutoLevel, { when: dlAuto }),
      num('dl_parallel', 'Файлів одночасно', 'Більше — швидше, але сильніше навантажує інтернет', 1, 64, '', () => !dlAuto()),
      num('dl_retries', 'Спроб при помилці', 'Скільки разів повторювати файл, що не завантажився', 1, 10, '', () => !dlAuto()),
      num('dl_timeout', 'Чекати відповіді', 'Після цього з’єднання вважається завислим і пробуємо ще раз', 5, 300, 'с', () => !dlAuto())] }
  ] },
  { group: 'Дані', id: 'folders', icon: 'catalog', title: 'Теки', desc: 'Де лежать файли гри і лаунчера.', blocks: [
    { title: 'Теки', rows: [
      custom('game_dir', 'Тека гри', '', drawGameDir, { wide: true }),
      custom('data_dir', 'Дані лаунчера', 'Акаунти й налаштування', drawDataDir)] }
  ] },
  { group: 'Дані', id: 'storage', icon: 'servers', title: 'Сховище', desc: 'Скільки місця займає лаунчер і що можна прибрати.', blocks: [
    { title: 'Місце на диску', rows: [custom('storage', 'Сховище', '', drawStorage, { wide: true })] }
  ] },
  { group: 'Дані', id: 'about', icon: 'info', title: 'Про лаунчер', desc: 'Версія, система й посилання.', blocks: [
    { title: 'Dalvo Launcher', rows: [custom('about', 'Про лаунчер', '', drawAbout, { wide: true })] }
  ] },
  { group: 'Власник', id: 'admin', icon: '★', title: 'Адмін-панель', owner: true,
    desc: 'Аналітика лаунчера й акаунти DALVO Auth. Кожна дія з акаунтами записується в журнал на сервері.', blocks: [
      { title: 'Для власника', rows: [custom('admin', 'Адмін', '', el => hooks.call('adminRow', el), { wide: true })] }
    ] }
];

const known = id => SP.some(p => p.id === id);
/* A page's icon: a line icon by its name, or a character of its own (the owner's "★"). */
const navIco = i => (Object.prototype.hasOwnProperty.call(IC, i) ? ico(i, 18) : `<i class="navGlyph" aria-hidden="true">${esc(i)}</i>`);
export let spCur = (() => {
  const saved = lsGet('dv-set-page');
  return saved && known(saved) ? saved : 'general';
})();
const isOwner = () => hooks.ask('isOwner', false) === true;
const visiblePages = () => SP.filter(p => !p.owner || isOwner());

/* ---------- Drawing ---------- */

const rowText = (row, block) => [row.label, row.hint, block.title, ...(row.words || []),
  ...(row.opts || []).flatMap(o => [o[1], o[2]])].join(' ').toLowerCase();
const shown = row => !row.when || row.when();

function rowHtml(row, rid) {
  const label = row.label || row.hint ? `<div class="sl">${row.label ? `<b>${esc(row.label)}</b>` : ''}${row.hint ? `<small>${esc(row.hint)}</small>` : ''}</div>` : '';
  const k = esc(row.key);
  switch (row.type) {
    case 'toggle':
      return `<div class="srow" data-row="${k}">${label}<button type="button" class="tg${S[row.key] === true ? ' on' : ''}" role="switch" aria-checked="${S[row.key] === true}" data-set="${k}" data-kind="toggle" aria-label="${esc(row.label)}"></button></div>`;
    case 'cards':
      return `<div class="srow wide" data-row="${k}"><div class="scards">${row.opts.map(o =>
        `<button type="button" class="scard${S[row.key] === o[0] ? ' on' : ''}" data-set="${k}" data-kind="card" data-val="${esc(o[0])}"><b>${esc(o[1])}</b><small>${esc(o[2])}</small></button>`).join('')}</div></div>`;
    case 'number': {
      const v = Number.isFinite(Number(S[row.key])) && S[row.key] !== '' && S[row.key] != null ? Number(S[row.key]) : row.min;
      return `<div class="srow" data-row="${k}">${label}<input type="number" data-set="${k}" data-kind="num" min="${row.min}" max="${row.max}" value="${esc(v)}">${row.unit ? `<span class="unit">${esc(row.unit)}</span>` : ''}</div>`;
    }
    case 'slider': {
      const v = Number.isFinite(Number(S[row.key])) && S[row.key] != null ? Number(S[row.key]) : row.def;
      return `<div class="srow" data-row="${k}">${label}<input type="range" data-set="${k}" data-kind="range" min="${row.min}" max="${row.max}" step="${row.step}" value="${esc(v)}"><span class="rv">${esc(v + row.unit)}</span></div>`;
    }
    case 'text':
      return `<div class="srow" data-row="${k}">${label}<input type="text" data-set="${k}" data-kind="text" placeholder="${esc(row.ph || '')}" value="${esc(S[row.key] == null ? '' : S[row.key])}"></div>`;
    default:
      return `<div class="srow${row.wide ? ' wide' : ''}" data-row="${k}">${row.wide ? '' : label}<div class="scust" data-cust="${rid}"></div></div>`;
  }
}

function skeleton(root) {
  root.innerHTML = '<div class="set"><aside><input type="text" id="setQ" placeholder="Пошук налаштувань"><nav class="setNav"></nav></aside>' +
    '<div class="setMain"><div class="setSaved">Зміни зберігаються самі</div><div id="setBody"></div></div></div>';
  $('#setQ', root).addEventListener('input', renderSettings);
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  root.addEventListener('input', onInput);
}

let navDrawn = { el: null, html: '' };
export function renderSettings() {
  const root = $('#page-settings');
  if (!root) return;
  if (!$('.set', root)) skeleton(root);
  const pages = visiblePages();
  if (!pages.some(p => p.id === spCur)) spCur = 'general';
  let lastGroup = '';
  const navHtml = pages.map(p => {
    const head = p.group !== lastGroup ? `<div class="sgrp">${esc(p.group)}</div>` : '';
    lastGroup = p.group;
    return `${head}<button type="button" data-sp="${esc(p.id)}" class="${p.id === spCur ? 'on' : ''}">${navIco(p.icon)}<span>${esc(p.title)}</span></button>`;
  }).join('');
  /* The nav is drawn again only when it changed: a press that starts on a button and ends after a redraw
     (the settings or the account list arriving) would otherwise land on a new button and do nothing. */
  const nav = $('.setNav', root);
  if (nav !== navDrawn.el || navHtml !== navDrawn.html) {
    nav.innerHTML = navHtml;
    navDrawn = { el: nav, html: navHtml };
  }
  const q = $('#setQ', root).value.trim().toLowerCase();
  const draw = [];
  let html = '';
  for (const p of q ? pages : pages.filter(x => x.id === spCur)) {
    let blocks = '';
    for (const b of p.blocks) {
      const rows = b.rows.filter(r => shown(r) && (!q || rowText(r, b).includes(q)));
      if (!rows.length) continue;
      blocks += `<div class="sblk gl">${b.title ? `<h3>${esc(b.title)}</h3>` : ''}${rows.map(r => {
        if (r.type === 'custom') draw.push(r);
        return rowHtml(r, draw.length - 1);
      }).join('')}</div>`;
    }
    if (blocks) html += `<section class="spage" data-sp-page="${esc(p.id)}"><h2>${esc(p.title)}</h2><p>${esc(p.desc)}</p>${blocks}</section>`;
  }
  const body = $('#setBody', root);
  body.innerHTML = html || '<div class="sEmpty">Нічого не знайшли. Спробуй інше слово.</div>';
  draw.forEach((r, i) => {
    const el = $(`[data-cust="${i}"]`, body);
    if (el) r.draw(el, r);
  });
  requestAnimationFrame(placeKnobs);
}
/* Drawn again when shown: after the settings arrive while the page is open too. */
const redraw = () => {
  if (cur === 'settings') renderSettings();
};

/* ---------- Row handlers ---------- */

function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const nav = t.closest('[data-sp]');
  if (nav) {
    spCur = nav.dataset.sp;
    lsSet('dv-set-page', spCur);
    $('#setQ').value = '';
    renderSettings();
    const st = $('#stage');
    if (st) st.scrollTop = 0;
    return;
  }
  const el = t.closest('[data-set]');
  if (!el) return;
  const key = el.dataset.set;
  if (el.dataset.kind === 'toggle') {
    /* The frame's switch handler flips the class after this one: the new state is the other one. */
    const on = !el.classList.contains('on');
    setS(key, on);
    if (key === 'fullscreen' || key === 'dl_auto') setTimeout(renderSettings, 0);
  } else if (el.dataset.kind === 'card') {
    setS(key, el.dataset.val);
    $$('.scard', el.parentElement).forEach(c => c.classList.toggle('on', c === el));
  }
}
/* A number entry: whole, empty/invalid/zero counts as the minimum, clamped to the range. */
export function numberEntry(raw, min, max) {
  const n = Math.round(Number(raw));
  return clamp(String(raw).trim() === '' || !Number.isFinite(n) || n === 0 ? min : n, min, max);
}
function onChange(e) {
  const el = e.target instanceof Element ? e.target.closest('[data-set]') : null;
  if (!el) return;
  if (el.dataset.kind === 'num') {
    const v = numberEntry(el.value, Number(el.min), Number(el.max));
    el.value = String(v);
    setS(el.dataset.set, v);
  } else if (el.dataset.kind === 'text') {
    setS(el.dataset.set, el.value.trim());
  }
}
function onInput(e) {
  const el = e.target instanceof Element ? e.target.closest('[data-set]') : null;
  if (!el || el.dataset.kind !== 'range') return;
  const v = Number(el.value);
  const lab = el.parentElement.querySelector('.rv');
  if (lab) lab.textContent = v + '%';
  setS(el.dataset.set, v);
}

/* ---------- Custom rows ---------- */

function drawThemes(el) {
  const themes = [['system', 'Як у системі'], ['light', 'Світла'], ['dark', 'Темна'], ['oled', 'OLED'], ['minecraft', 'Minecraft']];
  const now = S.theme || 'minecraft';
  el.innerHTML = `<div class="scards themes">${themes.map(([v, t]) =>
    `<button type="button" class="scard thc${v === now ? ' on' : ''}" data-theme-pick="${v}"><i class="thPrev th-${v}"></i><b>${esc(t)}</b></button>`).join('')}</div>`;
  el.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-theme-pick]') : null;
    if (!b) return;
    setS('theme', b.dataset.themePick);
    renderSettings();
  });
}

function drawAccent(el) {
  const now = ((Math.trunc(Number(S.accent)) || 0) % 7 + 7) % 7;
  el.innerHTML = `<div class="sw">${ACC.map((a, i) =>
    `<button type="button" style="--c:${a[0]}" class="${i === now ? 'on' : ''}" data-acc="${i}" title="Колір ${i + 1}" aria-label="Колір ${i + 1}"></button>`).join('')}</div>`;
  el.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-acc]') : null;
    if (!b) return;
    setS('accent', Number(b.dataset.acc));
    $$('[data-acc]', el).forEach(x => x.classList.toggle('on', x === b));
  });
}

const versionOf = set => String(set.label).replace(/^Minecraft /, '');
const missingVersions = () => PANO_VERSIONS.filter(v => !ART.panoramas.some(s => versionOf(s) === v));

function drawBackground(el) {
  el.innerHTML = '<div class="note">…</div>';
  const shots = bridge.invoke('screenshots', {}).then(v => (Array.isArray(v) ? v.filter(x => typeof x === 'string') : []), () => []);
  shots.then(list => {
    const now = typeof S.background === 'string' ? S.background : 'pano';
    const tile = (value, label, extra) => `<button type="button" class="tile${value === now ? ' on' : ''}" data-bg="${esc(value)}"${extra || ''}><span>${esc(label)}</span></button>`;
    let h = '<div class="sl"><b>Фон</b><small>Лише в темі Minecraft: панорами з гри, кольори, градієнти або твої скріншоти</small></div>';
    h += '<h4>Панорами Minecraft</h4><div class="tiles">';
    ART.panoramas.forEach((set, i) => { h += tile(i === 0 ? 'pano' : 'pano:' + set.id, set.label, ` data-pic="${i}"`); });
    if (missingVersions().length) h += '<button type="button" class="tile more" data-more-pano><span>+ Ще панорами</span></button>';
    h += '</div><h4>Кольори</h4><div class="tiles">';
    BG_COL.forEach(([name, c], i) => { h += tile('col:' + i, name, ` style="--c:${c}"`); });
    h += '</div><h4>Градієнти</h4><div class="tiles">' + tile('night', 'Нічний ліс');
    BG_GRAD.forEach(([name], i) => { h += tile('grad:' + i, name, ` data-grad="${i}"`); });
    h += '</div>';
    const first = list.slice(0, 8);
    if (first.length) {
      h += '<h4>Твої скріншоти</h4><div class="tiles">';
      first.forEach((p, i) => { h += tile('shot:' + p, 'Скріншот', ` data-shot="${i}"`); });
      h += '</div>';
    }
    el.innerHTML = h;
    /* Pictures and fills go in as style properties, never through the markup. */
    $$('[data-pic]', el).forEach(b => { b.style.backgroundImage = cssUrl(ART.panoramas[Number(b.dataset.pic)].files[0]); });
    $$('[data-grad]', el).forEach(b => { b.style.background = BG_GRAD[Number(b.dataset.grad)][1]; });
    $$('[data-shot]', el).forEach(b => { b.style.backgroundImage = cssUrl(first[Number(b.dataset.shot)]); });
  });
  if (el.dataset.bound) return;
  el.dataset.bound = '1';
  el.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('[data-more-pano]')) {
      morePanoramas(el);
      return;
    }
    const b = t.closest('[data-bg]');
    if (!b) return;
    setS('background', b.dataset.bg);
    $$('[data-bg]', el).forEach(x => x.classList.toggle('on', x === b));
  });
}

function morePanoramas(row) {
  const box = modal(`<h2>Ще панорами</h2><p>Панорами головного меню з різних версій гри. Завантажуються з серверів Mojang, ~1–2 МБ кожна.</p><div class="mBtns pvs">${
    missingVersions().map(v => `<button type="button" class="btn glass" data-pv="${esc(v)}">Minecraft ${esc(v)}</button>`).join('')}</div><div class="mErr" hidden></div><div class="mBtns"><button type="button" class="btn" data-x>Закрити</button></div>`);
  box.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-pv]') : null;
    if (!b || b.disabled) return;
    const v = b.dataset.pv;
    b.disabled = true;
    b.textContent = 'Завантажуємо…';
    modalErr(null);
    bridge.invoke('panorama_fetch', { version: v }).then(sets => {
      setArt(Object.assign({}, ART, { panoramas: Array.isArray(sets) ? sets : ART.panoramas }));
      b.textContent = '✓ Minecraft ' + v;
      drawBackground(row);
    }, err => {
      modalErr(err);
      b.disabled = false;
      b.textContent = 'Minecraft ' + v;
    });
  });
}

const PRESETS = [[854, 480], [1280, 720], [1600, 900], [1920, 1080]];
let ownSize = false;
function drawWindowSize(el) {
  const w = Number(S.width);
  const h = Number(S.height);
  const at = ownSize ? -1 : PRESETS.findIndex(p => p[0] === w && p[1] === h);
  el.innerHTML = `<div class="seg" data-seg="winsize"><span class="knob"></span>${PRESETS.map((p, i) =>
    `<button type="button" class="${i === at ? 'on' : ''}" data-ws="${i}">${p[0]}×${p[1]}</button>`).join('')}<button type="button" class="${at < 0 ? 'on' : ''}" data-ws="own">Свій</button></div>` +
    (at < 0 ? `<div class="wsOwn"><label>Ширина <input type="number" data-wsf="width" min="640" max="7680" value="${esc(Number.isFinite(w) ? w : 1280)}"></label> × <label>Висота <input type="number" data-wsf="height" min="360" max="4320" value="${esc(Number.isFinite(h) ? h : 720)}"></label></div>` : '');
  $$('[data-wsf]', el).forEach(f => f.addEventListener('change', () => {
    const key = f.dataset.wsf;
    const n = Math.round(Number(f.value));
    const v = f.value.trim() === '' || !Number.isFinite(n) ? (key === 'width' ? 1280 : 720) : clamp(n, Number(f.min), Number(f.max));
    f.value = String(v);
    setS(key, v);
  }));
}
hooks.register('onSegPick', (seg, btn) => {
  if (seg.dataset.seg === 'winsize') {
    if (btn.dataset.ws === 'own') {
      ownSize = true;
    } else {
      ownSize = false;
      const p = PRESETS[Number(btn.dataset.ws)];
      setS('width', p[0]);
      setS('height', p[1]);
    }
    renderSettings();
  } else if (seg.dataset.seg === 'javamode') {
    setS('java_mode', btn.dataset.jm);
    renderSettings();
  }
});

/* The memory note while dragging: first match. */
export function memoryNote(v, total, rec) {
  if (v > total - 2) return 'Забагато: системі й браузеру нічого не лишиться, гра може зависати';
  if (v < 3) return 'Замало для модів: сучасним збіркам треба 4 ГБ і більше';
  if (v === rec) return 'Саме те, що раджу для твого ПК';
  return '';
}
function drawMemory(el) {
  const total = Number(SYS.total_ram_gb) || 0;
  const rec = Number(SYS.recommended_ram_gb) || 0;
  const max = Math.max(2, Math.floor(total) - 1);
  const ram = Number(S.ram_gb) || 0;
  const v = ram || rec || 4;
  el.innerHTML = `<div class="sl"><b>Пам’ять для гри</b><small>У тебе ${esc(gbText(total))} ГБ • раджу ${esc(rec)} ГБ</small></div>` +
    `<div class="memRow"><input type="range" id="ramR" min="2" max="${max}" step="1" value="${v}"><span class="rv">${v} ГБ</span></div><div class="note" id="ramNote"></div>` +
    (ram !== 0 ? '<button type="button" class="btn glass" id="ramRec">Повернути рекомендовану</button>' : '');
  const r = $('#ramR', el);
  r.addEventListener('input', () => {
    const x = Number(r.value);
    $('.rv', el).textContent = x + ' ГБ';
    $('#ramNote', el).textContent = memoryNote(x, total, rec);
  });
  r.addEventListener('change', () => {
    const x = Number(r.value);
    setS('ram_gb', x === rec ? 0 : x);
    drawMemory(el);
  });
  const back = $('#ramRec', el);
  if (back) back.addEventListener('click', () => {
    setS('ram_gb', 0);
    drawMemory(el);
  });
}

function drawJava(el) {
  const custom = S.java_mode === 'custom';
  const pickText = S.java_path ? 'Змінити…' : sysName() === 'Linux' ? 'Обрати файл java…' : 'Обрати javaw.exe…';
  el.innerHTML = `<div class="seg" data-seg="javamode"><span class="knob"></span><button type="button" data-jm="auto" class="${custom ? '' : 'on'}">Автоматично</button><button type="button" data-jm="custom" class="${custom ? 'on' : ''}">Своя</button></div>` +
    (custom ? `<button type="button" class="btn glass" id="javaPick">${esc(pickText)}</button>${S.java_path ? `<div class="mono" id="javaPath"></div>` : ''}` : '');
  const path = $('#javaPath', el);
  if (path) path.textContent = String(S.java_path);
  const b = $('#javaPick', el);
  if (b) b.addEventListener('click', () => {
    bridge.invoke('java_pick', {}).then(p => {
      if (typeof p === 'string' && p) {
        setS('java_path', p);
        drawJava(el);
      }
    }, () => {});
  });
}

function drawAutoLevel(el) {
  const lvl = Number.isFinite(Number(S.dl_auto_level)) && S.dl_auto_level != null ? Number(S.dl_auto_level) : 12;
  el.innerHTML = `<b class="lvl">${esc(count(lvl, ['файл', 'файли', 'файлів']))}</b> <span>одночасно</span>`;
}

/* ---------- Game folder ---------- */

let moving = false;
let moveBtn = null;
let moveListen = false;
/* The rows whose buttons are wired: the row is drawn again after a move, its listener stays one. */
const gdWired = new WeakSet();
function drawGameDir(el) {
  const back = sysName() === 'Linux' ? 'Повернути стандартну теку' : 'Повернути на C:';
  el.innerHTML = '<div class="sl"><b>Тека гри</b><small class="gdLine">Версії, збірки, світи й Java</small></div><div class="mono gdPath"></div>' +
    `<div class="mBtns"><button type="button" class="btn glass" data-gd="open">Відкрити</button><button type="button" class="btn glass" data-gd="back" hidden>${esc(back)}</button>` +
    `<button type="button" class="btn glass" data-gd="move">${moving ? 'Переносимо…' : 'Перенести…'}</button></div>`;
  moveBtn = $('[data-gd="move"]', el);
  moveBtn.disabled = moving;
  if (!moveListen) {
    moveListen = true;
    bridge.listen('dir-move', ev => {
      const p = ev && typeof ev === 'object' ? ev.payload && typeof ev.payload === 'object' ? ev.payload : ev : {};
      if (!moving || !moveBtn) return;
      const pct = Math.floor((Number(p.done) || 0) * 100 / Math.max(Number(p.total) || 0, 1));
      moveBtn.textContent = 'Переносимо ' + pct + '%';
    });
  }
  bridge.invoke('game_dir_get', {}).then(d => {
    if (!d || typeof d !== 'object') return;
    $('.gdPath', el).textContent = String(d.path || '');
    if (Number(d.size) > 0) $('.gdLine', el).textContent = 'Версії, збірки, світи й Java • зараз ' + bytes(d.size);
    $('[data-gd="back"]', el).hidden = d.is_default === true;
  }, () => {});
  if (gdWired.has(el)) return;
  gdWired.add(el);
  el.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-gd]') : null;
    if (!b) return;
    if (b.dataset.gd === 'open') bridge.invoke('game_dir_open', {}).catch(err => toast('Не вдалося відкрити', errText(err), '!'));
    else if (b.dataset.gd === 'back') moveGameDir(el, null);
    else bridge.invoke('game_dir_pick', {}).then(p => {
      if (typeof p === 'string' && p) moveGameDir(el, p);
    }, () => {});
  });
}
export function moveGameDir(el, target) {
  if (moving) return Promise.resolve();
  if (RUN.size > 0) {
    toast('Спершу закрий гру', 'Поки гра працює, файли переносити не можна', '!');
    return Promise.resolve();
  }
  moving = true;
  if (moveBtn) {
    moveBtn.disabled = true;
    moveBtn.textContent = 'Переносимо…';
  }
  return bridge.invoke('game_dir_set', { target }).then(p => {
    toast('Файли гри перенесено', asIs(typeof p === 'string' ? p : target || ''));
    /* The art's loader draws the instances again too. */
    reloadArt();
  }, err => toast('Не вдалося перенести', errText(err), '!')).then(() => {
    moving = false;
    if (moveBtn) {
      moveBtn.disabled = false;
      moveBtn.textContent = 'Перенести…';
    }
    if (el && el.isConnected) drawGameDir(el);
  });
}

function drawDataDir(el) {
  el.innerHTML = '<button type="button" class="btn glass">Відкрити</button>';
  $('button', el).addEventListener('click', () => bridge.invoke('data_folder', {}).catch(err => toast('Не вдалося відкрити', errText(err), '!')));
}

/* ---------- Storage ---------- */

const PARTS = [['instances', 'Збірки', 'var(--acc)'], ['game', 'Гра і бібліотеки', 'var(--blue)'], ['assets', 'Ресурси гри', 'var(--yellow)'],
  ['java', 'Java', 'var(--violet)'], ['cache', 'Кеш', 'var(--red)'], ['logs', 'Старі логи', 'var(--dim)']];
function drawStorage(el) {
  el.innerHTML = '<div class="note">Рахуємо місце…</div>';
  bridge.invoke('storage_info', {}).then(info => {
    const d = info && typeof info === 'object' ? info : {};
    const size = k => Math.max(0, Number(d[k]) || 0);
    const sum = PARTS.reduce((n, p) => n + size(p[0]), 0);
    const R = 52;
    const C = 2 * Math.PI * R;
    let off = 0;
    const arcs = PARTS.map(([k, , c]) => {
      const len = sum > 0 ? (size(k) / sum) * C : 0;
      const a = `<circle r="${R}" cx="64" cy="64" fill="none" stroke="${c}" stroke-width="14" stroke-dasharray="${len} ${C - len}" stroke-dashoffset="${-off}" data-part="${k}"></circle>`;
      off += len;
      return a;
    }).join('');
    const per = (Array.isArray(d.per) ? d.per : []).filter(x => x && typeof x === 'object').slice().sort((a, b) => (Number(b.size) || 0) - (Number(a.size) || 0));
    el.innerHTML = `<div class="ring"><div class="ringPie"><svg width="128" height="128" viewBox="0 0 128 128" style="transform:rotate(-90deg)">${arcs}</svg>` +
      `<div class="ringMid"><b class="stSum">${bytes(sum)}</b> <span>усього</span></div></div><div class="legend">${PARTS.map(([k, n, c]) =>
        `<div data-leg="${k}"><i style="--c:${c}"></i>${esc(n)} <b>${bytes(size(k))}</b></div>`).join('')}<div data-leg="free">Вільно на диску <b>${bytes(size('free'))}</b></div></div></div>` +
      `<div class="mBtns"><button type="button" class="btn glass" data-clean="cache">Очистити кеш (${bytes(size('cache'))})</button><button type="button" class="btn glass" data-clean="logs">Очистити старі логи (${bytes(size('logs'))})</button></div>` +
      `<h4>Збірки</h4><div class="stPer">${per.length ? per.map((x, i) => `<div class="srow" data-per="${i}"><div class="sl"><b class="pn" data-noi18n></b><small>${bytes(x.size)}</small></div><button type="button" class="btn glass" data-folder="${i}">Тека</button></div>`).join('') : '<div class="note">Збірок ще немає</div>'}</div>`;
    per.forEach((x, i) => { $(`[data-per="${i}"] .pn`, el).textContent = String(x.name == null ? '' : x.name); });
    $$('[data-folder]', el).forEach(b => b.addEventListener('click', () => {
      bridge.invoke('instance_folder', { id: String(per[Number(b.dataset.folder)].id), sub: null }).catch(err => toast('Не вдалося відкрити теку', errText(err), '!'));
    }));
    $$('[data-clean]', el).forEach(b => b.addEventListener('click', () => {
      const what = b.dataset.clean;
      b.disabled = true;
      bridge.invoke('storage_clean', { what }).then(() => {
        toast('Очищено', what === 'cache' ? 'Кеш лоадерів і картинок завантажиться знову, коли знадобиться' : 'Старі логи збірок прибрано');
        /* The cache holds the block textures and the fetched panoramas: the art is loaded again. */
        if (what === 'cache') reloadArt();
        drawStorage(el);
      }, err => {
        b.disabled = false;
        toast('Не вдалося', errText(err), '!');
      });
    }));
  }, err => {
    el.innerHTML = '<div class="note err"></div>';
    $('.note', el).textContent = errText(err);
  });
}

/* ---------- About ---------- */

function drawAbout(el) {
  const ver = window.__DV_VER ? String(window.__DV_VER) : '2.0.0';
  el.innerHTML = '<div class="about"><img src="assets/dlogo.webp" alt="" width="56" height="56"><div><b>Dalvo Launcher</b><small class="abVer"></small></div></div>' +
    `<div class="srow"><div class="sl"><b>Система</b><small>${esc(sysName())} • ${esc(gbText(SYS.total_ram_gb))} ГБ пам’яті</small></div></div>` +
    '<div class="srow"><div class="sl"><b>Оновлення</b></div><div class="abUpd"></div></div>' +
    `<div class="srow"><div class="sl"><b>Сайт</b></div><a class="abSite" href="${esc(DEPLOY.site)}">${esc(DEPLOY.site.replace(/^https:\/\//, ''))}</a></div>`;
  $('.abVer', el).textContent = `Український лаунчер Minecraft • версія 1.0 (збірка ${ver})`;
  hooks.call('aboutUpd', $('.abUpd', el));
}

/* ---------- Hooks ---------- */

hooks.register('renderSettings', renderSettings);
hooks.register('pickSettingsPage', id => {
  if (known(id)) {
    spCur = id;
    lsSet('dv-set-page', id);
  }
});
hooks.register('flashSaved', () => {
  const el = $('#page-settings .setSaved');
  if (!el) return;
  el.classList.remove('flash');
  void el.offsetWidth;
  el.classList.add('flash');
  setTimeout(() => el.classList.remove('flash'), 900);
});
hooks.register('settingsLoaded', redraw);
