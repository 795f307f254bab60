/* What stands outside the page state and runs as soon as the script loads: the minimise and maximise
   buttons, the context-menu rule and the link rule. Importing this module installs them. */
import { bridge } from './bridge.js';

/* Minimise and maximise need nothing of the page state. */
for (const [id, op] of [['wMin', 'minimize'], ['wMax', 'toggleMaximize']]) {
  const b = document.getElementById(id);
  if (b) {
    b.addEventListener('click', () => {
      const w = bridge.window;
      if (w && typeof w[op] === 'function') Promise.resolve(w[op]()).catch(() => {});
    });
  }
}

/* The browser's own context menu (back, reload, inspect) opens only in text fields. */
document.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : null;
  const field = t && t.closest('textarea, input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=button])');
  if (!field) e.preventDefault();
});

/* Links to the web go to the system browser through the shell. */
const takeLink = e => {
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a) return;
  const href = a.getAttribute('href') || '';
  if (!/^http/i.test(href)) return;
  e.preventDefault();
  bridge.open(href).catch(() => {});
};
document.addEventListener('click', takeLink);
document.addEventListener('auxclick', takeLink);

/* A picture that cannot be loaded (no connection, a dead address) never shows the browser's broken frame:
   it hides, and its data-broken tells what stands in its place: "?" the "?" tile of the same classes,
   "note" the line "Картинка недоступна", "figure" nothing of the figure it stands in (the caption hides
   too). The picture stays in the page, hidden, with its address. Load errors do not bubble, so the rule
   listens while they go down. */
document.addEventListener('error', e => {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.isConnected || img.hidden) return;
  img.hidden = true;
  const how = img.dataset.broken || '';
  if (how === '?') {
    const tile = document.createElement('div');
    tile.className = img.className;
    tile.classList.add('none');
    tile.textContent = '?';
    img.after(tile);
  } else if (how === 'note') {
    const note = document.createElement('small');
    note.className = 'picGone';
    note.textContent = 'Картинка недоступна';
    img.after(note);
  } else if (how === 'figure' && img.closest('figure')) {
    img.closest('figure').hidden = true;
  }
}, true);
