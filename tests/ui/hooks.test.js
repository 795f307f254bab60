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

/* The page's import graph as esbuild reads it when it bundles the three entries; a module that imports
   itself back through others is evaluated half-done by the ones it reaches first, so no circle may stand
   among the page's modules. */
const esbuild = require(path.join(__dirname, '..', '..', 'node_modules', 'esbuild'));

/* Module -> the modules it imports (paths relative to the working folder), from the given entries. */
function importGraph(entries) {
  const graph = new Map();
  for (const entry of entries) {
    const { metafile } = esbuild.buildSync({ entryPoints: [entry], bundle: true, write: false, metafile: true, format: 'esm', logLevel: 'silent' });
    for (const [file, info] of Object.entries(metafile.inputs)) graph.set(file, info.imports.map(i => i.path));
  }
  return graph;
}

/* Every circle of the graph, each once, as the modules along it and back to the first. */
function circles(graph) {
  const found = new Map();
  const state = new Map();
  const stack = [];
  const visit = file => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of graph.get(file) || []) {
      if (state.get(next) === 'open') {
        const loop = stack.slice(stack.indexOf(next));
        const start = loop.indexOf([...loop].sort()[0]);
        const ring = loop.slice(start).concat(loop.slice(0, start));
        found.set(ring.join(' -> '), ring.concat(ring[0]).join(' -> '));
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return [...found.values()].sort();
}

describe('page imports', () => {
  it('the check finds a circle of imports, and one only once', () => {
    const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'imports-'));
    try {
      const files = { 'main.js': "import './a.js';\nimport './c.js';", 'a.js': "import './b.js';", 'b.js': "import './a.js';\nexport const b = 1;",
        'c.js': "import { b } from './b.js';\nexport const c = b;" };
      for (const [name, code] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), code);
      const graph = importGraph([path.join(dir, 'main.js')]);
      assert.deepEqual(circles(graph).map(c => c.replace(/[^ ]*\//g, '')), ['a.js -> b.js -> a.js']);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('no module of ui/src reaches itself again through its imports (from app.js, wardrobe.js and boot.js)', () => {
    const graph = importGraph(['app.js', 'wardrobe.js', 'boot.js'].map(f => path.join(SRC, f)));
    assert.ok([...graph.keys()].some(f => f.endsWith('frame/look.js')) && [...graph.keys()].some(f => f.endsWith('wardrobe/page.js')), 'the graph holds the page');
    assert.deepEqual(circles(graph).map(c => c.replace(/\S*ui\/src\//g, '')), []);
  });
});
