/* Helpers every page uses: element look-up, escaping, icons, guarded local storage, guarded calls. */
export const $ = (sel, root) => (root || document).querySelector(sel);
export const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = s => String(s == null ? '' : s).replace(/[&<>"']/g, c => ESC[c]);
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const errText = e => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
/* A plain button with its text (as text) and what a press does. */
export function button(cls, text, onPress) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  if (onPress) b.addEventListener('click', onPress);
  return b;
}

export const IC = {
  home: '<path d="M3 10.5 12 3l9 7.5"/><path d="M5 9.5V21h14V9.5"/><path d="M10 21v-6h4v6"/>',
  instances: '<path d="M12 3 3 7.5l9 4.5 9-4.5z"/><path d="m3 12 9 4.5 9-4.5"/><path d="m3 16.5 9 4.5 9-4.5"/>',
  catalog: '<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/><rect x="3" y="14" width="7" height="7" rx="1.5"/><path d="M17.5 14v7M14 17.5h7"/>',
  servers: '<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01"/>',
  friends: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7"/><path d="M18 14.5a6.5 6.5 0 0 1 3.5 5.5"/>',
  wardrobe: '<path d="M8.5 3 3 6l2 5 2.5-1.2V21h9V9.8L19 11l2-5-5.5-3a3.5 3.5 0 0 1-7 0z"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
  idea: '<path d="M9 18h6M10 21h4"/><path d="M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2V16h5v-.1c0-.8.4-1.5 1-2A6 6 0 0 0 12 3z"/>',
  bug: '<rect x="7" y="8" width="10" height="12" rx="5"/><path d="M9 8V7a3 3 0 0 1 6 0v1M3 13h4M17 13h4M4 7l3 2M20 7l-3 2M4 19l3-2M20 19l-3-2M12 12v8"/>',
  site: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
  profile: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  logout: '<path d="M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3"/><path d="M10 17l-5-5 5-5M5 12h11"/>',
  swap: '<path d="M7 4 3 8l4 4M3 8h14M17 20l4-4-4-4M21 16H7"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="m20 20-3.5-3.5"/>',
  panel: '<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M9 4v16"/>',
  wmin: '<path d="M6 12h12"/>',
  wmax: '<rect x="6" y="6" width="12" height="12" rx="2"/>',
  wclose: '<path d="M7 7l10 10M17 7 7 17"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  alert: '<path d="M12 7.5v5.5M12 16.5h.01"/><circle cx="12" cy="12" r="9"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5h.01"/>',
  up: '<path d="M12 19V5M6 11l6-6 6 6"/>',
  down: '<path d="M12 5v14M6 13l6 6 6-6"/>',
  star: '<path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z"/>',
  play: '<path d="M7 4.5v15L19.5 12z"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="2"/>'
};
export const ico = (name, size = 22) =>
  `<svg class="ico" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${IC[name] || ''}</svg>`;

/* Local storage holds view state only; a failing storage means defaults. */
export const lsGet = key => {
  try { return window.localStorage.getItem(key); } catch (e) { return null; }
};
export const lsSet = (key, value) => {
  try { window.localStorage.setItem(key, value); } catch (e) { /* ignored */ }
};

/* Makes a shown node look like fresh (a detached node drawn from the same markup) while keeping the shown
   elements, so a press under way on one of them still ends on it: attributes and text are written in
   place, and only a part whose shape differs is replaced. The press ripples inside the shown nodes are
   left as they are. In English the switcher lays its text over what is written here again. */
const isRipple = n => n.nodeType === Node.ELEMENT_NODE && n.classList.contains('ripple');
export function morph(shown, fresh) {
  if (shown.nodeType !== fresh.nodeType || shown.nodeName !== fresh.nodeName) {
    shown.replaceWith(fresh);
    return;
  }
  if (shown.nodeType !== Node.ELEMENT_NODE) {
    if (shown.nodeValue !== fresh.nodeValue) shown.nodeValue = fresh.nodeValue;
    return;
  }
  for (const a of Array.from(shown.attributes)) if (!fresh.hasAttribute(a.name)) shown.removeAttribute(a.name);
  for (const a of Array.from(fresh.attributes)) if (shown.getAttribute(a.name) !== a.value) shown.setAttribute(a.name, a.value);
  const kids = Array.from(shown.childNodes).filter(n => !isRipple(n));
  const next = Array.from(fresh.childNodes);
  /* Children pair up in order; a shown one past the fresh ones goes, a fresh one past the shown ones comes
     after the last kept (a status dot coming or going leaves its neighbours, and a press on them, alone). */
  const n = Math.min(kids.length, next.length);
  for (let k = 0; k < n; k++) morph(kids[k], next[k]);
  for (const x of kids.slice(n)) x.remove();
  const more = next.slice(n);
  if (!more.length) return;
  const last = n > 0 ? Array.from(shown.childNodes).filter(x => !isRipple(x))[n - 1] : null;
  if (last) last.after(...more);
  else shown.prepend(...more);
}

/* Runs fn; a throw is logged and does not stop the caller. */
export const later = (fn, ...args) => {
  try { return fn(...args); } catch (e) { console.error(e); return undefined; }
};
