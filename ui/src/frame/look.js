/* Look and language: the rail, the language, the theme, the accent colour, animations, reduced effects,
   the interface size, the console's font and wrapping, and the background (art.js); the language switch
   itself is i18n.js (window.I18N). */
import { applyBg } from './art.js';
import { bridge } from './bridge.js';
import { $ } from './dom.js';
import { hooks } from './hooks.js';
import { applyRail } from './rail.js';
import { S } from './state.js';

/* Accent rows: main colour, second colour (gradients), glow, text colour on the accent. */
export const ACC = [
  ['#2bf2a6', '#10c983', 'rgba(43,242,166,.38)', '#03150d'],
  ['#4f6dff', '#3550e8', 'rgba(79,109,255,.45)', '#fff'],
  ['#ffd23f', '#e0b020', 'rgba(255,210,63,.4)', '#1a1300'],
  ['#9b6bff', '#7a48ea', 'rgba(155,107,255,.45)', '#fff'],
  ['#ff5d73', '#e8405a', 'rgba(255,93,115,.45)', '#fff'],
  ['#38c6ff', '#1599d6', 'rgba(56,198,255,.4)', '#021722'],
  ['#ff9a3d', '#e27512', 'rgba(255,154,61,.4)', '#1f0f00']
];
/* Whole-number index modulo n, never negative. */
export const modIdx = (v, n) => (((Math.trunc(Number(v)) || 0) % n) + n) % n;

const THEMES = ['minecraft', 'dark', 'oled', 'light'];
const darkQuery = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
/* The theme in force: "system" follows the operating system's colour scheme; unknown or missing is minecraft. */
export function themeNow() {
  const t = S.theme;
  if (t === 'system') return darkQuery && !darkQuery.matches ? 'light' : 'dark';
  return THEMES.includes(t) ? t : 'minecraft';
}

let langSent = null;
export function applyLang() {
  if (!window.I18N || typeof window.I18N.set !== 'function') return;
  const was = window.I18N.lang;
  const lang = window.I18N.set(S.language || 'system');
  if (lang !== was) hooks.call('languageChanged');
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
  const theme = themeNow();
  if (theme === 'minecraft') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  const a = ACC[modIdx(S.accent, 7)];
  root.style.setProperty('--acc', a[0]);
  root.style.setProperty('--acc2', a[1]);
  root.style.setProperty('--accg', a[2]);
  root.style.setProperty('--acc-ink', a[3]);
  root.classList.toggle('noanim', S.animations === false);
  root.classList.toggle('lite', S.lite === true);
  const scale = Number(S.ui_scale);
  document.body.style.zoom = String((Number.isFinite(scale) && scale > 0 ? scale : 100) / 100);
  const cons = $('#cons');
  if (cons) {
    const size = Number(S.console_font);
    cons.style.setProperty('--cons-font', (Number.isFinite(size) && size > 0 ? size : 12) + 'px');
    cons.classList.toggle('wrap', S.console_wrap === true);
  }
  applyBg(theme);
}

/* The settings writer (settings.js) applies every change through this hook. */
hooks.register('applyLook', applyLook);

/* The operating system's colour scheme changed: only "system" follows it. */
if (darkQuery) {
  const onScheme = () => {
    if (S.theme === 'system') applyLook();
  };
  if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', onScheme);
  else if (typeof darkQuery.addListener === 'function') darkQuery.addListener(onScheme);
}
