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

/* Whether the player is on the keyboard: a key was pressed since the last press of a mouse button. */
let onKeys = false;
window.addEventListener('keydown', () => { onKeys = true; }, true);
window.addEventListener('pointerdown', () => { onKeys = false; }, true);

/* Whether the keyboard has been left nowhere while the player uses it: focus on the page body, or on a
   control that no longer shows (a card of a list that a page of its own has just replaced). A view that takes
   the list's place (or gives it back) then hands focus on, so the next Tab does not start over at the rail.
   A mouse player's focus is left as it is: no focus mark shows up under the pointer. */
export function focusLost() {
  if (!onKeys) return false;
  const at = document.activeElement;
  return !at || at === document.body || at.getClientRects().length === 0;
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
