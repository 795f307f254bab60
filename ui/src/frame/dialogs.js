/* Dialog frame: one dialog at a time in #modal over the veil.
   Dialog markup is built by the page itself; any outside text in it must pass through esc. */
import { $, errText } from './dom.js';

export function modal(content) {
  const box = $('#modal');
  if (typeof content === 'string') box.innerHTML = content;
  else if (content instanceof Node) box.replaceChildren(content);
  else box.replaceChildren();
  $('#veil').classList.add('on');
  const first = $('[autofocus]', box);
  if (first) setTimeout(() => first.focus(), 30);
  return box;
}
export function closeModal() {
  $('#veil').classList.remove('on');
}
export const modalOpen = () => $('#veil').classList.contains('on');
/* The open dialog's error line: the text goes in unchanged, as text. */
export function modalErr(text) {
  const box = $('#modal');
  let line = $('.mErr', box);
  if (!line) {
    line = document.createElement('div');
    line.className = 'mErr';
    box.appendChild(line);
  }
  const t = text == null ? '' : errText(text);
  line.textContent = t;
  line.hidden = !t;
  return line;
}

/* Dialog closing: Escape (see controls.js), a click that both starts and ends on the veil, or any
   closer inside. */
export function bindVeil() {
  const veil = $('#veil');
  let downOnVeil = false;
  let upOnVeil = false;
  veil.addEventListener('mousedown', e => {
    downOnVeil = e.target === veil;
  });
  veil.addEventListener('mouseup', e => {
    upOnVeil = e.target === veil;
  });
  veil.addEventListener('click', e => {
    if (e.target === veil) {
      if (downOnVeil && upOnVeil) closeModal();
    } else if (e.target instanceof Element && e.target.closest('[data-x]')) {
      closeModal();
    }
    downOnVeil = upOnVeil = false;
  });
}
