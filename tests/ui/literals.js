/* Finds the Ukrainian texts that the page and the core can show: string literals of the page scripts
   (ui/src/**, ui/*.js) and of the core (src/**), text and labels of index.html. A literal that holds
   markup or placeholders is cut into its texts: at tags, and with every ${...} of a template (or
   "{}" of the core) standing as "{}". Run alone, it prints every text with no dictionary row. */
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const UK = /[А-Яа-яЇїІіЄєҐґ]/;

function walk(dir, exts, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, exts, out);
    else if (exts.some(x => e.name.endsWith(x))) out.push(p);
  }
  return out;
}

/* String literals of a JavaScript source: quotes, templates (their ${} as "{}", strings inside the
   ${} found too); comments and regular expressions skipped. */
function jsStrings(code) {
  const out = [];
  let i = 0;
  let last = '';
  const regexCan = () => last === '' || /[(,=:[!&|?{};+\-*%<>~^]$/.test(last) || /\b(return|typeof|case|in|of)$/.test(last);
  function quoted(q) {
    let s = '';
    i++;
    while (i < code.length && code[i] !== q) {
      if (code[i] === '\\') { s += code[i + 1]; i += 2; continue; }
      s += code[i++];
    }
    i++;
    return s;
  }
  function template() {
    let s = '';
    i++;
    while (i < code.length && code[i] !== '`') {
      if (code[i] === '\\') { s += code[i + 1]; i += 2; continue; }
      if (code[i] === '$' && code[i + 1] === '{') {
        i += 2;
        scan(true);
        s += '{}';
        continue;
      }
      s += code[i++];
    }
    i++;
    return s;
  }
  function scan(inExpr) {
    let depth = 0;
    while (i < code.length) {
      const c = code[i];
      if (c === '/' && code[i + 1] === '/') { while (i < code.length && code[i] !== '\n') i++; continue; }
      if (c === '/' && code[i + 1] === '*') { const e = code.indexOf('*/', i + 2); i = e < 0 ? code.length : e + 2; continue; }
      if (c === '\'' || c === '"') { out.push(quoted(c)); last = 'x'; continue; }
      if (c === '`') { out.push(template()); last = 'x'; continue; }
      if (c === '/' && regexCan()) {
        i++;
        let cls = false;
        while (i < code.length && (cls || code[i] !== '/')) {
          if (code[i] === '\\') i++;
          else if (code[i] === '[') cls = true;
          else if (code[i] === ']') cls = false;
          else if (code[i] === '\n') break;
          i++;
        }
        i++;
        while (/[a-z]/.test(code[i] || '')) i++;
        last = 'x';
        continue;
      }
      if (inExpr) {
        if (c === '{') depth++;
        if (c === '}') {
          if (depth === 0) { i++; return; }
          depth--;
        }
      }
      if (!/\s/.test(c)) {
        if (/[A-Za-z0-9_$]/.test(c)) {
          let w = '';
          while (i < code.length && /[A-Za-z0-9_$]/.test(code[i])) w += code[i++];
          last = w;
          continue;
        }
        last = c;
      }
      i++;
    }
  }
  scan(false);
  return out;
}

/* String literals of a C++ source (ordinary and raw), comments and character literals skipped. */
function cppStrings(code) {
  const out = [];
  let i = 0;
  while (i < code.length) {
    const c = code[i];
    if (c === '/' && code[i + 1] === '/') { while (i < code.length && code[i] !== '\n') i++; continue; }
    if (c === '/' && code[i + 1] === '*') { const e = code.indexOf('*/', i + 2); i = e < 0 ? code.length : e + 2; continue; }
    if (c === 'R' && code[i + 1] === '"' && !/[A-Za-z0-9_]/.test(code[i - 1] || '')) {
      const open = code.indexOf('(', i);
      const delim = ')' + code.slice(i + 2, open) + '"';
      const end = code.indexOf(delim, open);
      out.push(code.slice(open + 1, end));
      i = end + delim.length;
      continue;
    }
    if (c === '\'') {
      i++;
      while (i < code.length && code[i] !== '\'') i += code[i] === '\\' ? 2 : 1;
      i++;
      continue;
    }
    if (c === '"') {
      /* Adjacent literals ("a" "b") are one text. */
      let s = '';
      for (;;) {
        i++;
        while (i < code.length && code[i] !== '"') {
          if (code[i] === '\\') { s += code[i + 1] === 'n' ? '\n' : code[i + 1]; i += 2; continue; }
          s += code[i++];
        }
        i++;
        let j = i;
        while (j < code.length && /\s/.test(code[j])) j++;
        if (code[j] !== '"') break;
        i = j;
      }
      out.push(s);
      continue;
    }
    i++;
  }
  return out;
}

/* Texts and the four translated labels of an HTML page, scripts and styles left out. */
function htmlTexts(html) {
  const out = [];
  const body = html.replace(/<script[\s\S]*?<\/script>/gi, '').replace(/<style[\s\S]*?<\/style>/gi, '');
  for (const m of body.matchAll(/\b(?:placeholder|title|aria-label|alt)="([^"]*)"/g)) out.push(m[1]);
  for (const m of body.matchAll(/>([^<]+)</g)) out.push(m[1]);
  return out;
}

const ENT = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': '\'', '&nbsp;': ' ' };
/* The Ukrainian texts of one literal: cut at tags and line breaks, trimmed; the four translated labels
   of its tags are texts too. */
function texts(literal) {
  const plain = literal.replace(/&(?:amp|lt|gt|quot|#39|nbsp);/g, e => ENT[e]);
  const labels = [];
  for (const tag of plain.match(/<[^<>]*>/g) || []) {
    for (const m of tag.matchAll(/\b(?:placeholder|title|aria-label|alt)="([^"]*)"/g)) labels.push(...m[1].split('{}'));
  }
  return plain.split(/<[^<>]*>|\n/).concat(labels)
    .map(s => s.trim()).filter(s => UK.test(s))
    /* Character classes of a pattern are not texts. */
    .filter(s => !/А-Я|а-я/.test(s));
}

function collect(root) {
  const found = new Map();
  const add = (file, list) => {
    for (const lit of list) {
      for (const t of texts(lit)) {
        if (!found.has(t)) found.set(t, path.relative(root, file));
      }
    }
  };
  const ui = path.join(root, 'ui');
  for (const f of walk(path.join(ui, 'src'), ['.js'])) add(f, jsStrings(fs.readFileSync(f, 'utf8')));
  for (const f of fs.readdirSync(ui).filter(n => n.endsWith('.js') && n !== 'i18n-en.js')) {
    add(path.join(ui, f), jsStrings(fs.readFileSync(path.join(ui, f), 'utf8')));
  }
  add(path.join(ui, 'index.html'), htmlTexts(fs.readFileSync(path.join(ui, 'index.html'), 'utf8')));
  for (const f of walk(path.join(root, 'src'), ['.cpp', '.hpp', '.h'])) add(f, cppStrings(fs.readFileSync(f, 'utf8')));
  return found;
}

/* The dictionary as the page loads it. */
function dictionary(root) {
  const code = fs.readFileSync(path.join(root, 'ui', 'i18n-en.js'), 'utf8');
  const window = {};
  new Function('window', code)(window);
  return window.I18N_EN;
}

/* Whether a dictionary key holds the text: a key equal to it, a key of which it is one whole part
   between "{}" values (a literal that the code joins with values), or a pattern that matches it whole. */
const reEsc = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function held(text, keys) {
  return keys.some(k => {
    if (k === text) return true;
    if (!k.includes('{}')) return false;
    const parts = k.split('{}');
    if (parts.some(part => part.trim() === text)) return true;
    return new RegExp('^' + parts.map(reEsc).join('[\\s\\S]+?') + '$').test(text);
  });
}

function missing(root) {
  const keys = Object.keys(dictionary(root));
  const out = [];
  for (const [t, file] of collect(root)) if (!held(t, keys)) out.push([t, file]);
  return out;
}

module.exports = { jsStrings, cppStrings, htmlTexts, texts, collect, dictionary, missing, held };

if (require.main === module) {
  const root = path.resolve(process.argv[2] || path.join(__dirname, '..', '..'));
  for (const [t, file] of missing(root)) console.log(`${file}\t${t}`);
}
