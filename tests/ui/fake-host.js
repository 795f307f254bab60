/* A stand-in for the shell's page-side host object (window.__DALVO__), loaded into the page before its
   own scripts. It records every command and window call and answers from a script the test sets.

   Set-up (optional, before this script runs): window.__FAKE_HOST_CONFIG__ = {
     settings: {...}          overrides of the default settings object,
     results: { cmd: R }      answers per command, R one of
                                {value: X}            resolve with X
                                {error: "text"}       reject with the text
                                {pending: true}       never settle
                                {delay: ms, value|error}
                                {hold: true}          wait until the test settles it (__fake.release)
                                {fn: args => X}       X or a promise of X (set from the page: __fake.set)
     noTestHooks: true        do not offer the page's test seam
     endpoints: {name: url}   the host's overrides of outside services' addresses (frame/endpoints.js)
     images: { path: dataUrl } the pictures image_data answers per path (others: "Невідомий файл"),
                              unless results.image_data is set
   }
   In the page: window.__fake.calls, .windowCalls, .set(cmd, R), .emit(event, payload), .hooks,
   .held (the calls kept by {hold: true}, oldest first: {command, args}) and .release(i, R) (settles the
   i-th of them with {value} or {error}), .images (the image_data pictures, changeable), .wd (the wardrobe
   page's probe) and
   .handle(cmd, fn): answer cmd by fn(args), which returns an R as above (it wins over set and the
   built-in answers; a throw rejects with the thrown text). */
(() => {
  const cfg = window.__FAKE_HOST_CONFIG__ || {};
  const DEFAULT_SETTINGS = {
    language: 'uk', theme: 'minecraft', accent: 0, background: 'pano', animations: true, lite: false,
    ui_scale: 100, autostart: 'off', auto_update: false, close_button: 'close', while_playing: 'nothing',
    after_game: 'show', confirm_stop: true, ram_gb: 0, java_mode: 'auto', java_path: '', jvm_args: '',
    dgpu: false, fullscreen: false, width: 1280, height: 720, console_on_launch: false,
    console_on_crash: true, console_on_exit: false, console_font: 12, console_wrap: false, dl_auto: true,
    dl_auto_level: 12, dl_parallel: 16, dl_retries: 3, dl_timeout: 20, servers: [], rail_wide: false,
    rail_w: 224, home_server: '', stats: true, discord: true, discord_inst: true,
    install_id: '00000000-0000-4000-8000-000000000000', first_run: 1700000000
  };
  const settings = Object.assign({}, DEFAULT_SETTINGS, cfg.settings || {});
  const results = Object.assign({}, cfg.results || {});
  /* {fn} answers needed from the first moment: an earlier init script sets window.__FAKE_FN__ = {cmd: fn}.
     cfg.deploy {game, backend}: the maker's game and backend hosts the page uses (else the built ones). */
  for (const [cmd, fn] of Object.entries(window.__FAKE_FN__ || {})) if (typeof fn === 'function') results[cmd] = { fn };
  const listeners = {};
  const handlers = {};
  const clone = v => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const builtin = {
    settings_get: () => clone(settings),
    settings_set: args => {
      const ch = args && args.changes;
      if (!ch || typeof ch !== 'object' || Array.isArray(ch)) throw 'Неправильні налаштування';
      for (const k of Object.keys(ch)) {
        if (k in settings && k !== 'install_id' && k !== 'first_run') settings[k] = ch[k];
      }
      return clone(settings);
    },
    system_info: () => ({ total_ram_gb: 15.6, recommended_ram_gb: 6, cpu_threads: 8 }),
    tray_language: () => null,
    open_url: args => {
      if (!String(args && args.url).startsWith('https://')) throw 'Можна відкривати лише https-посилання';
      return null;
    },
    app_exit: () => null,
    image_data: args => {
      const p = args && args.path;
      if (typeof p === 'string' && Object.prototype.hasOwnProperty.call(fake.images, p)) return fake.images[p];
      throw 'Невідомий файл';
    }
  };

  const fake = {
    calls: [],
    windowCalls: [],
    hooks: null,
    settings,
    images: Object.assign({}, cfg.images || {}),
    wd: null,
    set(cmd, r) { results[cmd] = r; },
    handle(cmd, fn) { handlers[cmd] = fn; },
    emit(event, payload) { (listeners[event] || []).forEach(h => h(clone(payload))); },
    /* As the shell delivers: one payload shared by every listener (its batches are scripts of such calls). */
    deliver(event, payload) { (listeners[event] || []).slice().forEach(h => h(payload)); },
    callsOf(cmd) { return fake.calls.filter(c => c.command === cmd).map(c => c.args); },
    held: [],
    release(i, r) {
      const h = fake.held[i];
      if (!h || h.done) throw new Error(`no held call ${i}`);
      h.done = true;
      if (r && 'error' in r) h.reject(r.error);
      else h.resolve(clone(r && r.value));
    }
  };

  function answer(command, args) {
    let r = results[command];
    if (handlers[command]) {
      try {
        r = handlers[command](clone(args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    if (r) {
      if (typeof r.fn === 'function') {
        try {
          return Promise.resolve(r.fn(clone(args)));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      if (r.pending) return new Promise(() => {});
      if (r.hold) {
        return new Promise((resolve, reject) => fake.held.push({ command, args: clone(args), resolve, reject, done: false }));
      }
      const settle = () => ('error' in r ? Promise.reject(r.error) : Promise.resolve(clone(r.value)));
      return r.delay ? new Promise(res => setTimeout(res, r.delay)).then(settle) : settle();
    }
    if (builtin[command]) {
      try {
        return Promise.resolve(builtin[command](args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return Promise.reject(`Command ${command} not found`);
  }

  const win = {};
  for (const op of ['minimize', 'toggleMaximize', 'hide', 'show', 'unminimize', 'setFocus', 'close', 'startDragging']) {
    win[op] = () => {
      fake.windowCalls.push(op);
      return Promise.resolve();
    };
  }

  window.__DALVO__ = {
    __testDeploy: cfg.deploy ? clone(cfg.deploy) : undefined,
    invoke(command, args) {
      fake.calls.push({ command, args: clone(args) });
      return answer(command, args);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    window: win,
    app: { getVersion: () => Promise.resolve('2.0.26') },
    convertFileSrc: path => 'dvasset://localhost/' + encodeURIComponent(path)
  };
  if (cfg.endpoints) window.__DALVO__.endpoints = clone(cfg.endpoints);
  if (!cfg.noTestHooks) {
    window.__DALVO__.__testHooks = h => {
      fake.hooks = h;
    };
    window.__DALVO__.__wdTestHooks = h => {
      fake.wd = h;
    };
  }
  window.__fake = fake;
})();
