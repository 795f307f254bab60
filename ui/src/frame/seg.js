/* Segmented controls: a row of buttons with a sliding knob behind the active one. */
import { $, $$ } from './dom.js';
import { hooks } from './hooks.js';

export function placeKnob(seg) {
  const knob = $('.knob', seg);
  const on = $('button.on', seg);
  if (!knob) return;
  if (!on) {
    knob.style.width = '0px';
    return;
  }
  knob.style.width = on.offsetWidth + 'px';
  knob.style.transform = `translateX(${on.offsetLeft}px)`;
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
