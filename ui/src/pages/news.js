/* The home page's news cards and the feedback dialog ("Баг або пропозиція"). */
import { bridge } from '../frame/bridge.js';
import { modal, modalErr } from '../frame/dialogs.js';
import { $, $$, errText, esc, ico } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { afterFirstFrame } from '../frame/ready.js';
import { SYS, TEST_API, cur } from '../frame/state.js';

/* ---------- News ---------- */

/* Built-in news: shown until the maker's news document arrives, and whenever it cannot be read. */
export const NEWS = [
  { color: 'acc', tag: 'Оновлення', title: 'Гардероб скінів', text: 'Вже в лаунчері! Вдягай скіни й плащі, міняй анімації та копіюй скін будь-якого гравця.', go: 'wardrobe', cta: 'Відкрити гардероб' },
  { color: 'yellow', tag: 'Скоро', title: 'Друзі, чат і косметика', text: 'Друзі й чат, досягнення, плащі та рамки профілю. Вже робимо — слідкуй за новинами.' },
  { color: 'blue', tag: 'Порада', title: 'Слабкий ПК?', text: 'Дай грі стільки памʼяті, скільки радить лаунчер.', go: 'settings:java', cta: 'Відкрити налаштування' }
];
const COLORS = ['acc', 'yellow', 'blue', 'red', 'violet'];
const PAGES_GO = ['home', 'instances', 'catalog', 'servers', 'wardrobe', 'settings'];

const str = v => (typeof v === 'string' ? v : '');
/* A news item as the page reads it: an unknown colour, page or a picture not on https loses only that field. */
export function newsItem(raw) {
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const go = str(o.go);
  return {
    color: COLORS.includes(o.color) ? o.color : 'acc',
    tag: str(o.tag),
    title: str(o.title),
    text: str(o.text),
    go: PAGES_GO.includes(go) || /^settings:[a-z]+$/.test(go) ? go : '',
    cta: str(o.cta),
    image: str(o.image).startsWith('https://') ? str(o.image) : ''
  };
}

let news = NEWS.map(newsItem);
/* The home page's news slot, as last given. */
let slot = null;

export function renderNews(el) {
  if (el instanceof Element) slot = el;
  const box = slot && slot.isConnected ? slot : $('#hNews');
  if (!box) return;
  box.classList.add('newsList');
  box.innerHTML = news.slice(0, 3).map(n => {
    const link = n.go ? ` role="button" tabindex="0" data-go="${esc(n.go)}"` : '';
    return `<div class="ncard gl lift nc-${n.color}${n.go ? ' go' : ''}"${link}>` +
      (n.image ? `<img class="nPic" loading="lazy" alt="" src="${esc(n.image)}">` : '') +
      '<div class="nBody">' +
      (n.tag ? `<span class="chip nTag">${esc(n.tag)}</span>` : '') +
      `<b class="nTitle">${esc(n.title)}</b><p class="nText">${esc(n.text)}</p>` +
      /* The arrow is a text of its own, so the language switcher meets the call to action whole. */
      (n.go && n.cta ? `<span class="nCta">${esc(n.cta)}<span aria-hidden="true"> →</span></span>` : '') +
      '</div></div>';
  }).join('');
  if (!box.dataset.newsKeys) {
    box.dataset.newsKeys = '1';
    box.addEventListener('keydown', e => {
      const card = e.target instanceof Element ? e.target.closest('.ncard[data-go]') : null;
      if (card && e.key === 'Enter') {
        e.preventDefault();
        card.click();
      }
    });
  }
}

/* The maker's news document, once per start, after the first frame: a non-empty list replaces the
   built-in cards. */
function loadNews() {
  bridge.invoke('launcher_news', {}).then(list => {
    if (!Array.isArray(list) || !list.length) return;
    news = list.filter(x => x && typeof x === 'object' && !Array.isArray(x)).map(newsItem);
    renderNews();
  }, () => {});
}
afterFirstFrame(loadNews);

/* ---------- Feedback ---------- */

export const sysName = () => (/Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent) ? 'Linux' : 'Windows');
const gbText = v => String(Math.round((Number(v) || 0) * 10) / 10).replace('.', ',');

const TYPES = {
  bug: { title: 'Щось не працює', sub: 'Помилка, виліт, дивна поведінка', icon: 'bug', hint: 'Що сталося? Що ти робив перед цим? Якщо гра впала — яка збірка.' },
  idea: { title: 'Є ідея', sub: 'Що додати чи зробити краще', icon: 'idea', hint: 'Що б ти хотів бачити в лаунчері?' }
};

export function feedback(prefill) {
  const form = { type: 'bug', text: '', contact: '', website: '', meta: true };
  const box = modal('');
  const keep = () => {
    const t = $('#fbText', box);
    if (!t) return;
    form.text = t.value;
    form.contact = $('#fbContact', box).value;
    form.website = $('#fbSite', box).value;
    form.meta = $('#fbMeta', box).checked;
  };
  const draw = () => {
    box.innerHTML = '<button type="button" class="mX" data-x aria-label="Закрити" title="Закрити">✕</button>' +
      '<h2>Баг або пропозиція</h2><p>Пиши як є — ми читаємо кожне повідомлення. Відповімо, якщо залишиш контакт.</p>' +
      '<div class="fbTypes">' + Object.keys(TYPES).map(k => {
        const t = TYPES[k];
        return `<button type="button" class="fbType${form.type === k ? ' on' : ''}" data-fbt="${k}">${ico(t.icon, 20)}<span><b>${t.title}</b><small>${t.sub}</small></span></button>`;
      }).join('') + '</div>' +
      `<textarea id="fbText" maxlength="3000" rows="6" placeholder="${esc(TYPES[form.type].hint)}"></textarea>` +
      '<label class="fbF"><span>Контакт для відповіді (необов’язково)</span><input type="text" id="fbContact" maxlength="120" placeholder="Discord, Telegram або пошта"></label>' +
      '<div class="fbTrap" aria-hidden="true"><input type="text" id="fbSite" name="website" tabindex="-1" autocomplete="off"></div>' +
      '<label class="fbMeta"><input type="checkbox" id="fbMeta"> Додати версію лаунчера, систему і розділ, де я зараз</label>' +
      '<div class="mErr" hidden></div>' +
      '<div class="mBtns"><button type="button" class="btn glass" data-x>Скасувати</button><button type="button" class="btn pri" id="fbSend">Надіслати</button></div>';
    $('#fbText', box).value = form.text;
    $('#fbContact', box).value = form.contact;
    $('#fbSite', box).value = form.website;
    $('#fbMeta', box).checked = form.meta;
    $$('[data-fbt]', box).forEach(b => b.addEventListener('click', () => {
      keep();
      form.type = b.dataset.fbt;
      draw();
    }));
    $('#fbSend', box).addEventListener('click', send);
  };
  const send = () => {
    keep();
    const btn = $('#fbSend', box);
    const text = form.text.trim();
    if (Array.from(text).length < 10) {
      modalErr('Опиши трохи детальніше — хоча б 10 символів');
      return;
    }
    modalErr(null);
    /* While it sends, the form waits: no other type, no closing, so the answer lands in this form and a
       second press cannot file the report again. */
    const hold = on => {
      $$('[data-fbt], [data-x]', box).forEach(b => { b.disabled = on; });
      btn.disabled = on;
      btn.toggleAttribute('data-hold', on);
    };
    hold(true);
    btn.textContent = 'Надсилаємо…';
    const acc = hooks.ask('activeAcc', null);
    const payload = {
      type: form.type,
      text,
      contact: form.contact.trim(),
      website: form.website,
      nick: acc && typeof acc.name === 'string' ? acc.name : '',
      version: form.meta && window.__DV_VER ? String(window.__DV_VER) : '',
      system: form.meta ? `${sysName()} • ${gbText(SYS.total_ram_gb)} ГБ` : '',
      page: form.meta ? cur : ''
    };
    const type = form.type;
    bridge.invoke('send_feedback', { payload }).then(reply => {
      /* Another dialog took the frame meanwhile: the answer must not replace it. */
      if (!btn.isConnected) return;
      const id = reply && typeof reply === 'object' && reply.id != null ? String(reply.id) : '';
      box.innerHTML = '<div class="fbDone"><div class="fbOk">✓</div><h2>Дякуємо!</h2><p class="fbNo"></p>' +
        '<div class="mBtns"><button type="button" class="btn pri" data-x>Закрити</button></div></div>';
      $('.fbNo', box).textContent = type === 'bug' ? `Звернення №${id} отримали — розберемося.` : `Звернення №${id} отримали.`;
    }, err => {
      if (!btn.isConnected) return;
      modalErr(errText(err));
      hold(false);
      btn.textContent = 'Надіслати';
    });
  };
  draw();
  if (typeof prefill === 'string' && prefill && !form.text) $('#fbText', box).value = form.text = prefill;
  setTimeout(() => {
    const t = $('#fbText', box);
    if (t) t.focus();
  }, 60);
}

hooks.register('renderNews', renderNews);
hooks.register('feedback', feedback);
hooks.register('openFeedback', () => feedback());
TEST_API.news = () => news;
