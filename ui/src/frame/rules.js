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
