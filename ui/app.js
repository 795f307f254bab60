/* Dalvo Launcher: the page frame (bridge, rail, top bar, notifications, dialogs, start-up). */
'use strict';

/* ---------- Host bridge ----------
   The shell injects window.__DALVO__ before our scripts run. Opened in a plain browser there is no
   shell: commands fail with one fixed text, window buttons do nothing, pictures keep their paths. */
const NO_SHELL = 'Лаунчер відкрито без оболонки';
const bridge = (() => {
  const h = window.__DALVO__;
  const text = e => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  if (h && typeof h.invoke === 'function') {
    return {
      shell: true,
      invoke: (cmd, args) => {
        try {
          return Promise.resolve(h.invoke(cmd, args || {})).catch(e => Promise.reject(text(e)));
        } catch (e) {
          return Promise.reject(text(e));
        }
      },
      window: h.window || null,
      open: url => {
        try { return Promise.resolve(h.invoke('open_url', { url })); } catch (e) { return Promise.reject(text(e)); }
      },
      listen: (event, handler) => {
        try { if (typeof h.listen === 'function') h.listen(event, handler); } catch (e) { /* no events then */ }
      },
      fileSrc: path => {
        try { return typeof h.convertFileSrc === 'function' ? h.convertFileSrc(path) : path; } catch (e) { return path; }
      },
      version: () => {
        try { return Promise.resolve(h.app.getVersion()); } catch (e) { return Promise.reject(text(e)); }
      }
    };
  }
  return {
    shell: false,
    invoke: () => Promise.reject(NO_SHELL),
    window: null,
    open: url => {
      window.open(url, '_blank', 'noopener');
      return Promise.resolve(null);
    },
    listen: () => {},
    fileSrc: path => path,
    version: () => Promise.reject(NO_SHELL)
  };
})();

/* Minimise and maximise need nothing of the page state. */
for (const [id, op] of [['wMin', 'minimize'], ['wMax', 'toggleMaximize']]) {
  const b = document.getElementById(id);
  if (b) {
    b.addEventListener('click', () => {
      const w = bridge.window;
      if (w && typeof w[op] === 'function') Promise.resolve(w[op]()).catch(() => {});
    });
  }
}

/* The browser's own context menu (back, reload, inspect) opens only in text fields. */
document.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : null;
  const field = t && t.closest('textarea, input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=button])');
  if (!field) e.preventDefault();
});

/* Links to the web go to the system browser through the shell. */
const takeLink = e => {
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a) return;
  const href = a.getAttribute('href') || '';
  if (!/^http/i.test(href)) return;
  e.preventDefault();
  bridge.open(href).catch(() => {});
};
document.addEventListener('click', takeLink);
document.addEventListener('auxclick', takeLink);

(() => {
  /* ---------- Helpers every page uses ---------- */
  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const esc = s => String(s == null ? '' : s).replace(/[&<>"']/g, c => ESC[c]);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const errText = e => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

  const IC = {
    home: '<path d="M3 10.5 12 3l9 7.5"/><path d="M5 9.5V21h14V9.5"/><path d="M10 21v-6h4v6"/>',
    instances: '<path d="M12 3 3 7.5l9 4.5 9-4.5z"/><path d="m3 12 9 4.5 9-4.5"/><path d="m3 16.5 9 4.5 9-4.5"/>',
    catalog: '<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/><rect x="3" y="14" width="7" height="7" rx="1.5"/><path d="M17.5 14v7M14 17.5h7"/>',
    servers: '<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01"/>',
    friends: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7"/><path d="M18 14.5a6.5 6.5 0 0 1 3.5 5.5"/>',
    wardrobe: '<path d="M8.5 3 3 6l2 5 2.5-1.2V21h9V9.8L19 11l2-5-5.5-3a3.5 3.5 0 0 1-7 0z"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
    idea: '<path d="M9 18h6M10 21h4"/><path d="M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2V16h5v-.1c0-.8.4-1.5 1-2A6 6 0 0 0 12 3z"/>',
    bug: '<rect x="7" y="8" width="10" height="12" rx="5"/><path d="M9 8V7a3 3 0 0 1 6 0v1M3 13h4M17 13h4M4 7l3 2M20 7l-3 2M4 19l3-2M20 19l-3-2M12 12v8"/>',
    site: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
    profile: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
    logout: '<path d="M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3"/><path d="M10 17l-5-5 5-5M5 12h11"/>',
    swap: '<path d="M7 4 3 8l4 4M3 8h14M17 20l4-4-4-4M21 16H7"/>',
    search: '<circle cx="11" cy="11" r="7"/><path d="m20 20-3.5-3.5"/>',
    panel: '<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M9 4v16"/>',
    wmin: '<path d="M6 12h12"/>',
    wmax: '<rect x="6" y="6" width="12" height="12" rx="2"/>',
    wclose: '<path d="M7 7l10 10M17 7 7 17"/>',
    check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
    alert: '<path d="M12 7.5v5.5M12 16.5h.01"/><circle cx="12" cy="12" r="9"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5h.01"/>',
    up: '<path d="M12 19V5M6 11l6-6 6 6"/>',
    down: '<path d="M12 5v14M6 13l6 6 6-6"/>',
    star: '<path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z"/>',
    play: '<path d="M7 4.5v15L19.5 12z"/>',
    stop: '<rect x="6" y="6" width="12" height="12" rx="2"/>'
  };
  const ico = (name, size = 22) =>
    `<svg class="ico" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${IC[name] || ''}</svg>`;

  /* Local storage holds view state only; a failing storage means defaults. */
  const lsGet = key => {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  };
  const lsSet = (key, value) => {
    try { window.localStorage.setItem(key, value); } catch (e) { /* ignored */ }
  };

  /* ---------- Shared state ---------- */
  let S = {};
  let SYS = { total_ram_gb: 8, recommended_ram_gb: 4, cpu_threads: 4 };
  let cur = 'home';
  const seenPages = new Set();

  const PAGES = {
    home: 'Головна',
    instances: 'Збірки',
    catalog: 'Каталог',
    servers: 'Сервери',
    wardrobe: 'Гардероб',
    friends: 'Друзі',
    profile: 'Мій профіль',
    settings: 'Налаштування'
  };
  /* Pages that exist but are not offered yet: reachable only through the address fragment. */
  const HELD = new Set(['friends']);

  const later = (fn, ...args) => {
    try { return fn(...args); } catch (e) { console.error(e); return undefined; }
  };

  /* ---------- Notifications ---------- */
  const KINDS = {
    '✓': ['done', 'check', 3200],
    '!': ['error', 'alert', 5000],
    'i': ['info', 'info', 3200],
    '●': ['info', 'info', 3200],
    '…': ['info', 'info', 3200],
    '⬆': ['update', 'up', 3200],
    '⇣': ['download', 'down', 3200],
    '★': ['star', 'star', 3200],
    '▶': ['play', 'play', 3200],
    '■': ['stop', 'stop', 3200]
  };
  const MAX_TOASTS = 4;

  /* Title and subtitle often carry outside text (names, error texts): they always go in as text. */
  function toast(title, sub = '', kind = '✓') {
    const [cls, icon, dur] = KINDS[kind] || KINDS.i;
    const stack = $('#toasts');
    const card = document.createElement('div');
    card.className = 'toast k-' + cls;
    card.setAttribute('role', cls === 'error' ? 'alert' : 'status');
    card.style.setProperty('--dur', dur + 'ms');
    card.innerHTML = `<div class="tIco">${ico(icon, 18)}</div><div class="tTxt"><b class="tTitle"></b><div class="tSub"></div></div>` +
      '<button type="button" class="tX" aria-label="Закрити" title="Закрити">✕</button><i class="tLife"></i>';
    $('.tTitle', card).textContent = title == null ? '' : String(title);
    const subText = sub == null ? '' : String(sub);
    if (subText) $('.tSub', card).textContent = subText;
    else $('.tSub', card).remove();
    stack.appendChild(card);
    while (stack.children.length > MAX_TOASTS) stack.firstElementChild.remove();

    let left = dur;
    let started = Date.now();
    let timer = setTimeout(close, left);
    let closed = false;
    function close() {
      if (closed) return;
      closed = true;
      clearTimeout(timer);
      card.style.height = card.offsetHeight + 'px';
      card.classList.add('out');
      setTimeout(() => card.remove(), 450);
    }
    card.addEventListener('mouseenter', () => {
      if (closed) return;
      clearTimeout(timer);
      left = Math.max(800, left - (Date.now() - started));
      card.classList.add('hold');
    });
    card.addEventListener('mouseleave', () => {
      if (closed) return;
      clearTimeout(timer);
      started = Date.now();
      timer = setTimeout(close, left);
      card.classList.remove('hold');
    });
    $('.tX', card).addEventListener('click', close);
    return card;
  }

  /* ---------- Dialog frame ----------
     Dialog markup is built by the page itself; any outside text in it must pass through esc. */
  function modal(content) {
    const box = $('#modal');
    if (typeof content === 'string') box.innerHTML = content;
    else if (content instanceof Node) box.replaceChildren(content);
    else box.replaceChildren();
    $('#veil').classList.add('on');
    const first = $('[autofocus]', box);
    if (first) setTimeout(() => first.focus(), 30);
    return box;
  }
  function closeModal() {
    $('#veil').classList.remove('on');
  }
  const modalOpen = () => $('#veil').classList.contains('on');
  /* The open dialog's error line: the text goes in unchanged, as text. */
  function modalErr(text) {
    const box = $('#modal');
    let line = $('.mErr', box);
    if (!line) {
      line = document.createElement('div');
      line.className = 'mErr';
      box.appendChild(line);
    }
    const t = text == null ? '' : errText(text);
    line.textContent = t;
    line.hidden = !t;
    return line;
  }

  /* ---------- Settings copy and its writer ---------- */
  let batch = {};
  let batchTimer = 0;
  function setS(key, value) {
    S[key] = value;
    batch[key] = value;
    if (key === 'rail_wide' || key === 'rail_w') applyRail();
    if ((key === 'discord' || key === 'discord_inst') && typeof sendPresence === 'function') setTimeout(() => later(sendPresence), 0);
    clearTimeout(batchTimer);
    batchTimer = setTimeout(flushSettings, 250);
    applyLook();
  }
  function flushSettings() {
    const changes = batch;
    batch = {};
    bridge.invoke('settings_set', { changes }).then(reply => {
      if (reply && typeof reply === 'object' && !Array.isArray(reply)) {
        S = Object.assign(reply, batch);
        applyLook();
      }
      if (typeof flashSaved === 'function') later(flashSaved);
    }, e => toast('Не вдалося зберегти', errText(e), '!'));
  }

  /* ---------- Look ---------- */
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
      if (typeof sendPresence === 'function') later(sendPresence);
    }
  }
  function applyLook() {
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

  /* ---------- Side rail ---------- */
  const RAIL_NARROW = 78;
  const railWidth = () => (typeof S.rail_w === 'number' && Number.isFinite(S.rail_w) ? clamp(Math.round(S.rail_w), 170, 280) : 224);
  function setRailLook(wide, width) {
    document.documentElement.style.setProperty('--railw', width + 'px');
    $('#rail').classList.toggle('wide', wide);
    $('#app').classList.toggle('railWide', wide);
  }
  function applyRail() {
    const wide = S.rail_wide === true;
    setRailLook(wide, wide ? railWidth() : RAIL_NARROW);
    const b = $('#railW');
    b.title = wide ? 'Згорнути' : 'Показати назви';
  }
  function bindRail() {
    $('#railW').addEventListener('click', () => setS('rail_wide', S.rail_wide !== true));
    $('#rbFriends').addEventListener('click', () => toast('Скоро', 'Друзі з’являться в наступних версіях', '★'));
    $('#rbFeedback').addEventListener('click', () => {
      if (typeof openFeedback === 'function') later(openFeedback);
    });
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

  /* ---------- Segmented controls ---------- */
  function placeKnob(seg) {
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
  function placeKnobs() {
    $$('.seg').forEach(seg => {
      if (seg.offsetParent !== null) placeKnob(seg);
    });
  }
  function pickSeg(btn) {
    const seg = btn.closest('.seg');
    $$('button', seg).forEach(b => b.classList.toggle('on', b === btn));
    placeKnob(seg);
    if (typeof onSegPick === 'function') later(onSegPick, seg, btn);
  }

  /* ---------- Page switching ---------- */
  function go(id, sub) {
    if (!Object.prototype.hasOwnProperty.call(PAGES, id)) return;
    cur = id;
    $('#srch').hidden = id === 'catalog';
    $$('#rail [data-go]').forEach(b => b.classList.toggle('on', b.dataset.go === id));
    $$('#stage > .page').forEach(s => s.classList.toggle('on', s.dataset.page === id));
    $('#ttl').textContent = PAGES[id] + (sub ? ' · ' + sub : '');
    const first = !seenPages.has(id);
    seenPages.add(id);
    if (id === 'instances' && !sub && typeof closeInstance === 'function') later(closeInstance);
    if (id === 'catalog' && first && typeof renderCatalog === 'function') later(renderCatalog);
    if (id === 'settings' && typeof renderSettings === 'function') later(renderSettings);
    if (id === 'wardrobe' && window.DalvoWardrobe && typeof window.DalvoWardrobe.open === 'function') {
      later(() => window.DalvoWardrobe.open({ $, $$, toast, esc, ico, bridge, knob: placeKnob, page: () => cur }));
    }
    if (id === 'friends' && typeof renderFriends === 'function') later(renderFriends);
    if (id === 'profile' && typeof renderProfile === 'function') later(renderProfile);
    if (typeof sendPresence === 'function') later(sendPresence);
    requestAnimationFrame(placeKnobs);
    lsSet('dv-page', id);
  }
  function searchCatalog() {
    go('catalog');
    setTimeout(() => {
      const q = $('#catQ');
      if (q) q.focus();
    }, 300);
  }

  /* ---------- Whole-page controls ---------- */
  function bindPage() {
    document.addEventListener('click', e => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      const target = t.closest('[data-go]');
      if (target) {
        const v = target.getAttribute('data-go') || '';
        if (v.startsWith('settings:')) {
          if (typeof pickSettingsPage === 'function') later(pickSettingsPage, v.slice(9));
          go('settings');
        } else {
          go(v);
        }
      }
      const segBtn = t.closest('.seg > button');
      if (segBtn) pickSeg(segBtn);
      const sw = t.closest('.tg');
      if (sw) sw.classList.toggle('on');
      const chip = t.closest('.fchip');
      if (chip) chip.classList.toggle('on');
      const note = t.closest('[data-toast]');
      if (note) {
        const raw = note.getAttribute('data-toast') || '';
        const cut = raw.indexOf('|');
        if (cut < 0) toast(raw);
        else toast(raw.slice(0, cut), raw.slice(cut + 1));
      }
    });

    /* Ripple from the pointer on every button. */
    document.addEventListener('pointerdown', e => {
      const b = e.target instanceof Element ? e.target.closest('.btn') : null;
      if (!b) return;
      const r = b.getBoundingClientRect();
      const d = Math.max(r.width, r.height);
      const dot = document.createElement('span');
      dot.className = 'ripple';
      dot.style.width = dot.style.height = d + 'px';
      dot.style.left = e.clientX - r.left - d / 2 + 'px';
      dot.style.top = e.clientY - r.top - d / 2 + 'px';
      b.appendChild(dot);
      setTimeout(() => dot.remove(), 650);
    });

    /* Dialog closing: Escape, a click that both starts and ends on the veil, or any closer inside. */
    const veil = $('#veil');
    let downOnVeil = false;
    let upOnVeil = false;
    veil.addEventListener('mousedown', e => {
      downOnVeil = e.target === veil;
    });
    veil.addEventListener('mouseup', e => {
      upOnVeil = e.target === veil;
    });
    veil.addEventListener('click', e => {
      if (e.target === veil) {
        if (downOnVeil && upOnVeil) closeModal();
      } else if (e.target instanceof Element && e.target.closest('[data-x]')) {
        closeModal();
      }
      downOnVeil = upOnVeil = false;
    });

    document.addEventListener('keydown', e => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'k' || e.key === 'K' || e.code === 'KeyK')) {
        e.preventDefault();
        searchCatalog();
        return;
      }
      if (e.key === 'Escape') {
        if (modalOpen()) closeModal();
        if (typeof closeMenus === 'function') later(closeMenus);
      }
    });

    window.addEventListener('resize', placeKnobs);

    $('#srch').addEventListener('click', searchCatalog);
    $('#acct').addEventListener('click', () => {
      if (typeof toggleAccountMenu === 'function') later(toggleAccountMenu);
    });
    $('#wClose').addEventListener('click', () => {
      const w = bridge.window;
      if (!w) return;
      if (S.close_button === 'tray') {
        Promise.resolve(w.hide()).catch(() => {});
        return;
      }
      bridge.invoke('app_exit', {}).catch(() => Promise.resolve(w.close()).catch(() => {}));
    });
  }

  /* ---------- Splash ---------- */
  function splash(skip) {
    const boot = $('#boot');
    if (skip) {
      boot.classList.add('off');
      return;
    }
    requestAnimationFrame(() => $('#bootBar').classList.add('run'));
    setTimeout(() => boot.classList.add('out'), 700);
  }

  /* ---------- Start-up ---------- */
  function loadCore() {
    const settings = bridge.invoke('settings_get', {}).then(
      v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {}),
      () => ({})
    ).then(v => {
      S = Object.assign(v, batch);
      return S;
    });
    const sys = bridge.invoke('system_info', {}).then(v => {
      if (v && typeof v === 'object') SYS = Object.assign({}, SYS, v);
    }, () => {});
    const ver = bridge.version().then(v => {
      window.__DV_VER = String(v);
    }, () => {});

    Promise.all([settings, sys, ver]).then(() => {
      if (typeof mergeServers === 'function') later(mergeServers);
      if (typeof pollHomeServer === 'function') later(pollHomeServer);
      applyLook();
      if (typeof drawServers === 'function') later(drawServers);
      if (typeof pingServers === 'function') later(pingServers);
      if (typeof sendPresence === 'function') later(sendPresence);
    });
    /* Meanwhile, without waiting for the settings. */
    if (typeof loadInstances === 'function') later(loadInstances);
    if (typeof loadArt === 'function') later(loadArt);
    if (typeof drawServers === 'function') later(drawServers);
    if (typeof startHero === 'function') later(startHero);

    settings.then(() => {
      if (typeof statsPing === 'function') later(statsPing, 'start');
      if (typeof checkUpdate === 'function') {
        later(checkUpdate, true);
        setInterval(() => later(checkUpdate, true), 6 * 3600 * 1000);
      }
    });
  }

  function start() {
    $$('[data-ico]').forEach(el => {
      el.innerHTML = ico(el.dataset.ico, Number(el.dataset.size) || 20);
    });
    bindRail();
    bindPage();
    applyRail();
    loadCore();

    let frag = '';
    try { frag = decodeURIComponent(location.hash.slice(1)); } catch (e) { frag = ''; }
    const known = id => Object.prototype.hasOwnProperty.call(PAGES, id);
    let first = 'home';
    const saved = lsGet('dv-page');
    if (saved && known(saved) && !HELD.has(saved)) first = saved;
    if (known(frag)) first = frag;
    go(first);
    splash(frag === 'app' || known(frag));
  }

  /* Test seam: only the fake host of the page tests offers this hook; the real shell never does. */
  const seam = window.__DALVO__ && window.__DALVO__.__testHooks;
  if (typeof seam === 'function') {
    seam({ toast, modal, closeModal, modalErr, go, esc, ico, setS, settings: () => S, system: () => SYS, page: () => cur });
  }

  start();
})();
