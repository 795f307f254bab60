/* Host bridge: the one way the page reaches the native side.
   The shell injects window.__DALVO__ before our scripts run. Opened in a plain browser there is no
   shell: commands fail with one fixed text, window buttons do nothing, pictures keep their paths. */
export const NO_SHELL = 'Лаунчер відкрито без оболонки';
export const bridge = (() => {
  const h = window.__DALVO__;
  const text = e => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  /* The answers boot.js asked for before this script loaded: each is taken once, later calls ask again. */
  const early = window.__DV_EARLY || {};
  const take = (key, ask) => {
    if (!Object.prototype.hasOwnProperty.call(early, key)) return ask();
    const p = early[key];
    delete early[key];
    return Promise.resolve(p).catch(e => Promise.reject(text(e)));
  };
  if (h && typeof h.invoke === 'function') {
    const invoke = (cmd, args) => {
      try {
        return Promise.resolve(h.invoke(cmd, args || {})).catch(e => Promise.reject(text(e)));
      } catch (e) {
        return Promise.reject(text(e));
      }
    };
    return {
      shell: true,
      invoke,
      /* A command without arguments that the start-up asks for: boot.js's answer while it waits. */
      early: cmd => take(cmd, () => invoke(cmd, {})),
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
      version: () => take('version', () => {
        try { return Promise.resolve(h.app.getVersion()); } catch (e) { return Promise.reject(text(e)); }
      })
    };
  }
  return {
    shell: false,
    invoke: () => Promise.reject(NO_SHELL),
    early: () => Promise.reject(NO_SHELL),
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
