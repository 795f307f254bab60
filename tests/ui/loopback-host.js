/* The shell's page-side host object (window.__DALVO__) over serve_ui's loopback bridge to the real core:
   commands go to POST /__bridge/invoke, events come from the Server-Sent-Events stream /__bridge/events
   (each message a batch of events in order, handed to the listeners in one task as the shell does).
   Window operations have no window to act on here: they are recorded in window.__loop.windowCalls. */
(() => {
  const loop = { windowCalls: [], hooks: null, events: [] };
  const listeners = {};

  const invoke = (command, args) =>
    fetch('/__bridge/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ command, args: args || {} })
    })
      .then(r => r.json())
      .then(r => (r.ok ? r.value : Promise.reject(r.error)));

  const stream = new EventSource('/__bridge/events');
  /* Events sent before the stream is open reach no one: the harness waits for this before a case acts. */
  loop.streamOpen = false;
  stream.onopen = () => {
    loop.streamOpen = true;
  };
  stream.onmessage = m => {
    let batch;
    try {
      batch = JSON.parse(m.data);
    } catch (e) {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (const msg of batch) {
      if (!msg || typeof msg !== 'object') continue;
      loop.events.push(msg);
      (listeners[msg.event] || []).slice().forEach(h => {
        try {
          h(msg.payload);
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      });
    }
  };

  const win = {};
  for (const op of ['minimize', 'toggleMaximize', 'hide', 'show', 'unminimize', 'setFocus', 'close', 'startDragging']) {
    win[op] = () => {
      loop.windowCalls.push(op);
      return Promise.resolve();
    };
  }

  window.__DALVO__ = {
    invoke,
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    window: win,
    app: { getVersion: () => Promise.resolve('2.0.26') },
    convertFileSrc: path => '/__bridge/picture/' + encodeURIComponent(path),
    __testHooks: h => {
      loop.hooks = h;
    },
    __wdTestHooks: h => {
      loop.wd = h;
    }
  };
  /* A shell event the loopback bridge cannot send (file drops): delivered to the page's listeners. */
  loop.emit = (event, payload) => (listeners[event] || []).forEach(h => h(JSON.parse(JSON.stringify(payload))));
  /* The maker's game and backend hosts for the page: window.__LOOP_DEPLOY__ when the test sets it first,
     else a closed loopback port, so the page's own pings never leave the machine. */
  window.__DALVO__.__testDeploy = window.__LOOP_DEPLOY__ || { game: '127.0.0.1:9', backend: '127.0.0.1' };
  window.__loop = loop;
})();
