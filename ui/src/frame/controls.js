/* Controls of the whole page: page targets, segmented controls, switches, chips, data-toast, button
   ripples, dialog closing, keys, the search, account and close buttons. */
import { bridge } from './bridge.js';
import { $ } from './dom.js';
import { bindVeil, closeKeyDialog, keyDialog } from './dialogs.js';
import { wrapTab } from './focus.js';
import { hooks } from './hooks.js';
import { go, searchCatalog } from './nav.js';
import { pickSeg, placeKnobs } from './seg.js';
import { S } from './state.js';
import { toast } from './toasts.js';

export function bindPage() {
  document.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const target = t.closest('[data-go]');
    if (target) {
      const v = target.getAttribute('data-go') || '';
      if (v.startsWith('settings:')) {
        hooks.call('pickSettingsPage', v.slice(9));
        go('settings');
      } else {
        go(v);
      }
    }
    const segBtn = t.closest('.seg > button');
    if (segBtn) pickSeg(segBtn);
    const sw = t.closest('.tg');
    if (sw) sw.setAttribute('aria-checked', String(sw.classList.toggle('on')));
    const chip = t.closest('.fchip');
    if (chip) chip.classList.toggle('on');
    const note = t.closest('[data-toast]');
    if (note) {
      const raw = note.getAttribute('data-toast') || '';
      const cut = raw.indexOf('|');
      if (cut < 0) toast(raw);
      else toast(raw.slice(0, cut), raw.slice(cut + 1));
    }
  });

  /* Ripple from the pointer on every button. */
  document.addEventListener('pointerdown', e => {
    const b = e.target instanceof Element ? e.target.closest('.btn') : null;
    if (!b) return;
    const r = b.getBoundingClientRect();
    const d = Math.max(r.width, r.height);
    const dot = document.createElement('span');
    dot.className = 'ripple';
    dot.style.width = dot.style.height = d + 'px';
    dot.style.left = e.clientX - r.left - d / 2 + 'px';
    dot.style.top = e.clientY - r.top - d / 2 + 'px';
    b.appendChild(dot);
    setTimeout(() => dot.remove(), 650);
  });

  /* Dialog closing on the veil (Escape is below). */
  bindVeil();

  document.addEventListener('keydown', e => {
    /* An open dialog keeps the keyboard: the page's shortcuts behind it wait, Escape closes it, and Tab and
       Shift+Tab go round its controls. */
    const dialog = keyDialog();
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'k' || e.key === 'K' || e.code === 'KeyK')) {
      e.preventDefault();
      if (!dialog) searchCatalog();
      return;
    }
    if (e.key === 'Escape') {
      closeKeyDialog();
      hooks.call('closeMenus');
      return;
    }
    if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey && dialog) {
      wrapTab(e, dialog);
      return;
    }
    /* Cards that open something are buttons to the keyboard too: Enter or Space presses them. */
    const t = e.target instanceof Element ? e.target : null;
    if ((e.key === 'Enter' || e.key === ' ') && !e.altKey && !e.ctrlKey && !e.metaKey && t &&
        t.matches('[role=button][tabindex]:not(button, a, input, select, textarea)')) {
      e.preventDefault();
      if (!e.repeat) t.click();
    }
  });

  window.addEventListener('resize', placeKnobs);

  $('#srch').addEventListener('click', searchCatalog);
  $('#acct').addEventListener('click', () => hooks.call('toggleAccountMenu'));
  $('#wClose').addEventListener('click', () => {
    const w = bridge.window;
    if (!w) return;
    if (S.close_button === 'tray') {
      Promise.resolve(w.hide()).catch(() => {});
      return;
    }
    bridge.invoke('app_exit', {}).catch(() => Promise.resolve(w.close()).catch(() => {}));
  });
}
