/* The game art and the picture background.

   ART is the game art as `game_art` returns it (empty lists until it arrives): panorama (the newest
   set's pictures), blocks (front faces), block_tops and block_sides (by block index) and panoramas (the
   sets {id, label, files}, newest first). The background is drawn into #pano (#panoStrip holds the
   pictures) and only in the Minecraft theme; it is rebuilt only when its inputs change. Pictures reach the
   styles only through the host's file-to-address conversion, set as style properties, never as markup. */
import { bridge } from './bridge.js';
import { $ } from './dom.js';
import { S } from './state.js';

export const ART = { panorama: [], blocks: [], block_tops: [], block_sides: [], panoramas: [] };
const strings = v => (Array.isArray(v) ? v.filter(x => typeof x === 'string') : []);
/* Takes an answer of game_art; anything malformed counts as empty. */
export function setArt(v) {
  const o = v && typeof v === 'object' ? v : {};
  ART.panorama = strings(o.panorama);
  ART.blocks = strings(o.blocks);
  ART.block_tops = strings(o.block_tops);
  ART.block_sides = strings(o.block_sides);
  ART.panoramas = (Array.isArray(o.panoramas) ? o.panoramas : [])
    .filter(p => p && typeof p === 'object' && typeof p.id === 'string')
    .map(p => ({ id: p.id, label: typeof p.label === 'string' ? p.label : p.id, files: strings(p.files) }))
    .filter(p => p.files.length > 0);
}

/* Plain colours (value "col:" and the index) and gradients ("grad:" and the index). */
export const BG_COL = [
  ['Графіт', '#151922'], ['Ніч', '#0c1024'], ['Смарагд', '#0b3328'], ['Океан', '#0a2b44'],
  ['Фіолет', '#251448'], ['Бордо', '#36101c'], ['Какао', '#2b1d14'], ['Сланець', '#1f2933']
];
export const BG_GRAD = [
  ['Аврора', 'linear-gradient(135deg,#0b3d2e 0%,#0d2a4a 55%,#1e1450 100%)'],
  ['Захід сонця', 'linear-gradient(135deg,#ff7a45 0%,#c2306b 50%,#3a1450 100%)'],
  ['Незер', 'radial-gradient(circle at 20% 10%,#a8261f,transparent 60%),linear-gradient(160deg,#4a0d0d,#140404)'],
  ['Енд', 'radial-gradient(circle at 80% 20%,#c9b6ff55,transparent 55%),linear-gradient(160deg,#1a1033,#07050f)'],
  ['Глибина', 'linear-gradient(180deg,#0a3a4a 0%,#06182a 60%,#02060f 100%)'],
  ['Лаванда', 'linear-gradient(135deg,#6a5acd 0%,#b06ab3 50%,#ffb199 100%)'],
  ['Мох', 'linear-gradient(150deg,#2f5d2b 0%,#16301a 60%,#0a140b 100%)'],
  ['Неон', 'linear-gradient(135deg,#00e5a8 0%,#00a3ff 50%,#a238ff 100%)']
];

/* A CSS url() of a file path, through the host's conversion. */
export const cssUrl = path => `url(${JSON.stringify(String(bridge.fileSrc(path)))})`;

/* The panorama set the background names ("pano:" and an id), else the newest; null without sets. */
export function chosenSet() {
  const sets = ART.panoramas;
  if (!sets.length) return null;
  const bg = typeof S.background === 'string' ? S.background : 'pano';
  if (bg.startsWith('pano:')) {
    const id = bg.slice(5);
    const hit = sets.find(p => p.id === id);
    if (hit) return hit;
  }
  return sets[0];
}
/* A colour index as an index of its table: whole numbers only, modulo the table, never negative. */
const tableIdx = (raw, n) => {
  const i = Number(raw);
  return raw !== '' && Number.isInteger(i) ? ((i % n) + n) % n : -1;
};
/* The colour with white: mix of the colour (share) and white, as rgba with alpha. */
function mixWhite(hex, share, alpha) {
  const n = parseInt(hex.slice(1), 16);
  const ch = s => Math.round(((n >> s) & 255) * share + 255 * (1 - share));
  return `rgba(${ch(16)},${ch(8)},${ch(0)},${alpha})`;
}

let bgKey = null;
/* The hero card's picture (the chosen set's second picture) or its landscape. */
export function applyHeroBg() {
  const bg = $('#heroBg');
  const hero = $('#hero');
  if (!bg || !hero) return;
  const set = chosenSet();
  if (set) {
    bg.style.backgroundImage = cssUrl(set.files[1 % set.files.length]);
    hero.classList.add('pic');
  } else {
    bg.style.backgroundImage = '';
    hero.classList.remove('pic');
  }
}

/* Draws the background for the theme in force; does nothing when no input changed since the last run. */
export function applyBg(theme) {
  const key = [theme, S.background, S.animations === false, ART.panorama.length, ART.panoramas.length,
    ART.panoramas.reduce((n, p) => n + p.files.length, 0)].join('|');
  if (key === bgKey) return;
  bgKey = key;
  const root = document.documentElement;
  const pano = $('#pano');
  const strip = $('#panoStrip');
  applyHeroBg();
  if (!pano || !strip) return;
  strip.replaceChildren();
  strip.className = '';
  pano.style.background = '';
  pano.className = '';
  root.classList.remove('bgPic', 'bgFill');
  if (theme !== 'minecraft') return;
  const bg = typeof S.background === 'string' ? S.background : 'pano';
  const pic = (path, cls) => {
    const d = document.createElement('div');
    d.className = cls;
    d.style.backgroundImage = cssUrl(path);
    strip.appendChild(d);
  };
  let kind = '';
  if (bg.startsWith('shot:') && bg.length > 5) {
    pic(bg.slice(5), 'shot');
    kind = 'pic';
  } else if (bg === 'pano' || bg.startsWith('pano:')) {
    const set = chosenSet();
    if (set) {
      if (S.animations === false) {
        pic(set.files[1 % set.files.length], 'still');
      } else {
        for (let copy = 0; copy < 2; copy++) {
          for (const f of set.files) {
            const img = document.createElement('img');
            img.alt = '';
            img.src = bridge.fileSrc(f);
            strip.appendChild(img);
          }
        }
        strip.className = 'pan';
      }
      kind = 'pic';
    }
  } else if (bg.startsWith('col:')) {
    const i = tableIdx(bg.slice(4), BG_COL.length);
    if (i >= 0) {
      const c = BG_COL[i][1];
      pano.style.background = `radial-gradient(circle at 0 0, ${mixWhite(c, 0.6, 0.08)}, transparent 60%), ${c}`;
      kind = 'fill';
    }
  } else if (bg.startsWith('grad:')) {
    const i = tableIdx(bg.slice(5), BG_GRAD.length);
    if (i >= 0) {
      pano.style.background = BG_GRAD[i][1];
      kind = 'fill';
    }
  }
  if (!kind) return;
  root.classList.add(kind === 'pic' ? 'bgPic' : 'bgFill');
  pano.classList.add(kind);
  /* Fade in on the next frame, so the transition runs from the cleared layer. */
  requestAnimationFrame(() => pano.classList.add('on'));
}
