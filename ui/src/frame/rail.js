/* Side rail: narrow (icons) or wide (icons and names, width from the settings), the width button and
   the grip on its right edge. */
import { $, clamp } from './dom.js';
import { hooks } from './hooks.js';
import { setS } from './settings.js';
import { S } from './state.js';
import { toast } from './toasts.js';

const RAIL_NARROW = 78;
const railWidth = () => (typeof S.rail_w === 'number' && Number.isFinite(S.rail_w) ? clamp(Math.round(S.rail_w), 170, 280) : 224);
function setRailLook(wide, width) {
  document.documentElement.style.setProperty('--railw', width + 'px');
  $('#rail').classList.toggle('wide', wide);
  $('#app').classList.toggle('railWide', wide);
}
export function applyRail() {
  const wide = S.rail_wide === true;
  setRailLook(wide, wide ? railWidth() : RAIL_NARROW);
  const b = $('#railW');
  b.title = wide ? 'Згорнути' : 'Показати назви';
}
export function bindRail() {
  $('#railW').addEventListener('click', () => setS('rail_wide', S.rail_wide !== true));
  $('#rbFriends').addEventListener('click', () => toast('Скоро', 'Друзі з’являться в наступних версіях', '★'));
  $('#rbFeedback').addEventListener('click', () => hooks.call('openFeedback'));
  const grip = $('#railGrip');
  let drag = false;
  const look = x => (x >= 110 ? setRailLook(true, clamp(Math.round(x), 170, 280)) : setRailLook(false, RAIL_NARROW));
  grip.addEventListener('pointerdown', e => {
    if (e.button !== 0) return;
    drag = true;
    try { grip.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    document.documentElement.classList.add('railDrag');
    e.preventDefault();
  });
  grip.addEventListener('pointermove', e => {
    if (drag) look(e.clientX);
  });
  grip.addEventListener('pointerup', e => {
    if (!drag) return;
    drag = false;
    document.documentElement.classList.remove('railDrag');
    const x = e.clientX;
    if (x >= 110) {
      setS('rail_w', clamp(Math.round(x), 170, 280));
      setS('rail_wide', true);
    } else {
      setS('rail_wide', false);
    }
  });
  grip.addEventListener('pointercancel', () => {
    drag = false;
    document.documentElement.classList.remove('railDrag');
    applyRail();
  });
  grip.addEventListener('dblclick', () => setS('rail_wide', S.rail_wide !== true));
}
