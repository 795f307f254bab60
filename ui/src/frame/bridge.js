/* Host bridge: the one way the page reaches the native side.
   The shell injects window.__DALVO__ before our scripts run. Opened in a plain browser there is no
   shell: commands fail with one fixed text, window buttons do nothing, pictures keep their paths. */
export const NO_SHELL = 'Лаунчер відкрито без оболонки';
export const bridge = (() => {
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
