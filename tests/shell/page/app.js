// Check page for the shell's smoke test: runs the host bridge through its paces and stores a summary
// in the settings ("jvm_args"), then asks the program to exit.
(async function () {
  const out = [];
  const d = window.__DALVO__;
  out.push('bridge:' + (d ? 'yes' : 'no'));
  try { eval('1'); out.push('eval:allowed'); } catch (e) { out.push('eval:blocked'); }
  function picture(src) {
    return new Promise(function (resolve) {
      const img = new Image();
      const timer = setTimeout(function () { resolve('timeout'); }, 60000);
      img.onload = function () { clearTimeout(timer); resolve('loaded'); };
      img.onerror = function () { clearTimeout(timer); resolve('refused'); };
      img.src = src;
    });
  }
  try { localStorage.setItem('dv-check', 'x'); out.push('storage:' + localStorage.getItem('dv-check')); } catch (e) { out.push('storage-error:' + e); }
  if (d) {
    try { out.push('version:' + await d.app.getVersion()); } catch (e) { out.push('version-error:' + e); }
    try { await d.invoke('no_such_command', {}); out.push('unknown:resolved'); } catch (e) { out.push('unknown:' + e); }
    try { const s = await d.invoke('settings_get'); out.push('settings:' + typeof s.install_id); } catch (e) { out.push('settings-error:' + e); }
    try { await d.invoke('open_url', { url: 'http://example.invalid/' }); out.push('open_url:resolved'); } catch (e) { out.push('open_url:' + e); }
    try { await d.window.setFocus(); out.push('window:ok'); } catch (e) { out.push('window-error:' + e); }
    try {
      await window.webkit.messageHandlers.dalvo.postMessage(JSON.stringify({ kind: 'dialog', name: 'open', args: {} }))
        .then(function (t) { out.push('dialog:' + JSON.parse(t).error); });
    } catch (e) { out.push('dialog-error:' + e); }
    const seen = [];
    await d.listen('test-event', function (p) { seen.push(p.n); });
    try { await d.invoke('test_emit', { count: 200 }); } catch (e) { out.push('emit-error:' + e); }
    const until = Date.now() + 60000;
    while (seen.length < 200 && Date.now() < until) await new Promise(function (r) { setTimeout(r, 20); });
    out.push('events:' + seen.length + ':' + (seen.every(function (n, i) { return n === i; }) ? 'ordered' : 'disordered'));
    try {
      const g = await d.invoke('game_dir_get');
      out.push('pic:' + await picture(d.convertFileSrc(g.path + '/pic.png')));
      out.push('link:' + await picture(d.convertFileSrc(g.path + '/link.png')));
      out.push('dotdot:' + await picture(d.convertFileSrc(g.path + '/../outside.png')));
    } catch (e) { out.push('pictures-error:' + e); }
    try {
      const g = await d.invoke('game_dir_get');
      const want = g.path + '/picked.zip';
      const r = await d.invoke('test_dialog', { answer: want });
      out.push('pick:' + (r.path === want ? 'answered' : 'wrong ' + r.path));
      out.push('pick-title:' + r.seen.title);
      out.push('pick-filters:' + r.seen.filters.join(','));
    } catch (e) { out.push('pick-error:' + e); }
    out.push('popup:' + (window.open('https://example.invalid/') ? 'opened' : 'refused'));
    try { await d.invoke('settings_set', { changes: { jvm_args: 'check|' + out.join('|') } }); } catch (e) { }
    document.getElementById('status').textContent = out.join('\n');
    // Leaving our origin is refused: the page is still here to ask for the exit.
    location.href = 'https://example.invalid/';
    setTimeout(function () { d.invoke('app_exit'); }, 1000);
  }
})();
