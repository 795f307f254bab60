/* Dialog frame: one dialog at a time in #modal over the veil.
   Dialog markup is built by the page itself; any outside text in it must pass through esc. */
import { $, errText } from './dom.js';
import { focusInto, giveBack } from './focus.js';

/* The control that had focus when the first dialog opened: focus goes back to it on closing. A dialog
   drawn over another one keeps the first one's opener. */
let opener = null;
export function modal(content) {
  const box = $('#modal');
  const veil = $('#veil');
  if (!veil.classList.contains('on')) {
    const at = document.activeElement;
    opener = at && at !== document.body && !veil.contains(at) ? at : null;
  }
  if (typeof content === 'string') box.innerHTML = content;
  else if (content instanceof Node) box.replaceChildren(content);
  else box.replaceChildren();
  veil.classList.add('on');
  /* A moment later, once the caller has filled and wired the dialog: focus goes in unless it already is. */
  setTimeout(() => {
    if (veil.classList.contains('on') && box.isConnected && !box.contains(document.activeElement)) focusInto(box);
  }, 30);
  return box;
}
export function closeModal() {
  const veil = $('#veil');
  if (!veil.classList.contains('on')) return;
  veil.classList.remove('on');
  const back = opener;
  opener = null;
  giveBack(back, veil);
}
export const modalOpen = () => $('#veil').classList.contains('on');

/* A page's own dialog outside #modal (the wardrobe's skin editor) keeps the keyboard as #modal does: the page
   tells the frame when it shows it (with how to close it) and when it has closed, and focus goes back to
   the control that opened it. Drawn anew while it shows, it keeps its first opener. */
let own = null;
export function dialogShown(box, close) {
  if (own && own.box === box) {
    own.close = close;
    return;
  }
  const at = document.activeElement;
  own = { box, close, opener: at && at !== document.body && !box.contains(at) ? at : null };
}
export function dialogClosed(box) {
  if (!own || own.box !== box) return;
  const back = own.opener;
  own = null;
  giveBack(back, box);
}
/* The dialog that has the keyboard now: #modal while the veil is on (it is drawn over everything), else a
   page's own dialog while it shows, else null. Tab goes round inside it, Escape closes it, and the page's
   shortcuts wait. */
export function keyDialog() {
  if (modalOpen()) return $('#modal');
  return own && own.box.isConnected ? own.box : null;
}
/* A dialog at work (the feedback form while it sends) marks an element in it data-hold: until the mark goes,
   Escape and the veil leave it open, and its own closers are disabled by the dialog. */
const held = () => !!$('#modal [data-hold]');
export function closeKeyDialog() {
  if (modalOpen()) {
    if (!held()) closeModal();
  } else if (own) own.close();
}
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
   closer inside; a dialog at work (held) waits. */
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
    const closes = e.target === veil ? downOnVeil && upOnVeil : e.target instanceof Element && !!e.target.closest('[data-x]');
    if (closes && !held()) closeModal();
    downOnVeil = upOnVeil = false;
  });
}
