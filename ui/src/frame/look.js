/* Look and language: the accent colour, animations, the light mode, the rail, and the language switch
   (the switcher itself is i18n.js, window.I18N). */
import { bridge } from './bridge.js';
import { hooks } from './hooks.js';
import { applyRail } from './rail.js';
import { S } from './state.js';

const ACC = [
  ['#2bf2a6', '#10c983', 'rgba(43,242,166,.38)', '#03150d'],
  ['#4f6dff', '#3550e8', 'rgba(79,109,255,.45)', '#fff'],
  ['#ffd23f', '#e0b020', 'rgba(255,210,63,.4)', '#1a1300'],
  ['#9b6bff', '#7a48ea', 'rgba(155,107,255,.45)', '#fff'],
  ['#ff5d73', '#e8405a', 'rgba(255,93,115,.45)', '#fff'],
  ['#38c6ff', '#1599d6', 'rgba(56,198,255,.4)', '#021722'],
  ['#ff9a3d', '#e27512', 'rgba(255,154,61,.4)', '#1f0f00']
];
let langSent = null;
function applyLang() {
  if (!window.I18N || typeof window.I18N.set !== 'function') return;
  const lang = window.I18N.set(S.language || 'system');
  if (lang !== langSent) {
    langSent = lang;
    bridge.invoke('tray_language', { lang }).catch(() => {});
    hooks.call('sendPresence');
  }
}
export function applyLook() {
  applyRail();
  applyLang();
  const root = document.documentElement;
  const a = ACC[((Math.trunc(Number(S.accent)) || 0) % 7 + 7) % 7];
  root.style.setProperty('--acc', a[0]);
  root.style.setProperty('--acc2', a[1]);
  root.style.setProperty('--accg', a[2]);
  root.style.setProperty('--acc-ink', a[3]);
  root.classList.toggle('noanim', S.animations === false);
  root.classList.toggle('lite', S.lite === true);
}
