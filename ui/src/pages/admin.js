/* Administration page: the owner's settings page "Адмін-панель" with two parts of their own, the launcher's
   usage statistics (kept by the maker's web site) and the player accounts of DALVO Auth. Each part has its
   own session, opened by a proof of the owner's game account that the native side makes; the services
   decide who may see the data, the page only hides itself from everybody who is not the owner.
   Names and texts from the services go in as text, in areas the language switcher skips. */
import { bridge } from '../frame/bridge.js';
import { DEPLOY } from '../frame/deploy.js';
import { closeModal, modal, modalErr } from '../frame/dialogs.js';
import { $, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { fmtNum, plural } from '../frame/numbers.js';
import { placeKnobs } from '../frame/seg.js';
import { TEST_API } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';

/* The owner's game name: the build's deployment value. */
export const OWNER = typeof DEPLOY.owner === 'string' && DEPLOY.owner ? DEPLOY.owner : 'Dalvo_Owner';

const activeAcc = () => {
  const a = hooks.ask('activeAcc', null);
  return a && typeof a === 'object' ? a : null;
};
/* The owner's page shows only for a Microsoft account named exactly like the owner. */
export function isOwner() {
  const a = activeAcc();
  return !!a && a.kind === 'microsoft' && a.name === OWNER;
}
const accName = () => {
  const a = activeAcc();
  return a && typeof a.name === 'string' ? a.name : '';
};
const locale = () => (window.I18N && window.I18N.locale) || 'uk-UA';
const num = v => fmtNum(Number(v) || 0, 3, true);
const PLAYERS = ['гравець', 'гравці', 'гравців'];
const ACTIVE = ['активний', 'активні', 'активних'];
const spinner = text => `<div class="admWait"><span class="spin"></span><span>${esc(text)}</span></div>`;

export const ADM = { in: false, name: '', q: '', tab: 'stats', stats: false, acc: false, statsErr: '', accErr: '' };

export const ADM_TXT = {
  'disable-2fa': ['Вимкнути 2FA для {}?', 'Гравець зайде лише з паролем і зможе налаштувати 2FA заново. Запам’ятовані пристрої забудуться, а якщо він зараз на сервері — його відключить.', 'Вимкнути 2FA'],
  'temp-password': ['Видати тимчасовий пароль для {}?', 'Старий пароль перестане працювати, гравця відключить із сервера. Новий пароль ти побачиш один раз — передай його гравцеві, нехай одразу змінить.', 'Видати пароль'],
  'send-reset': ['Надіслати лист для скидання пароля {}?', 'Лист піде на підтверджену пошту гравця. Пароль зміниться лише тоді, коли він сам перейде за посиланням.', 'Надіслати лист'],
  delete: ['Видалити акаунт {}?', 'Акаунт зникне разом із поштою, 2FA і запам’ятованими пристроями. Цей нік зможе зареєструвати будь-хто. Скасувати не можна.', 'Видалити назавжди']
};
const DONE_TXT = { 'disable-2fa': '2FA вимкнено', 'send-reset': 'Лист надіслано', delete: 'Акаунт видалено' };
const PART = { stats: ['Аналітика', 'Аналітика поки недоступні'], acc: ['Акаунти DALVO Auth', 'Акаунти DALVO Auth поки недоступні'] };

/* Why a part is closed, from its last sign-in error. */
export function admWhy(part) {
  const t = String((part === 'acc' ? ADM.accErr : ADM.statsErr) || '');
  if (t.includes('не оновлено') || t.includes('404')) {
    return part === 'acc'
      ? 'На сервері ще стара версія DALVO Auth. Нова вже завантажена — вона запрацює після перезапуску Velocity.'
      : 'Сервер сайту ще не оновлено до версії з аналітикою.';
  }
  if (t.includes('доступу')) return `Цей акаунт не має доступу. Увійди в лаунчер акаунтом Microsoft ${OWNER}.`;
  return t || 'Не вдалося увійти.';
}

/* Opening one part's session; records success or the error text. */
function signStats() {
  return bridge.invoke('stats_login', {}).then(() => {
    ADM.stats = true;
    ADM.statsErr = '';
    return null;
  }, e => {
    ADM.stats = false;
    ADM.statsErr = errText(e);
    return ADM.statsErr;
  });
}
function signAcc() {
  return bridge.invoke('admin_login', {}).then(name => {
    ADM.acc = true;
    ADM.accErr = '';
    ADM.name = typeof name === 'string' ? name : '';
    return null;
  }, e => {
    ADM.acc = false;
    ADM.accErr = errText(e);
    return ADM.accErr;
  });
}

let rowEl = null;
let searchTimer = 0;
let statsSeq = 0;
let searchSeq = 0;

/* Draws the page's content into el (the settings page's wide custom row). */
export function adminRow(el) {
  if (el) rowEl = el;
  const root = rowEl;
  if (!root || !root.isConnected) return;
  clearTimeout(searchTimer);
  if (!ADM.in) {
    welcome(root);
    return;
  }
  const tabs = `<div class="seg admTabs" data-seg="admtab"><span class="knob"></span>${['stats', 'acc'].map(t =>
    `<button type="button" data-admtab="${t}" class="${ADM.tab === t ? 'on' : ''}">${esc(PART[t][0])}</button>`).join('')}</div>`;
  const open = ADM.tab === 'acc' ? ADM.acc : ADM.stats;
  if (!open) {
    root.innerHTML = `<div class="adm">${tabs}<div class="admClosed"><b>${esc(PART[ADM.tab][1])}</b><p class="admWhy"></p>` +
      '<button type="button" class="btn glass" data-adm="retry">Спробувати ще раз</button></div></div>';
    $('.admWhy', root).textContent = admWhy(ADM.tab);
    $('[data-adm="retry"]', root).addEventListener('click', e => {
      const b = e.currentTarget;
      b.disabled = true;
      b.textContent = 'Перевіряємо…';
      (ADM.tab === 'acc' ? signAcc() : signStats()).then(() => adminRow());
    });
  } else if (ADM.tab === 'stats') {
    root.innerHTML = `<div class="adm">${tabs}<div class="admStats">${spinner('Рахуємо…')}</div></div>`;
    statsView($('.admStats', root));
  } else {
    root.innerHTML = `<div class="adm">${tabs}<div class="admBar"><input type="text" class="admQ" maxlength="16" placeholder="Нік гравця" aria-label="Нік гравця" autocomplete="off">` +
      '<span class="chip admName" data-noi18n></span><button type="button" class="btn glass" data-adm="out">Вийти</button></div><div class="admRes"></div></div>';
    const q = $('.admQ', root);
    q.value = ADM.q;
    $('.admName', root).textContent = ADM.name;
    $('.admRes', root).innerHTML = '<div class="note">Введи нік або його частину.</div>';
    q.addEventListener('input', () => {
      ADM.q = q.value.trim();
      clearTimeout(searchTimer);
      searchTimer = setTimeout(admSearch, 300);
    });
    setTimeout(() => { if (q.isConnected) q.focus(); }, 50);
    $('[data-adm="out"]', root).addEventListener('click', () => {
      bridge.invoke('admin_logout', {}).catch(() => {});
      ADM.in = false;
      ADM.stats = false;
      ADM.acc = false;
      ADM.tab = 'stats';
      adminRow();
    });
    if (ADM.q) admSearch();
  }
  requestAnimationFrame(placeKnobs);
}

function welcome(root) {
  root.innerHTML = '<div class="adm admWel"><b>Вхід для власника</b><p class="admIntro"></p>' +
    '<button type="button" class="btn pri" data-adm="in">Увійти</button><div class="note err admErr" hidden></div></div>';
  $('.admIntro', root).textContent = `Лаунчер підтвердить у Mojang, що це твій акаунт ${accName()}. Сам токен Microsoft на наш сервер не передається. Сесія діє 30 хвилин.`;
  $('[data-adm="in"]', root).addEventListener('click', e => {
    const b = e.currentTarget;
    b.disabled = true;
    b.textContent = 'Перевіряємо…';
    const errs = [];
    signStats().then(err => {
      if (err != null) errs.push('Аналітика: ' + err);
      return signAcc();
    }).then(err => {
      if (err != null) errs.push('Акаунти: ' + err);
      if (ADM.stats || ADM.acc) {
        if (!ADM.acc) ADM.name = accName();
        ADM.in = true;
        if (ADM.acc && !ADM.stats) ADM.tab = 'acc';
        adminRow();
        return;
      }
      if (!b.isConnected) return;
      const line = $('.admErr', root);
      line.textContent = errs.join(' • ');
      line.hidden = false;
      b.disabled = false;
      b.textContent = 'Увійти';
    });
  });
}

/* The statistics view: six tiles, the 30-day bars, the versions and the players of the maker's server. */
export function statsView(box) {
  const seq = ++statsSeq;
  bridge.invoke('stats_get', {}).then(st => {
    if (seq !== statsSeq || !box.isConnected) return;
    const s = st && typeof st === 'object' ? st : {};
    const tiles = [['Встановлень', s.installs, 'усього'], ['Сьогодні', s.today, plural(s.today, ACTIVE)],
      ['За 7 днів', s.active7, plural(s.active7, ACTIVE)], ['За 30 днів', s.active30, plural(s.active30, ACTIVE)],
      ['Нових', s.new7, 'за 7 днів'], ['Ігор запущено', s.games, 'усього']];
    const days = (Array.isArray(s.days) ? s.days : []).filter(d => d && typeof d === 'object');
    const top = Math.max(1, ...days.map(d => Number(d.active) || 0));
    const versions = (Array.isArray(s.versions) ? s.versions : []).filter(v => v && typeof v === 'object');
    const players = (Array.isArray(s.dalvo) ? s.dalvo : []).filter(v => v && typeof v === 'object');
    box.innerHTML = `<div class="admTiles">${tiles.map(([t, v, sub]) =>
      `<div class="admTile"><small>${esc(t)}</small><b>${esc(num(v))}</b><span>${esc(sub)}</span></div>`).join('')}</div>` +
      `<div class="admCard"><h4>Активні за 30 днів</h4><div class="admBars">${days.map(() => '<i><b></b><span></span></i>').join('')}</div></div>` +
      '<div class="admCard"><h4>Версії лаунчера <small>за 30 днів</small></h4><div class="admVers"></div></div>' +
      '<div class="admCard"><h4>На Dalvo Group через лаунчер <small class="admP7"></small></h4><div class="admPl"></div></div>';
    const bars = box.querySelectorAll('.admBars > i');
    days.forEach((d, i) => {
      const m = /^(\d+)-(\d+)-(\d+)/.exec(String(d.day || ''));
      const label = m ? `${Number(m[3])}.${m[2]}` : String(d.day || '');
      const active = Number(d.active) || 0;
      bars[i].firstChild.style.height = Math.max(2, (active / top) * 100) + '%';
      bars[i].lastChild.textContent = label;
      bars[i].title = `${label} • активних: ${num(active)} • ігор: ${num(d.games)}`;
    });
    const vers = $('.admVers', box);
    if (!versions.length) vers.innerHTML = '<div class="note">Ще нікого</div>';
    versions.forEach(v => vers.appendChild(admLine(v.version, 'b', num(v.n))));
    $('.admP7', box).textContent = `${num(s.dalvoPlayers7)} ${plural(s.dalvoPlayers7, PLAYERS)} за 7 днів`;
    const pl = $('.admPl', box);
    if (!players.length) pl.innerHTML = '<div class="note">Поки ніхто не заходив</div>';
    players.forEach(p => pl.appendChild(admLine(p.nick, 'small', `${num(p.joins)} вх. • ${admAgo(p.lastSeen)}`)));
  }, e => {
    if (seq !== statsSeq || !box.isConnected) return;
    box.innerHTML = '<div class="note err"></div>';
    box.firstChild.textContent = errText(e);
  });
}

/* A statistics line: an outside name (left as it is by the language switcher) and its figure. */
function admLine(name, tag, figure) {
  const row = document.createElement('div');
  row.className = 'admLine';
  row.innerHTML = `<span data-noi18n></span><${tag}></${tag}>`;
  row.firstChild.textContent = String(name == null ? '' : name);
  row.lastChild.textContent = figure;
  return row;
}

/* Time since a date-time text, for the players of the maker's server. */
export function admAgo(when, now = Date.now()) {
  const t = Date.parse(String(when || ''));
  const s = Math.max(0, (now - (Number.isFinite(t) ? t : now)) / 1000);
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))} хв тому`;
  if (s < 86400) return `${Math.round(s / 3600)} год тому`;
  return `${Math.round(s / 86400)} дн. тому`;
}

/* A creation time in seconds, or in milliseconds when above 10^12, as a date of the interface locale. */
export function admDate(created) {
  const n = Number(created) || 0;
  return new Date(n > 1e12 ? n : n * 1000).toLocaleDateString(locale());
}

/* Searches the accounts for ADM.q. */
export function admSearch() {
  const root = rowEl;
  const res = root && $('.admRes', root);
  if (!res) return;
  const seq = ++searchSeq;
  if (!ADM.q) {
    res.innerHTML = '<div class="note">Введи нік або його частину.</div>';
    return;
  }
  res.innerHTML = spinner('Шукаємо…');
  bridge.invoke('admin_accounts', { query: ADM.q }).then(r => {
    if (seq !== searchSeq || !res.isConnected) return;
    const list = (r && Array.isArray(r.accounts) ? r.accounts : []).filter(a => a && typeof a === 'object');
    if (!list.length) {
      res.innerHTML = '<div class="note">Нікого не знайшли.</div>';
      return;
    }
    res.replaceChildren(...list.map(accountRow));
  }, e => {
    if (seq !== searchSeq || !res.isConnected) return;
    const t = errText(e);
    res.innerHTML = '<div class="note err"></div>';
    res.firstChild.textContent = t;
    if (t.includes('Сесія')) {
      ADM.acc = false;
      ADM.accErr = t;
      setTimeout(() => adminRow(), 1500);
    }
  });
}

function accountRow(a) {
  const name = String(a.name == null ? '' : a.name);
  const row = document.createElement('div');
  row.className = 'admAcc';
  const tags = [a.password === true ? ['пароль', ''] : ['лише зарезервовано', 'y']];
  if (a.email === true) tags.push(['пошта ✓', 'b']);
  if (a.mfa === true) tags.push(['2FA', 'a']);
  if (Number(a.devices) > 0) tags.push([`пристроїв: ${Number(a.devices)}`, '']);
  const acts = [];
  if (a.mfa === true) acts.push(['disable-2fa', 'Вимкнути 2FA']);
  if (a.password === true) acts.push(['temp-password', 'Тимчасовий пароль']);
  if (a.email === true) acts.push(['send-reset', 'Лист для скидання']);
  acts.push(['delete', 'Видалити']);
  row.innerHTML = '<div class="admWho"><b data-noi18n></b><small></small></div>' +
    `<div class="admTags">${tags.map(([t, c]) => `<span class="admTag${c ? ' t-' + c : ''}">${esc(t)}</span>`).join('')}</div>` +
    `<div class="admActs">${acts.map(([k, t]) => `<button type="button" class="btn glass${k === 'delete' ? ' danger-t' : ''}" data-act="${k}">${esc(t)}</button>`).join('')}</div>`;
  $('.admWho b', row).textContent = name;
  $('.admWho small', row).textContent = `з ${admDate(a.created)}`;
  row.addEventListener('click', e => {
    const b = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (b) admConfirm(b.dataset.act, name);
  });
  return row;
}

/* Asks before an action on an account, then runs it. */
export function admConfirm(action, name) {
  const txt = ADM_TXT[action];
  if (!txt) return;
  const del = action === 'delete';
  const box = modal(`<h2></h2><p>${esc(txt[1])}</p>` +
    (del ? '<label class="admConf"><span></span><input type="text" class="admConfIn" autocomplete="off" spellcheck="false" autofocus></label>' : '') +
    /* The error line stands above the buttons. */
    '<div class="mErr" hidden></div>' +
    `<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn ${del ? 'danger' : 'pri'}" data-adm="go">${esc(txt[2])}</button></div>`);
  /* The question keeps its own words translatable while the name stays as typed. */
  const [before, after] = txt[0].split('{}');
  $('h2', box).replaceChildren(document.createTextNode(before), nameSpan(name), document.createTextNode(after));
  if (del) {
    const lab = $('.admConf span', box);
    lab.append(document.createTextNode('Щоб підтвердити, введи нік: '), nameSpan(name));
  }
  modalErr(null);
  const go = $('[data-adm="go"]', box);
  go.addEventListener('click', () => {
    go.disabled = true;
    const confirm = del ? $('.admConfIn', box).value.trim() : null;
    bridge.invoke('admin_action', { action, name, confirm }).then(r => {
      if (action === 'temp-password') {
        const pw = r && typeof r === 'object' && r.password != null ? String(r.password) : '';
        const card = modal('<h2></h2><p>Покажеться лише зараз. Передай гравцеві й попроси змінити після входу.</p>' +
          '<div class="admPw"><code class="mono" data-noi18n></code><button type="button" class="btn glass" data-adm="copy">Копіювати</button></div>' +
          '<div class="mBtns"><button type="button" class="btn pri" data-x>Готово</button></div>');
        $('h2', card).replaceChildren(document.createTextNode('Тимчасовий пароль для '), nameSpan(name));
        $('.admPw code', card).textContent = pw;
        $('[data-adm="copy"]', card).addEventListener('click', () => {
          Promise.resolve().then(() => navigator.clipboard.writeText(pw))
            .then(() => toast('Скопійовано', 'Пароль у буфері обміну'), err => toast('Не вдалося', errText(err), '!'));
        });
      } else {
        /* The dialog frame may hold another dialog by now: only this one is closed. */
        if (go.isConnected) closeModal();
        toast(DONE_TXT[action], asIs(name));
      }
      admSearch();
    }, err => {
      if (!go.isConnected) return;
      modalErr(err);
      go.disabled = false;
    });
  });
}
function nameSpan(name) {
  const s = document.createElement('span');
  s.setAttribute('data-noi18n', '');
  s.textContent = name;
  return s;
}

hooks.register('isOwner', isOwner);
hooks.register('adminRow', adminRow);
hooks.register('onSegPick', (seg, btn) => {
  if (seg.dataset.seg !== 'admtab') return;
  ADM.tab = btn.dataset.admtab === 'acc' ? 'acc' : 'stats';
  adminRow();
});
Object.assign(TEST_API, { ADM, admWhy, admAgo, admDate, owner: OWNER });
