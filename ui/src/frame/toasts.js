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

/* Title and subtitle often carry outside text (names, error texts): they always go in as text. */
export function toast(title, sub = '', kind = '✓') {
  const [cls, icon, dur] = KINDS[kind] || KINDS.i;
  const stack = $('#toasts');
  const card = document.createElement('div');
  card.className = 'toast k-' + cls;
  card.setAttribute('role', cls === 'error' ? 'alert' : 'status');
  card.style.setProperty('--dur', dur + 'ms');
  card.innerHTML = `<div class="tIco">${ico(icon, 18)}</div><div class="tTxt"><b class="tTitle"></b><div class="tSub"></div></div>` +
    '<button type="button" class="tX" aria-label="Закрити" title="Закрити">✕</button><i class="tLife"></i>';
  $('.tTitle', card).textContent = title == null ? '' : String(title);
  const subText = sub == null ? '' : String(sub);
  if (subText) $('.tSub', card).textContent = subText;
  else $('.tSub', card).remove();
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
