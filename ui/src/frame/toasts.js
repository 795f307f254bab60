/* Notifications: cards in the lower right corner that close themselves. */
import { $, ico } from './dom.js';

const KINDS = {
  '✓': ['done', 'check', 3200],
  '!': ['error', 'alert', 5000],
  'i': ['info', 'info', 3200],
  '●': ['info', 'info', 3200],
  '…': ['info', 'info', 3200],
  '⬆': ['update', 'up', 3200],
  '⇣': ['download', 'down', 3200],
  '★': ['star', 'star', 3200],
  '▶': ['play', 'play', 3200],
  '■': ['stop', 'stop', 3200]
};
const MAX_TOASTS = 4;

/* A part of a toast's text that reads as written in every language: an instance's, a mod's, a server's or a
   player's name, a title, a file. The language switcher leaves it alone, so "Моди • Ванілла 1.21" reads
   "Моди • Vanilla 1.21" in English, not "Mods • Vanilla 1.21". */
export const asIs = text => ({ asIs: text == null ? '' : String(text) });

/* A toast's title or line: a text, an asIs part, or a list of both. Everything goes in as text. */
function put(el, parts) {
  for (const part of Array.isArray(parts) ? parts : [parts]) {
    if (part == null || part === '') continue;
    if (typeof part === 'object' && 'asIs' in part) {
      if (!part.asIs) continue;
      const kept = document.createElement('span');
      kept.dataset.noi18n = '';
      kept.textContent = part.asIs;
      el.appendChild(kept);
    } else el.appendChild(document.createTextNode(String(part)));
  }
  return el.childNodes.length > 0;
}

/* Title and subtitle often carry outside text (names, error texts): they always go in as text, and names in
   them come as asIs parts. */
export function toast(title, sub = '', kind = '✓') {
  const [cls, icon, dur] = KINDS[kind] || KINDS.i;
  const stack = $('#toasts');
  const card = document.createElement('div');
  card.className = 'toast k-' + cls;
  card.setAttribute('role', cls === 'error' ? 'alert' : 'status');
  card.style.setProperty('--dur', dur + 'ms');
  card.innerHTML = `<div class="tIco">${ico(icon, 18)}</div><div class="tTxt"><b class="tTitle"></b><div class="tSub"></div></div>` +
    '<button type="button" class="tX" aria-label="Закрити" title="Закрити">✕</button><i class="tLife"></i>';
  put($('.tTitle', card), title);
  if (!put($('.tSub', card), sub)) $('.tSub', card).remove();
  stack.appendChild(card);
  while (stack.children.length > MAX_TOASTS) stack.firstElementChild.remove();

  let left = dur;
  let started = Date.now();
  let timer = setTimeout(close, left);
  let closed = false;
  function close() {
    if (closed) return;
    closed = true;
    clearTimeout(timer);
    card.style.height = card.offsetHeight + 'px';
    card.classList.add('out');
    setTimeout(() => card.remove(), 450);
  }
  card.addEventListener('mouseenter', () => {
    if (closed) return;
    clearTimeout(timer);
    left = Math.max(800, left - (Date.now() - started));
    card.classList.add('hold');
  });
  card.addEventListener('mouseleave', () => {
    if (closed) return;
    clearTimeout(timer);
    started = Date.now();
    timer = setTimeout(close, left);
    card.classList.remove('hold');
  });
  $('.tX', card).addEventListener('click', close);
  return card;
}
