/* Segmented controls: a row of buttons with a sliding knob behind the active one. A row short of room
   (a settings row beside the wide rail) wraps its buttons onto a second line; the knob follows the active
   button there too. */
import { $, $$ } from './dom.js';
import { hooks } from './hooks.js';

/* A control whose size changes (its row wraps or narrows with the window, the rail or the language) moves
   its buttons: its knob is placed again. A control taken out of the page is let go. */
const watched = new WeakSet();
const sizes = typeof ResizeObserver === 'function'
  ? new ResizeObserver(entries => entries.forEach(e => {
    if (!e.target.isConnected) {
      sizes.unobserve(e.target);
      watched.delete(e.target);
    } else if (e.target.offsetParent !== null) placeKnob(e.target);
  }))
  : null;

export function placeKnob(seg) {
  const knob = $('.knob', seg);
  const on = $('button.on', seg);
  if (!knob) return;
  if (sizes && !watched.has(seg)) {
    watched.add(seg);
    sizes.observe(seg);
  }
  if (!on) {
    knob.style.width = '0px';
    return;
  }
  knob.style.width = on.offsetWidth + 'px';
  knob.style.height = on.offsetHeight + 'px';
  const down = on.offsetTop - knob.offsetTop;
  knob.style.transform = down ? `translate(${on.offsetLeft}px, ${down}px)` : `translateX(${on.offsetLeft}px)`;
}
export function placeKnobs() {
  $$('.seg').forEach(seg => {
    if (seg.offsetParent !== null) placeKnob(seg);
  });
}
export function pickSeg(btn) {
  const seg = btn.closest('.seg');
  $$('button', seg).forEach(b => b.classList.toggle('on', b === btn));
  placeKnob(seg);
  hooks.call('onSegPick', seg, btn);
}
