/* Language switcher: the page is written in Ukrainian; English is laid over it from I18N_EN while it runs. */
(() => {
  'use strict';
  const DICT = window.I18N_EN || {};
  const UK = /[А-Яа-яЇїІіЄєҐґ]/;
  const LETTER = /[А-Яа-яЇїІіЄєҐґA-Za-z’'-]/;
  const ATTRS = ['placeholder', 'title', 'aria-label', 'alt'];
  /* In a chat only the messages' own texts are skipped: the page's texts around them (the invite card, the
     empty chat's line) are translated; the names in them are marked data-noi18n. */
  const SKIP = '#consBody, .frmsgs .frTxt, .pbody, [data-noi18n], script, style';

  /* The dictionary's look-up tables are built when English is first asked for: a Ukrainian start-up
     pays nothing for them. */
  const exact = new Map();
  const patterns = [];
  const pieces = [];
  let built = false;
  const reEsc = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  /* A row's English is a text, or for a count a pair [one, other]: the count is the row's first value, which
     must end in a number; the one is taken when that number is 1 ("1 мод", "/ 1 гравець"), the other for
     every other count ("21 мод" is "21 mods"). */
  const isText = en => typeof en === 'string' || (Array.isArray(en) && en.length === 2 && en.every(x => typeof x === 'string'));
  function build() {
    built = true;
    for (const key of Object.keys(DICT)) {
      const en = DICT[key];
      if (!isText(en)) continue;
      if (key.includes('{}')) {
        const parts = key.split('{}');
        patterns.push({
          re: new RegExp('^' + parts.map(reEsc).join('([\\s\\S]+?)') + '$'),
          head: parts[0],
          tail: parts[parts.length - 1],
          en,
          weight: key.length - 2 * (parts.length - 1)
        });
      } else if (typeof en === 'string') {
        exact.set(key, en);
        if (key.length >= 2) pieces.push(key);
      }
    }
    patterns.sort((a, b) => b.weight - a.weight);
    pieces.sort((a, b) => b.length - a.length);
  }

  function glue(core) {
    let s = core;
    for (const piece of pieces) {
      if (!UK.test(s)) break;
      const en = exact.get(piece);
      let from = 0;
      let at;
      while ((at = s.indexOf(piece, from)) !== -1) {
        const before = at > 0 ? s[at - 1] : '';
        const after = s[at + piece.length] || '';
        if ((before && LETTER.test(before)) || (after && LETTER.test(after))) {
          from = at + 1;
          continue;
        }
        s = s.slice(0, at) + en + s.slice(at + piece.length);
        from = at + en.length;
      }
    }
    return UK.test(s) ? core : s;
  }

  /* The values a pattern fills in are translated in turn (a time, a size, an error text), but one that
     stands as "{=}" in the English is kept as written: names, titles, addresses and files come from the
     player or the outside, and an instance named "Моди" stays "Моди" in "Delete “Моди”?". */
  const SLOT = /\{=?\}/g;
  /* A value that ends in the number 1 and no longer number ("1", "/ 1", not "21", "0,1" or "1 001"). */
  const ONE = /(?:^|[^\d.,\u00a0\u202f])1$/;

  /* A text's translation depends on the text alone: what was worked out through the patterns or piece by
     piece is kept (the page writes the same card lines and counts again on every redraw). */
  const worked = new Map();
  function translateCore(core) {
    if (exact.has(core)) return exact.get(core);
    let en = worked.get(core);
    if (en === undefined) {
      en = translateAnew(core);
      if (worked.size >= 5000) worked.clear();
      worked.set(core, en);
    }
    return en;
  }
  function translateAnew(core) {
    for (const p of patterns) {
      const en = fill(p, core);
      if (en !== null) return en;
    }
    if (!UK.test(core)) return core;
    return glue(core);
  }
  /* The English of one pattern for the text, or null when the pattern does not fit it. */
  function fill(p, core) {
    /* A pattern's own text before its first and after its last value must stand at the ends. */
    if (!core.startsWith(p.head) || !core.endsWith(p.tail)) return null;
    const m = p.re.exec(core);
    if (!m) return null;
    let en = p.en;
    if (Array.isArray(en)) {
      /* A count's row only takes a count: "Новий скін" is a name, not a number of skins. */
      const n = m[1].trim();
      if (!/\d$/.test(n)) return null;
      en = en[ONE.test(n) ? 0 : 1];
    }
    let i = 1;
    return en.replace(SLOT, slot => {
      const value = m[i++] || '';
      return slot === '{=}' ? value : tr(value);
    });
  }

  function tr(text) {
    if (I18N.lang !== 'en' || !text || !UK.test(text)) return text;
    if (!built) build();
    const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(text);
    return m[1] + translateCore(m[2]) + m[3];
  }

  /* What this switcher found and wrote, per text node and per element attribute. */
  const textMem = new WeakMap();
  const attrMem = new WeakMap();
  const skipped = el => !!(el && el.closest && el.closest(SKIP));

  /* "known": the caller has already found that nothing around the node is skipped. */
  function doText(node, known) {
    if (!known && skipped(node.parentElement)) return;
    const value = node.nodeValue;
    const mem = textMem.get(node);
    if (mem && value === mem.en) return;
    const en = tr(value);
    textMem.set(node, { uk: value, en });
    if (en !== value) node.nodeValue = en;
  }
  function doAttr(el, name, known) {
    if (!el.hasAttribute(name) || (!known && skipped(el))) return;
    const value = el.getAttribute(name);
    let mem = attrMem.get(el);
    if (!mem) attrMem.set(el, (mem = {}));
    if (mem[name] && value === mem[name].en) return;
    const en = tr(value);
    mem[name] = { uk: value, en };
    if (en !== value) el.setAttribute(name, en);
  }
  /* The whole subtree of a node: whether anything around the node is skipped is asked once, at the node;
     below it a skipped element ends its own branch. */
  function walk(node) {
    if (node.nodeType === Node.TEXT_NODE) {
      doText(node, false);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE || skipped(node)) return;
    walkIn(node);
  }
  function walkIn(el) {
    for (const a of ATTRS) doAttr(el, a, true);
    for (let c = el.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === Node.TEXT_NODE) doText(c, true);
      else if (c.nodeType === Node.ELEMENT_NODE && !c.matches(SKIP)) walkIn(c);
    }
  }
  function restore(node) {
    if (node.nodeType === Node.TEXT_NODE) {
      const mem = textMem.get(node);
      if (mem) {
        if (node.nodeValue === mem.en) node.nodeValue = mem.uk;
        textMem.delete(node);
      }
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const mem = attrMem.get(node);
    if (mem) {
      for (const name of Object.keys(mem)) {
        if (node.getAttribute(name) === mem[name].en) node.setAttribute(name, mem[name].uk);
      }
      attrMem.delete(node);
    }
    for (let c = node.firstChild; c; c = c.nextSibling) restore(c);
  }

  function systemLang() {
    const nav = window.navigator || {};
    const first = (nav.languages && nav.languages[0]) || nav.language || 'uk';
    return /^uk\b/i.test(first) ? 'uk' : 'en';
  }

  const I18N = {
    lang: 'uk',
    locale: 'uk-UA',
    tr,
    set(setting) {
      const lang = setting === 'uk' || setting === 'en' ? setting : systemLang();
      if (lang === I18N.lang) return lang;
      I18N.lang = lang;
      I18N.locale = lang === 'en' ? 'en-GB' : 'uk-UA';
      document.documentElement.lang = lang;
      watch(lang === 'en');
      if (document.body) {
        if (lang === 'en') walk(document.body);
        else restore(document.body);
      }
      return lang;
    }
  };

  /* While the page is in English, whatever it writes later is translated as it comes; in Ukrainian
     nothing is watched (the page's own start-up then records no changes for it). */
  const watcher = new MutationObserver(records => {
    if (I18N.lang !== 'en') return;
    for (const r of records) {
      /* One look-up per record: a change inside an area the switcher skips (the console's rows) ends here. */
      const at = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
      if (at && at.closest(SKIP)) continue;
      if (r.type === 'characterData') doText(r.target);
      else if (r.type === 'attributes') doAttr(r.target, r.attributeName);
      else r.addedNodes.forEach(walk);
    }
  });
  function watch(on) {
    if (!on) {
      watcher.disconnect();
      return;
    }
    watcher.observe(document.documentElement, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ATTRS
    });
  }

  window.I18N = I18N;
})();
