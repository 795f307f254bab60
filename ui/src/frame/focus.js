/* Keyboard focus of dialogs and menus: focus goes into what opens, Tab stays inside it (past the last
   control it comes back to the first), and closing gives focus back to the control that opened it. */
const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]):not([type=hidden]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/* The controls of box Tab can reach now, in document order (hidden ones left out, and those taken out of
   the Tab order with tabindex="-1", such as a form's robot trap). */
export function focusables(box) {
  return Array.from(box.querySelectorAll(FOCUSABLE)).filter(el => !el.matches('[tabindex="-1"]') &&
    !el.closest('[hidden]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
}

/* Focus into box: its [autofocus] control, else its first control that is not a closer, else the box. */
export function focusInto(box) {
  const list = focusables(box);
  const first = box.querySelector('[autofocus]') || list.find(el => !el.matches('[data-x], [data-close], .mX')) || list[0];
  if (first && list.includes(first)) {
    first.focus();
    return;
  }
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  box.focus();
}

/* A Tab press while box holds the keyboard: past either end it wraps; from outside it comes back in. */
export function wrapTab(e, box) {
  const list = focusables(box);
  e.preventDefault();
  if (!list.length) {
    focusInto(box);
    return;
  }
  const at = list.indexOf(document.activeElement);
  const n = list.length;
  const next = at < 0 ? (e.shiftKey ? n - 1 : 0) : (at + (e.shiftKey ? n - 1 : 1)) % n;
  list[next].focus();
}

/* Gives focus back to opener when focus is lost (on the page body) or still inside what closed. */
export function giveBack(opener, closed) {
  const at = document.activeElement;
  const lost = !at || at === document.body || (closed && closed.contains(at));
  if (lost && opener && opener.isConnected && !opener.disabled) opener.focus();
}

/* A menu's keys (a keydown listener on the menu box): Up and Down go from item to item and round, Home
   and End to the ends, Tab stays inside. */
export function menuKeys(e) {
  const m = e.currentTarget;
  if (e.key === 'Tab') {
    wrapTab(e, m);
    return;
  }
  const items = focusables(m);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  const n = items.length;
  let next = -1;
  if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % n;
  else if (e.key === 'ArrowUp') next = at < 0 ? n - 1 : (at + n - 1) % n;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = n - 1;
  if (next < 0) return;
  e.preventDefault();
  items[next].focus();
}
