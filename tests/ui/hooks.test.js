/* The frame's hook lists, read from the page sources: every hook a module calls or asks is registered by
   some module (a call with no provider does nothing, an ask quietly gives its fallback), and every name
   used is one the frame knows. Needs no browser. */
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const SRC = path.join(__dirname, '..', '..', 'ui', 'src');

function sources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (e.name.endsWith('.js')) out.push(p);
  }
  return out;
}

function names(code, re) {
  return [...code.matchAll(re)].map(m => m[1]);
}

describe('hook wiring', () => {
  const files = sources(SRC).map(f => [path.relative(SRC, f), fs.readFileSync(f, 'utf8')]);
  const known = new Set(names(fs.readFileSync(path.join(SRC, 'frame', 'hooks.js'), 'utf8'), /^ {2}([A-Za-z]\w*):/gm));
  const registered = new Set();
  const used = [];
  for (const [file, code] of files) {
    for (const n of names(code, /hooks\.register\('(\w+)'/g)) registered.add(n);
    /* askText is the instances page's own ask for texts. */
    for (const n of names(code, /(?:hooks\.(?:call|ask|has)|askText)\('(\w+)'/g)) used.push([n, file]);
  }

  it('finds the wiring it checks', () => {
    assert.ok(known.has('renderSettings') && registered.has('playInfo') && used.some(([n]) => n === 'playedTxt'));
  });

  it('every hook called or asked has a provider', () => {
    const orphans = used.filter(([n]) => !registered.has(n)).map(([n, f]) => `${f}: ${n}`);
    assert.deepEqual([...new Set(orphans)], []);
  });

  it('every hook registered or used is a name the frame knows', () => {
    const unknown = [...registered].concat(used.map(([n]) => n)).filter(n => !known.has(n));
    assert.deepEqual([...new Set(unknown)], []);
  });
});
