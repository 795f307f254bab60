/* The start-up's first requests (served as /boot.js, the page's first script): they leave before the
   style sheets and the other scripts have loaded, so their answers are already waiting when the page
   script starts and home's first frame holds the instances. The page script takes each answer once
   (frame/bridge.js, early); a command that is not here is asked when the page needs it. */
const h = window.__DALVO__;
if (h && typeof h.invoke === 'function') {
  const ask = f => {
    let p;
    try {
      p = Promise.resolve(f());
    } catch (e) {
      p = Promise.reject(e);
    }
    /* A failure is the taker's to handle; until it is taken it is no unhandled rejection. */
    p.catch(() => {});
    return p;
  };
  window.__DV_EARLY = {
    settings_get: ask(() => h.invoke('settings_get', {})),
    system_info: ask(() => h.invoke('system_info', {})),
    instances_list: ask(() => h.invoke('instances_list', {})),
    version: ask(() => h.app.getVersion())
  };
}
