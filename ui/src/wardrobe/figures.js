/* The figure engine of the wardrobe: skin picture data and fingerprints, live 3D views with their own
   drawing loop, the animation poses, turning by hand, and the statue pictures of the closet cards.
   The 3D player figure comes from skinview3d (vendor/skinview3d.bundle.js, the global skinview3d); its
   bundle exports no three.js classes, so extra lights are made from the camera light's own class.
   Only the wardrobe draws figures, so the viewer's script is not one of the page's own: it is loaded
   when the wardrobe first opens (viewerScript), and the rest of the page never pays for it. */

let bridge = null;
export const setBridge = b => { bridge = b; };

const lsGet = key => {
  try { return window.localStorage.getItem(key); } catch (e) { return null; }
};
const lsSet = (key, value) => {
  try { window.localStorage.setItem(key, value); return true; } catch (e) { return false; }
};
const lsDel = key => {
  try { window.localStorage.removeItem(key); } catch (e) { /* ignored */ }
};

/* Loads the viewer's script once; resolves when the global skinview3d is there (or the script failed:
   the figures are then missing, as with a script that did not load with the page). */
let viewerJob = null;
export function viewerScript() {
  if (window.skinview3d) return Promise.resolve();
  if (!viewerJob) {
    viewerJob = new Promise(resolve => {
      const s = document.createElement('script');
      s.src = 'vendor/skinview3d.bundle.js';
      s.onload = s.onerror = () => resolve();
      document.body.appendChild(s);
    });
  }
  return viewerJob;
}

/* ---------- Picture data and fingerprints ---------- */

/* Path → PNG data URL from image_data. A path is asked once; failures are not kept. */
export const wdData = new Map();
const asking = new Map();
export function dataOf(path) {
  if (!path) return Promise.resolve(null);
  if (wdData.has(path)) return Promise.resolve(wdData.get(path));
  if (asking.has(path)) return asking.get(path);
  const job = Promise.resolve()
    .then(() => bridge.invoke('image_data', { path }))
    .then(d => {
      if (typeof d !== 'string' || !d.startsWith('data:')) return null;
      if (asking.get(path) === job) wdData.set(path, d);
      return d;
    }, () => null)
    .finally(() => {
      if (asking.get(path) === job) asking.delete(path);
    });
  asking.set(path, job);
  return job;
}
/* The file at path may have changed: ask again next time. */
export function dropData(path) {
  wdData.delete(path);
  asking.delete(path);
}

/* djb2 over the UTF-16 code units, as unsigned base 36, then the length in base 36. */
export function wdHash(s) {
  const text = String(s == null ? '' : s);
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36) + text.length.toString(36);
}

/* A data URL (or canvas) as a decoded picture. */
export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('bad picture'));
    img.src = src;
  });
}

/* ---------- Statue pictures of the cards ---------- */

export const TH_VER = 'dv-wd-thumbs-4';
const TH_OLD = ['dv-wd-thumbs', 'dv-wd-thumbs-3'];
const TH_MAX = 48;
const thMem = new Map();
let thOldGone = false;

function thStored() {
  if (!thOldGone) {
    thOldGone = true;
    TH_OLD.forEach(lsDel);
  }
  try {
    const v = JSON.parse(lsGet(TH_VER) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (e) {
    return {};
  }
}
export function thStore(key, url) {
  thMem.set(key, url);
  const all = thStored();
  delete all[key];
  all[key] = url;
  const keys = Object.keys(all);
  for (let i = 0; i < keys.length - TH_MAX; i++) delete all[keys[i]];
  lsSet(TH_VER, JSON.stringify(all));
}

let statue = null;
let queue = Promise.resolve();

function statueView() {
  if (statue) return statue;
  const canvas = document.createElement('canvas');
  const sv = new window.skinview3d.SkinViewer({
    canvas, width: 300, height: 360, pixelRatio: 1, preserveDrawingBuffer: true, enableControls: false,
    renderPaused: true, fov: 26
  });
  sv.renderPaused = true;
  sv.renderer.outputColorSpace = 'srgb-linear';
  sv.globalLight.intensity = 2.5;
  sv.cameraLight.intensity = 0.8;
  statue = sv;
  return sv;
}

async function renderStatue(data, model) {
  const img = await loadImage(data);
  const sv = statueView();
  sv.loadSkin(img, { model: model === 'slim' ? 'slim' : 'default' });
  sv.loadCape(null);
  const s = sv.playerObject.skin;
  for (const part of [s.head, s.body, s.leftArm, s.rightArm, s.leftLeg, s.rightLeg]) part.rotation.set(0, 0, 0);
  s.leftArm.rotation.z = 0.1;
  s.rightArm.rotation.z = -0.1;
  s.head.rotation.y = -0.18;
  s.head.rotation.x = 0.04;
  s.leftLeg.rotation.x = 0.06;
  s.rightLeg.rotation.x = -0.06;
  sv.playerObject.position.y = 0;
  sv.playerWrapper.rotation.y = 0.5;
  sv.camera.position.set(0, 5, 88);
  sv.camera.lookAt(0, -1.5, 0);
  sv.renderer.render(sv.scene, sv.camera);
  return sv.canvas.toDataURL('image/webp', 0.9);
}

/* The statue picture of a skin path in a model: a data URL, or null. */
export async function thumb(path, model) {
  const data = await dataOf(path);
  if (!data) return null;
  const key = wdHash(data) + (model === 'slim' ? 's' : 'c');
  if (thMem.has(key)) return thMem.get(key);
  const kept = thStored()[key];
  if (typeof kept === 'string' && kept.startsWith('data:')) {
    thMem.set(key, kept);
    return kept;
  }
  const job = queue.then(async () => {
    if (thMem.has(key)) return thMem.get(key);
    const url = await renderStatue(data, model);
    thStore(key, url);
    return url;
  });
  queue = job.catch(() => null);
  return job.catch(() => null);
}

/* ---------- Poses ---------- */

const PARTS = ['head', 'body', 'leftArm', 'rightArm', 'leftLeg', 'rightLeg'];
function base() {
  return {
    head: [0, 0, 0], body: [0, 0, 0], leftArm: [0, 0, 0.06], rightArm: [0, 0, -0.06],
    leftLeg: [0, 0, 0], rightLeg: [0, 0, 0], cape: 0.12, height: 0
  };
}
function lookAround(p, t) {
  const g = Math.tanh(2.2 * Math.sin(0.23 * t)) * 0.55;
  p.head[1] = g + 0.12 * Math.sin(0.91 * t + 1);
  p.head[0] = 0.07 * Math.sin(0.53 * t) - 0.02;
  p.body[1] = 0.18 * g;
}
export const POSES = {
  idle(t) {
    const p = base();
    const b = Math.sin(1.6 * t);
    lookAround(p, t);
    p.leftArm[2] = 0.06 + 0.025 * b;
    p.rightArm[2] = -0.06 - 0.025 * b;
    p.cape = 0.12 + 0.03 * b;
    return p;
  },
  wave(t) {
    const p = POSES.idle(t);
    p.head[1] *= 0.3;
    p.head[2] = 0.08;
    p.rightArm[0] = -2.85;
    p.rightArm[2] = -0.25 + 0.35 * Math.sin(9 * t);
    return p;
  },
  run(t) {
    const p = base();
    const s = 10 * t;
    const w = Math.sin(s);
    p.leftLeg[0] = 1.1 * w;
    p.rightLeg[0] = -1.1 * w;
    p.leftArm[0] = -1.2 * w;
    p.rightArm[0] = 1.2 * w;
    p.leftArm[2] = 0.14;
    p.rightArm[2] = -0.14;
    p.body[0] = 0.1;
    p.head[0] = -0.08;
    p.head[1] = 0.06 * Math.sin(s / 2);
    p.height = Math.abs(Math.cos(s));
    p.cape = 0.85 + 0.12 * w;
    return p;
  },
  sit(t) {
    const p = base();
    lookAround(p, t);
    p.leftLeg[0] = -1.45;
    p.rightLeg[0] = -1.45;
    p.leftLeg[1] = -0.1;
    p.rightLeg[1] = 0.1;
    p.leftArm[0] = -0.55;
    p.rightArm[0] = -0.55;
    p.leftArm[2] = 0.02;
    p.rightArm[2] = -0.02;
    p.height = -6.5;
    p.cape = 0.02;
    return p;
  },
  dance(t) {
    const p = base();
    const s = 4.4 * t;
    const w = Math.sin(s);
    p.leftArm[0] = -2.6 + 0.5 * Math.sin(2 * s);
    p.rightArm[0] = -2.6 - 0.5 * Math.sin(2 * s);
    p.leftArm[2] = 0.35 * w;
    p.rightArm[2] = 0.35 * w;
    p.body[2] = 0.08 * w;
    p.head[2] = -0.12 * w;
    p.head[1] = 0.25 * Math.sin(s / 2);
    p.leftLeg[2] = 0.1 * Math.max(0, w);
    p.rightLeg[2] = -0.1 * Math.max(0, -w);
    p.height = 0.9 * Math.abs(Math.sin(s));
    p.cape = 0.3 + 0.1 * Math.abs(w);
    return p;
  }
};

function ease(sv, pose, dt) {
  const k = 1 - Math.exp(-9 * dt);
  const skin = sv.playerObject.skin;
  for (const name of PARTS) {
    const r = skin[name].rotation;
    const to = pose[name];
    r.x += (to[0] - r.x) * k;
    r.y += (to[1] - r.y) * k;
    r.z += (to[2] - r.z) * k;
  }
  const cape = sv.playerObject.cape.rotation;
  cape.x += (pose.cape - cape.x) * k;
  const pos = sv.playerObject.position;
  pos.y += (pose.height - pos.y) * k;
}

/* ---------- Turning ---------- */

const FRONT = -0.3;
const BACK = Math.PI + 0.3;

export const wdRot = () => ({ v: 0, drag: false, lastX: 0, lastT: 0, idle: 0, face: false, back: false });

/* Swing to face the player (front) or to show the back. */
export function faceTo(rot, back) {
  rot.face = true;
  rot.back = !!back;
}

export function wdTurn(rot, wrapper, dt) {
  if (rot.drag) {
    rot.idle = 0;
    return;
  }
  rot.idle += dt;
  const a = wrapper.rotation.y;
  if (rot.face) {
    const aim = rot.back ? BACK : FRONT;
    const target = aim + Math.round((a - aim) / (2 * Math.PI)) * 2 * Math.PI;
    wrapper.rotation.y = a + (target - a) * (1 - Math.exp(-5 * dt));
    rot.v = 0;
    if (Math.abs(target - wrapper.rotation.y) < 0.01) {
      rot.face = false;
      rot.idle = 0;
    }
    return;
  }
  rot.v *= Math.exp(-3.2 * dt);
  const table = rot.idle > 4 ? 0.28 * Math.min(1, (rot.idle - 4) / 2) : 0;
  wrapper.rotation.y = a + (rot.v + table) * dt;
}

function bindDrag(canvas, rot, wrapper) {
  const now = () => performance.now();
  canvas.addEventListener('pointerdown', e => {
    if (e.button !== undefined && e.button !== 0) return;
    rot.drag = true;
    rot.face = false;
    rot.v = 0;
    rot.lastX = e.clientX;
    rot.lastT = now();
    try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    canvas.classList.add('grabbing');
  });
  canvas.addEventListener('pointermove', e => {
    if (!rot.drag) return;
    const t = now();
    const turn = (e.clientX - rot.lastX) * 0.012;
    wrapper.rotation.y += turn;
    const step = Math.max(8, t - rot.lastT) / 1000;
    rot.v = (rot.v + turn / step) / 2;
    rot.lastX = e.clientX;
    rot.lastT = t;
  });
  const end = e => {
    if (!rot.drag) return;
    rot.drag = false;
    if (now() - rot.lastT > 80) rot.v = 0;
    rot.v = Math.max(-9, Math.min(9, rot.v));
    rot.idle = 0;
    try { canvas.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
    canvas.classList.remove('grabbing');
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('dblclick', () => faceTo(rot, !rot.back));
}

/* ---------- Live views ---------- */

export function accentHex() {
  let v = '';
  try { v = getComputedStyle(document.documentElement).getPropertyValue('--acc').trim(); } catch (e) { v = ''; }
  let m = /^#([0-9a-f]{6})$/i.exec(v);
  if (m) return '#' + m[1].toLowerCase();
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(v);
  if (m) return ('#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toLowerCase();
  m = /^rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/i.exec(v);
  if (m) return '#' + [m[1], m[2], m[3]].map(x => Math.min(255, +x).toString(16).padStart(2, '0')).join('');
  return '#2bf2a6';
}

const lite = () => document.documentElement.classList.contains('lite');

/* A live view on canvas inside box. opts.pose() names the pose to play; opts.onFrame(dt) runs first in
   every drawn frame. The view draws at most 30 frames a second (20 in light mode) and nothing while
   paused. */
export function wdViewer(canvas, box, opts = {}) {
  const w = box && box.clientWidth ? box.clientWidth : 400;
  const h = box && box.clientHeight ? box.clientHeight : 460;
  const sv = new window.skinview3d.SkinViewer({
    canvas, width: w, height: h, pixelRatio: Math.min(window.devicePixelRatio || 1, 1.25),
    preserveDrawingBuffer: true, enableControls: false, renderPaused: true, fov: 34, model: 'default'
  });
  sv.renderPaused = true;
  sv.renderer.outputColorSpace = 'srgb-linear';
  sv.globalLight.intensity = 2.1;
  sv.cameraLight.intensity = 0.9;
  const Light = sv.cameraLight.constructor;
  let accent = accentHex();
  const rims = [[1.25, -46, 14, -18], [0.9, 46, -4, -22]].map(([full, x, y, z]) => {
    const l = new Light(accent, 0, 0, 0);
    l.position.set(x, y, z);
    sv.scene.add(l);
    return { l, full };
  });
  const place = () => {
    sv.camera.position.set(0, 7, 78);
    sv.camera.lookAt(0, 0, 0);
  };
  place();
  sv.playerWrapper.rotation.y = -0.3;
  const rot = wdRot();
  bindDrag(canvas, rot, sv.playerWrapper);

  const view = {
    sv, canvas, rot, paused: false, frames: 0, stamps: [], t: 0, putSeq: 0,
    pose: opts.pose || (() => 'idle'),
    onFrame: opts.onFrame || null,
    setAccent(hex) {
      if (hex === accent) return;
      accent = hex;
      rims.forEach(r => r.l.color.set(hex));
    },
    /* Moves the view into another box (the editor's preview is reused by every editor window). */
    attach(newBox) {
      if (ro) ro.disconnect();
      box = newBox;
      if (box) {
        box.appendChild(canvas);
        if (ro) ro.observe(box);
        resize();
      }
    },
    stop() {
      stopped = true;
      cancelAnimationFrame(raf);
      if (ro) ro.disconnect();
      sv.dispose();
    }
  };
  let stopped = false;
  let last = null;
  let raf = 0;
  const resize = () => {
    if (!box || !box.clientWidth || !box.clientHeight) return;
    if (box.clientWidth === sv.width && box.clientHeight === sv.height) return;
    sv.setSize(box.clientWidth, box.clientHeight);
    place();
  };
  const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
  if (ro && box) ro.observe(box);

  const loop = () => {
    if (stopped) return;
    raf = requestAnimationFrame(loop);
    if (view.paused) {
      last = null;
      return;
    }
    const now = performance.now();
    const gap = 1000 / (lite() ? 20 : 30) - 3;
    if (last !== null && now - last < gap) return;
    const dt = last === null ? 1 / 30 : Math.min(0.1, (now - last) / 1000);
    last = now;
    view.t += dt;
    if (view.onFrame) view.onFrame(dt);
    const pose = POSES[view.pose()] || POSES.idle;
    ease(sv, pose(view.t), dt);
    wdTurn(rot, sv.playerWrapper, dt);
    const k = 1 - Math.exp(-3.5 * dt);
    rims.forEach(r => { r.l.intensity += (r.full - r.l.intensity) * k; });
    sv.renderer.render(sv.scene, sv.camera);
    view.frames++;
    view.stamps.push(now);
    if (view.stamps.length > 240) view.stamps.splice(0, view.stamps.length - 240);
  };
  raf = requestAnimationFrame(loop);
  return view;
}

/* Puts a skin on a view: skin.data, else the picture of skin.path; capePath optional. Answers whether
   the skin could be loaded; a later put on the same view wins over an earlier one still loading. */
export async function wdPut(view, skin, model, capePath) {
  const seq = ++view.putSeq;
  const src = skin && (skin.canvas || skin.data) ? skin.canvas || skin.data : await dataOf(skin && skin.path);
  if (!src) return false;
  const capeData = capePath ? await dataOf(capePath) : null;
  let img;
  let capeImg = null;
  try {
    img = typeof src === 'string' ? await loadImage(src) : src;
    if (capeData) capeImg = await loadImage(capeData).catch(() => null);
  } catch (e) {
    return false;
  }
  if (seq !== view.putSeq) return false;
  try {
    view.sv.loadSkin(img, { model: model === 'slim' ? 'slim' : 'default' });
  } catch (e) {
    /* Not a skin picture (a wrong size): the view stays as it was. */
    return false;
  }
  try {
    view.sv.loadCape(capeImg);
  } catch (e) {
    view.sv.loadCape(null);
  }
  return true;
}
