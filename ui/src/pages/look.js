/* The game art's loader, instance icons and banners, and the home hero card's pixel landscape. */
import { ART, applyHeroBg, cssUrl, setArt } from '../frame/art.js';
import { bridge } from '../frame/bridge.js';
import { $, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { applyLook } from '../frame/look.js';
import { afterFirstFrame } from '../frame/ready.js';
import { S, TEST_API, cur } from '../frame/state.js';
import { toast } from '../frame/toasts.js';

/* Asks game_art once; a failure leaves the art empty. Then the background, the instances and home. */
export function loadArt() {
  return bridge.invoke('game_art', {}).then(v => setArt(v), () => {}).then(() => {
    applyLook();
    hooks.call('loadInstances');
    startHero();
  });
}
/* After the cache was cleaned or the game folder moved: the art's files changed. */
export function reloadArt() {
  setArt({});
  return loadArt().then(fetchChosenAgain);
}
/* A downloaded panorama that the background names and that is not on disk (deleted by hand, or left in
   the old game folder) is downloaded again, at start and after the art's files changed, so the background
   comes back. While that fails (offline), the player is told why home shows another picture or none. */
function fetchChosenAgain() {
  const bg = typeof S.background === 'string' ? S.background : '';
  const m = /^pano:dl:(.+)$/.exec(bg);
  if (!m || ART.panoramas.some(p => p.id === bg.slice(5))) return undefined;
  return bridge.invoke('panorama_fetch', { version: m[1] }).then(sets => {
    if (!Array.isArray(sets)) return;
    setArt(Object.assign({}, ART, { panoramas: sets }));
    applyLook();
  }, err => toast(`Фон: панорама Minecraft ${m[1]} недоступна`, errText(err), '!'));
}

export const LETTER_COLS = ['#2bf2a6', '#4f6dff', '#ffd23f', '#9b6bff', '#ff5d73', '#38c6ff', '#ff9a3d'];
const whole = v => {
  const n = Math.trunc(Number(v));
  return Number.isFinite(n) && n >= 0 ? n : 0;
};

/* An isometric cube of block i (front, top and side textures). */
export function cubeHtml(i) {
  const n = ART.blocks.length;
  if (!n) return '';
  const k = whole(i) % n;
  const front = ART.blocks[k];
  const top = ART.block_tops[k] || front;
  const side = ART.block_sides[k] || front;
  const grass = /grass_block/.test(top) ? ' grass' : '';
  const face = (cls, path) => `<i class="cf ${cls}" style="--tx:${esc(cssUrl(path))}"></i>`;
  return `<span class="cube"><span class="cubeIn">${face('top' + grass, top)}${face('left', side)}${face('right', front)}</span></span>`;
}

/* An instance's icon: its own picture, else a block cube, else the first letter of its name. */
export function iconHtml(inst) {
  const it = inst && typeof inst === 'object' ? inst : {};
  if (typeof it.image === 'string' && it.image) {
    return `<span class="iIco pic" style="background-image:${esc(cssUrl(it.image))}"></span>`;
  }
  if (ART.blocks.length) return `<span class="iIco blk">${cubeHtml(it.icon)}</span>`;
  const name = typeof it.name === 'string' ? it.name.trim() : '';
  const letter = name ? Array.from(name)[0].toUpperCase() : '?';
  return `<span class="iIco let" style="--lc:${LETTER_COLS[whole(it.icon) % 7]}">${esc(letter)}</span>`;
}

export const BAN_PALS = [
  ['#12c48b', '#0b4f6c'], ['#7b3fe4', '#24145f'], ['#ff7a45', '#b8326b'], ['#1fa2ff', '#12357a'],
  ['#f7b733', '#c0392b'], ['#ff5f8a', '#5b1a8f'], ['#8bd650', '#1e6b3a'], ['#74ebd5', '#3b5bdb'],
  ['#e8492b', '#3a0b0b'], ['#b388ff', '#1b1035'], ['#7f97a6', '#1c2733'], ['#e08a52', '#5a2f1b']
];
/* The banner's two colours: "pal:" n, "grad:" two hex colours, else picked from the id (or the name). */
export function banPal(inst) {
  const it = inst && typeof inst === 'object' ? inst : {};
  const b = typeof it.banner === 'string' ? it.banner : '';
  if (b.startsWith('pal:')) {
    const n = Math.trunc(Number(b.slice(4)));
    return BAN_PALS[(((Number.isFinite(n) ? n : 0) % 12) + 12) % 12];
  }
  const g = /^grad:(#[0-9a-fA-F]{6}),(#[0-9a-fA-F]{6})$/.exec(b);
  if (g) return [g[1], g[2]];
  const key = String(it.id || it.name || '');
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) >>> 0;
  return BAN_PALS[h % 12];
}
/* An instance's banner: its own picture ("img:" and a path), else a gradient of its two colours. */
export function banHtml(inst) {
  const b = inst && typeof inst.banner === 'string' ? inst.banner : '';
  if (b.startsWith('img:') && b.length > 4) {
    return `<div class="ban img" style="background-image:${esc(cssUrl(b.slice(4)))}"><i class="banVeil"></i></div>`;
  }
  const [a, c] = banPal(inst);
  return `<div class="ban" style="--ba:${a};--bb:${c}"><i class="banGrid"></i><i class="banVeil"></i></div>`;
}

/* ---------- The hero card's pixel landscape ---------- */

const NIGHT = {
  sky: ['#060818', '#14205a', '#3a4fb0'],
  hills: ['#0b1030', '#101845', '#16225c'],
  trees: '#050716',
  glow: '#2bf2a6',
  moon: '#fff3c2'
};
export function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    let n = Math.imul(s ^ (s >>> 15), 2246822507) ^ Math.imul(s ^ (s >>> 13), 3266489909);
    n ^= n >>> 16;
    s = n >>> 0;
    return s / 4294967296;
  };
}
/* One frame of the landscape at time t (ms) on a 2D context of W × H; same seed, same scene. */
export function drawLandscape(ctx, W, H, t, seed = 7, pal = NIGHT) {
  const r = rng(seed);
  const fl = Math.floor;
  const sky = ctx.createLinearGradient(0, 0, 0, H);
  sky.addColorStop(0, pal.sky[0]);
  sky.addColorStop(0.6, pal.sky[1]);
  sky.addColorStop(1, pal.sky[2]);
  ctx.globalAlpha = 1;
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#fff';
  for (let i = 0; i < 0.35 * W; i++) {
    ctx.globalAlpha = 0.2 + r() * 0.6 * (0.6 + 0.4 * Math.sin(t / 600 + i));
    const x = fl(r() * W);
    const y = fl(r() * 0.55 * H);
    ctx.fillRect(x, y, 1, 1);
  }
  const mx = fl(W * (0.65 + r() * 0.2));
  const my = fl(0.2 * H);
  ctx.globalAlpha = 0.1;
  ctx.fillRect(mx - 2, my - 2, 11, 11);
  ctx.globalAlpha = 1;
  ctx.fillStyle = pal.moon;
  ctx.fillRect(mx, my, 7, 7);
  pal.hills.forEach((col, l) => {
    const base = H * (0.5 + 0.13 * l);
    const a = H * (0.16 - 0.03 * l);
    const f = 0.02 + r() * 0.04;
    const p = r() * 9;
    ctx.fillStyle = col;
    for (let i = 0; i < W; i++) {
      const top = fl(base - Math.abs(Math.sin(i * f + p + t / (9000 + 4000 * l))) * a - Math.sin(2.7 * i * f + p) * 0.3 * a);
      ctx.fillRect(i, top, 1, H - top);
    }
  });
  ctx.fillStyle = pal.trees;
  for (let x = 0; x < W;) {
    const h = fl(6 + r() * 12);
    const foot = H - fl(r() * 5);
    for (let k = 0; k < h; k++) {
      const w = Math.max(1, fl((h - k) / 2));
      ctx.fillRect(x - w, foot - k, 2 * w + 1, 1);
    }
    x += 3 + fl(r() * 5);
  }
  ctx.fillStyle = pal.glow;
  for (let i = 0; i < 6; i++) {
    ctx.globalAlpha = 0.5 + 0.5 * Math.sin(t / 300 + 2 * i);
    ctx.fillRect(fl(r() * W), fl(H * (0.7 + r() * 0.25)), 1, 1);
  }
  ctx.globalAlpha = 1;
}

/* The hero card: the home page owns its place; until the home page draws one, it stands alone there. */
function heroCard() {
  let hero = $('#hero');
  if (hero) return hero;
  const home = $('#page-home');
  if (!home) return null;
  hero = document.createElement('div');
  hero.id = 'hero';
  hero.className = 'hero gl';
  hero.innerHTML = '<div id="heroBg"></div><canvas id="heroCv" width="240" height="100"></canvas>';
  home.prepend(hero);
  return hero;
}
let heroFrame = 0;
/* Starts the landscape loop: it runs only while home shows and the art has no panorama. */
export function startHero() {
  const hero = heroCard();
  if (!hero) return;
  applyHeroBg();
  if (heroFrame) return;
  const cv = $('#heroCv');
  const ctx = cv && cv.getContext('2d');
  if (!ctx) return;
  const tick = t => {
    if (cur !== 'home' || ART.panoramas.length) {
      heroFrame = 0;
      return;
    }
    drawLandscape(ctx, cv.width, cv.height, t);
    heroFrame = requestAnimationFrame(tick);
  };
  heroFrame = requestAnimationFrame(tick);
}
/* Home shown again: the loop starts again (startHero checks whether it runs). */
export const heroRunning = () => heroFrame !== 0;

/* At start the art and the settings arrive on their own; the missing panorama is looked for once both
   are in, and downloaded after the first page was painted, as the rest of the network work is. */
const startWait = new Set(['art', 'settings']);
const startPart = part => {
  if (startWait.delete(part) && !startWait.size) afterFirstFrame(fetchChosenAgain);
};
hooks.register('loadArt', () => loadArt().then(() => startPart('art')));
hooks.register('settingsLoaded', () => startPart('settings'));
hooks.register('startHero', startHero);
hooks.register('homeShown', startHero);
Object.assign(TEST_API, { iconHtml, cubeHtml, banHtml, banPal, heroRunning, art: ART });
