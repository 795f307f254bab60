// The page-side host API, injected at document start into the main frame of our own origin.
#include "shell/shell.hpp"

namespace dalvo::shell {

// Returns the script that gives the page its host API. A request is packed by call into a JSON
// string of kind, name and args (left out, args become {}) and posted to the native handler; the
// reply text is parsed, and its ok flag decides whether the promise resolves with value or rejects
// with error. Events come the other way through __dalvoDeliver, which walks a copy of the listener
// list, so a handler may unlisten during delivery without making another be skipped. An exception
// in one handler is rethrown from a timer, so the remaining handlers still run.
const char* bridge_script() {
    // The early return when __DALVO__ exists matters because the property is not configurable, so
    // defining it again would throw. In a drag region the first press starts a move and the
    // second, with detail 2, toggles maximise. The raw string ends at the JS delimiter, so the
    // script must not contain that closing sequence.
    return R"JS((function () {
  'use strict';
  if (window.__DALVO__) return;
  if (location.protocol !== 'dalvo:' || location.host !== 'app' || window.top !== window) return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dalvo;
  if (!mh) return;
  var post = mh.postMessage.bind(mh);
  function call(kind, name, args) {
    var msg;
    try {
      msg = JSON.stringify({ kind: kind, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post(msg).then(function (text) {
      var r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;
    }, function (e) { throw String(e && e.message || e); });
  }
  var listeners = Object.create(null);
  function deliver(event, payload) {
    var list = listeners[event];
    if (!list) return;
    list.slice().forEach(function (h) {
      try { h(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler is not a function');
    (listeners[event] = listeners[event] || []).push(handler);
    return Promise.resolve(function unlisten() {
      var l = listeners[event] || [];
      var i = l.indexOf(handler);
      if (i >= 0) l.splice(i, 1);
    });
  }
  function win(op) { return function () { return call('window', op); }; }
  var windowApi = Object.freeze({
    minimize: win('minimize'), toggleMaximize: win('toggleMaximize'), hide: win('hide'), show: win('show'),
    unminimize: win('unminimize'), setFocus: win('setFocus'), close: win('close'), startDragging: win('startDragging')
  });
  var api = Object.freeze({
    invoke: function (command, args) { return call('invoke', command, args); },
    listen: listen,
    window: windowApi,
    app: Object.freeze({ getVersion: function () { return call('app', 'getVersion'); } }),
    convertFileSrc: function (path) { return 'dvasset://localhost/' + encodeURIComponent(String(path)); }
  });
  Object.defineProperty(window, '__DALVO__', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__dalvoDeliver', { value: deliver, writable: false, configurable: false, enumerable: false });

  // Drag region: a primary press on an element marked data-drag-region (not on its controls) moves the
  // window; a double click there toggles maximise.
  var controls = 'button, input, textarea, select, a, label, [contenteditable], [role=button]';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    if (!t || !t.closest) return;
    var region = t.closest('[data-drag-region]');
    if (!region) return;
    var c = t.closest(controls);
    if (c && region.contains(c)) return;
    e.preventDefault();
    if (e.detail === 2) windowApi.toggleMaximize();
    else windowApi.startDragging();
  }, true);
})();
)JS";
}

}  // namespace dalvo::shell
