/* The catalog and project page over the fake host: what each search sends for each target, typing and
   stale answers, the pager's cap, installs (one at a time, progress, toasts, the shader-loader question),
   the project page with "У твоїх збірках", the description renderer against hostile markup, English. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const inst = (id, name, loader, version) => ({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '1', created: 1, last_played: 0, played_secs: 0,
  icon: 1, image: null, banner: null, overrides: {}
});
const INSTS = [inst('fab', 'Фабрика', 'fabric', '1.20.1'), inst('van', 'Ванілька', 'vanilla', '1.21'), inst('frg', 'Кузня', 'forge', '1.20.1')];
const hit = (id, title, extra) => Object.assign({
  project_id: id, slug: id + '-slug', title, author: 'someone', description: 'about ' + title, icon_url: null,
  downloads: 12400000, categories: ['optimization', 'fabric'], display_categories: ['optimization', 'library', 'fabric']
}, extra || {});
const VERSIONS = { latest_release: '1.21', latest_snapshot: '24w1a', versions: [
  { id: '24w1a', kind: 'snapshot', released: '2024-01-01' }, { id: '1.21', kind: 'release', released: '2024-06-13' },
  { id: '1.20.1', kind: 'release', released: '2023-06-12' }] };
const BASE = {
  mr_search: { value: { hits: [hit('P1', 'Sodium'), hit('P2', 'Lithium')], total: 2 } },
  mc_versions: { value: VERSIONS },
  content_list: { value: [] },
  instances_list: { value: INSTS }
};

/* A 1×1 picture. */
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const seed = (page, list = INSTS) => page.evaluate(l => {
  const a = __fake.hooks.api;
  a.setInstances(l);
  a.catInstOpts();
  a.catNote();
}, list);
const searches = page => page.evaluate(() => __fake.callsOf('mr_search'));
const lastSearch = async page => (await searches(page)).slice(-1)[0];
const cards = page => page.$$eval('#catGrid .ccard', els => els.map(e => [e.querySelector('.ccTitle').textContent,
  (e.querySelector('.cAct') || {}).textContent || null]));
async function openCatalog(suite, opts = {}) {
  const config = Object.assign({}, opts.config, { results: Object.assign({}, BASE, (opts.config || {}).results) });
  const p = await suite.open(Object.assign({ hash: 'catalog' }, opts, { config }));
  await until(() => p.page.$('#catGrid'), 'catalog built');
  await seed(p.page);
  return p;
}

describe('catalog page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('targets: filters shown and sent only without a fitting target, notes, buttons by kind and instance', async () => {
    const p = await openCatalog(suite);
    const { page } = p;
    try {
      /* No target: version (releases only) and loader filters, sent only when chosen. */
      await until(() => page.$('#catVer option[value="1.20.1"]'), 'version filter');
      assert.deepEqual(await page.$$eval('#catVer option', o => o.map(x => x.value)), ['', '1.21', '1.20.1']);
      assert.match(await page.textContent('#catNote'), /^Показуємо все з Modrinth/);
      await until(async () => (await cards(page)).length === 2, 'cards');
      assert.deepEqual(await cards(page), [['Sodium', 'Встановити…'], ['Lithium', 'Встановити…']]);
      assert.equal(await page.textContent('#catGrid .ccard .ccDl'), '⇣ 12,4 млн');
      assert.deepEqual(await page.$$eval('#catGrid .ccard:first-child .chip', c => c.map(x => x.textContent)), ['Оптимізація', 'Бібліотеки']);
      let s = await lastSearch(page);
      assert.deepEqual(s, { kind: 'mod', query: '', categories: [], sort: 'relevance', offset: 0, instance: null, gameVersion: null, loader: null });
      await page.selectOption('#catVer', '1.20.1');
      await page.selectOption('#catLoader', 'quilt');
      await page.click('#catFilt [data-cat="magic"]');
      await page.click('#catSort [data-sort="downloads"]');
      await until(async () => (await lastSearch(page)).sort === 'downloads', 'sorted search');
      s = await lastSearch(page);
      assert.deepEqual([s.instance, s.gameVersion, s.loader, s.categories], [null, '1.20.1', 'quilt', ['magic']]);

      /* A fitting target: no filters shown or sent; installed projects marked; the choice is stored. */
      await page.evaluate(() => __fake.set('content_list', { value: [{ file: 'sodium.jar', enabled: true, title: 'Sodium', icon: null, version: '1', project_id: 'P1', size: 1 }] }));
      await page.selectOption('#catInst', 'fab');
      await until(async () => (await cards(page)).length === 2 && (await lastSearch(page)).instance === 'fab', 'target search');
      s = await lastSearch(page);
      assert.deepEqual([s.instance, s.gameVersion, s.loader], ['fab', null, null]);
      assert.equal(await page.$('#catVer'), null);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('content_list').slice(-1)[0]), { instance: 'fab', kind: 'mod' });
      assert.deepEqual(await cards(page), [['Sodium', '✓ Встановлено'], ['Lithium', 'Встановити']]);
      assert.equal(await page.evaluate(() => localStorage.getItem('dv-cat-inst')), 'fab');
      assert.equal(await page.textContent('#catNote'), 'Ставимо в «Фабрика» • Fabric 1.20.1 • потрібні залежності додаються самі');

      /* A vanilla target: a warning and no buttons for mods; resource packs install. */
      await page.selectOption('#catInst', 'van');
      await until(async () => (await lastSearch(page)).instance === null && (await cards(page)).length === 2, 'vanilla search');
      assert.equal(await page.textContent('#catNote'), '«Ванілька» — Ванілла. Моди ставляться лише у збірки з лоадером (Fabric, Quilt, Forge, NeoForge).');
      assert.ok(await page.$eval('#catNote', e => e.classList.contains('warn')));
      assert.deepEqual(await cards(page), [['Sodium', null], ['Lithium', null]]);
      await page.click('#catKind [data-kind="resourcepack"]');
      await until(async () => (await lastSearch(page)).kind === 'resourcepack' && (await cards(page)).length === 2, 'resource packs');
      assert.equal((await lastSearch(page)).instance, 'van');
      assert.deepEqual((await lastSearch(page)).categories, []);
      assert.deepEqual((await cards(page)).map(c => c[1]), ['✓ Встановлено', 'Встановити']);

      /* Modpacks: no target selector, filters, "Створити збірку" opens the modpack dialog. */
      await page.click('#catKind [data-kind="modpack"]');
      await until(async () => (await lastSearch(page)).kind === 'modpack' && (await cards(page)).length === 2, 'modpacks');
      assert.equal(await page.isVisible('#catFor'), false);
      assert.ok(await page.$('#catLoader'));
      assert.equal((await lastSearch(page)).instance, null);
      assert.deepEqual((await cards(page)).map(c => c[1]), ['Створити збірку', 'Створити збірку']);
      assert.equal(await page.textContent('#catNote'), 'Модпак ставиться як нова збірка з усіма модами: Fabric, Quilt, Forge або NeoForge.');
      const before = (await page.evaluate(() => __fake.callsOf('modpack_install'))).length;
      await page.click('#catGrid .ccard:first-child .cAct');
      await until(async () => (await page.evaluate(() => __fake.callsOf('modpack_install'))).length === before + 1, 'modpack install');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('modpack_install').slice(-1)[0]), { project: 'P1', path: null, icon: null });
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('typing sends one search 320 ms after the last key; an older slow answer never replaces a newer one; a project opened meanwhile stays', async () => {
    const p = await openCatalog(suite, { clock: true });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await until(async () => (await cards(page)).length === 2, 'first results');
      /* The first answer is held back; the second comes at once. */
      await page.evaluate(() => {
        window.__held = [];
        __fake.set('mr_search', { fn: a => (a.query === 'sod' ? new Promise(r => window.__held.push(() => r({ hits: [{ project_id: 'OLD', title: 'Old answer' }], total: 1 }))) :
          { hits: [{ project_id: 'NEW', title: 'New answer ' + a.query }], total: 1 }) });
      });
      const n0 = (await searches(page)).length;
      for (const ch of 'sod') {
        await page.type('#catQ', ch);
        await page.clock.runFor(100);
      }
      assert.equal((await searches(page)).length, n0);
      await page.clock.runFor(250);
      await until(async () => (await searches(page)).length === n0 + 1, 'one search');
      assert.equal((await lastSearch(page)).query, 'sod');
      await page.type('#catQ', 'ium');
      await page.clock.runFor(319);
      assert.equal((await searches(page)).length, n0 + 1);
      await page.clock.runFor(2);
      await until(async () => (await cards(page)).length === 1, 'newer results');
      assert.equal((await searches(page)).length, n0 + 2);
      assert.deepEqual(await cards(page), [['New answer sodium', 'Встановити…']]);
      await page.evaluate(() => window.__held.forEach(f => f()));
      await page.clock.runFor(1000);
      await page.evaluate(() => Promise.resolve());
      assert.deepEqual(await cards(page), [['New answer sodium', 'Встановити…']]);
      /* A card clicked before the search of the last keys runs: its page stays open, and the list behind it
         takes the new query's results for the way back. Typing while a project page shows still closes it. */
      await page.evaluate(() => __fake.set('mr_project', { fn: a => ({ id: a.id, title: 'Project ' + a.id, project_type: 'mod' }) }));
      await page.type('#catQ', ' x');
      await page.clock.runFor(100);
      await page.dispatchEvent('#catGrid .ccard .ccTitle', 'click');
      await until(async () => (await page.textContent('#catProj .pjTitle')) === 'Project NEW', 'the project page');
      await page.clock.runFor(400);
      await until(async () => (await searches(page)).length === n0 + 3, 'the search of the last keys');
      assert.equal((await lastSearch(page)).query, 'sodium x');
      await until(async () => (await cards(page)).length === 1 && (await cards(page))[0][0] === 'New answer sodium x', 'the list behind');
      assert.equal(await page.isVisible('#catProj .pjTitle'), true);
      assert.equal(await page.isVisible('#catList'), false);
      await page.dispatchEvent('#catProj [data-back]', 'click');
      assert.deepEqual(await cards(page), [['New answer sodium x', 'Встановити…']]);
      await page.dispatchEvent('#catGrid .ccard .ccTitle', 'click');
      await until(() => page.$('#catProj .pjTitle'), 'the project page again');
      await page.fill('#catQ', 'iris');
      await page.clock.runFor(400);
      await until(async () => (await cards(page)).length === 1 && (await cards(page))[0][0] === 'New answer iris', 'the list for the typed query');
      assert.equal(await page.isVisible('#catProj'), false);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('pager: at most 417 pages, windows of numbers with gaps, offsets; failures and empty answers in the grid', async () => {
    const p = await openCatalog(suite, { config: { results: { mr_search: { value: { hits: [hit('P1', 'Sodium')], total: 123456 } } } } });
    const { page } = p;
    try {
      await until(() => page.$('#catPager .pg'), 'pager');
      const nums = () => page.$$eval('#catPager > *', els => els.map(e => e.textContent + (e.classList.contains('on') ? '*' : '') + (e.disabled ? '-' : '')));
      assert.deepEqual(await nums(page), ['‹-', '1*', '2', '3', '…', '417', '›']);
      await page.click('#catPager [data-pg="416"]');
      await until(async () => (await nums(page)).includes('417*'), 'last page');
      assert.equal((await lastSearch(page)).offset, 416 * 24);
      assert.deepEqual(await nums(page), ['‹', '1', '…', '415', '416', '417*', '›-']);
      await page.click('#catPager [data-pg="414"]');
      await until(async () => (await nums(page)).includes('415*'), 'page 415');
      assert.deepEqual(await nums(page), ['‹', '1', '…', '413', '414', '415*', '416', '417', '›']);

      await page.evaluate(() => __fake.set('mr_search', { error: 'Немає зв\'язку <b>x</b>' }));
      await page.click('#catSort [data-sort="newest"]');
      await until(() => page.$('#catGrid .catEmpty.err'), 'error');
      assert.equal(await page.textContent('#catGrid .catEmpty'), 'Modrinth не відповідає: Немає зв\'язку <b>x</b>');
      assert.equal(await page.$('#catGrid b'), null);
      await page.evaluate(() => __fake.set('mr_search', { value: { hits: [], total: 0 } }));
      await page.click('#catSort [data-sort="updated"]');
      await until(async () => /Нічого не знайшли/.test(await page.textContent('#catGrid')), 'empty');
      assert.equal(await page.$('#catPager .pg'), null);
    } finally {
      await p.close();
    }
  });

  it('installs: one at a time with "Зачекай", progress on the button, titles toast, Iris or Oculus, failures', async () => {
    const p = await openCatalog(suite, { storage: { 'dv-cat-inst': 'fab' } });
    const { page } = p;
    try {
      await until(async () => (await cards(page)).length === 2 && (await lastSearch(page)).instance === 'fab', 'target results');
      await page.evaluate(() => {
        window.__inst = [];
        __fake.set('mr_install', { fn: a => new Promise((res, rej) => window.__inst.push({ a, res, rej })) });
      });
      await page.click('#catGrid .ccard:nth-child(1) .cAct');
      await until(() => page.evaluate(() => window.__inst.length === 1), 'install asked');
      assert.equal(await page.textContent('#catGrid .ccard:nth-child(1) .cAct'), '…');
      await page.click('#catGrid .ccard:nth-child(2) .cAct');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Зачекай'), 'wait toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Зачекай'), ['Зачекай', 'Ще встановлюється попереднє']);
      assert.equal(await page.evaluate(() => window.__inst.length), 1);
      await page.evaluate(() => { __fake.emit('mod-progress', { stage: 'Встановлення', done: 0, total: 0, bytes: 0 }); __fake.emit('mod-progress', { stage: 'Встановлення', done: 2, total: 3, bytes: 9 }); });
      assert.equal(await page.textContent('#catGrid .ccard:nth-child(1) .cAct'), '66%');
      await page.evaluate(() => window.__inst[0].res({ titles: ['A', 'B', 'C', 'D', 'E'], needs_iris: false }));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Встановлено в «Фабрика»'), 'installed toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0].startsWith('Встановлено')), ['Встановлено в «Фабрика»', 'A, B, C, D і ще 1']);
      assert.equal(await page.textContent('#catGrid .ccard:nth-child(1) .cAct'), '✓ Встановлено');
      assert.deepEqual(await page.evaluate(() => window.__inst[0].a), { instance: 'fab', project: 'P1', kind: 'mod' });

      /* A failure gives the button back. */
      await page.click('#catGrid .ccard:nth-child(2) .cAct');
      await until(() => page.evaluate(() => window.__inst.length === 2), 'second install');
      await page.evaluate(() => window.__inst[1].rej('Не вдалося завантажити <i>x</i>'));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося встановити'), 'failure toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Не вдалося встановити'), ['Не вдалося встановити', 'Не вдалося завантажити <i>x</i>']);
      assert.equal(await page.textContent('#catGrid .ccard:nth-child(2) .cAct'), 'Встановити');
      assert.equal(await page.$eval('#catGrid .ccard:nth-child(2) .cAct', b => b.disabled), false);

      /* Shaders asking for their loader: Iris on Fabric, Oculus on Forge. */
      for (const [target, mod, id] of [['fab', 'Iris', 'YL57xq9U'], ['frg', 'Oculus', 'GchcoXML']]) {
        await page.evaluate(() => __fake.set('mr_install', { fn: a => ({ titles: [a.project], needs_iris: a.kind === 'shader' }) }));
        await page.selectOption('#catInst', target);
        await page.click('#catKind [data-kind="shader"]');
        await until(async () => (await lastSearch(page)).kind === 'shader' && (await lastSearch(page)).instance === target && (await cards(page)).length === 2, 'shader results');
        await page.click('#catGrid .ccard:nth-child(2) .cAct');
        await until(() => page.evaluate(() => document.querySelector('#veil.on #irisYes')), 'loader question');
        assert.equal(await page.textContent('#modal h2'), `Потрібен ${mod}`);
        assert.equal(await page.textContent('#modal p'), `Без мода ${mod} шейдери не запрацюють. Поставити ${mod} у цю збірку?`);
        const n = (await page.evaluate(() => __fake.callsOf('mr_install'))).length;
        await page.click('#irisYes');
        await until(async () => (await page.evaluate(() => __fake.callsOf('mr_install'))).length === n + 1, 'loader install');
        assert.deepEqual(await page.evaluate(() => __fake.callsOf('mr_install').slice(-1)[0]), { instance: target, project: id, kind: 'mod' });
        await until(async () => (await toastsSeen(page)).some(t => t[1] === id), 'loader installed');
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('"Встановити…" without a target asks which instance among those that fit, or says there is none', async () => {
    const p = await openCatalog(suite);
    const { page } = p;
    try {
      await until(async () => (await cards(page)).length === 2, 'results');
      await page.evaluate(() => __fake.set('mr_install', { value: { titles: ['Sodium'], needs_iris: false } }));
      await page.click('#catGrid .ccard:first-child .cAct');
      await until(() => page.$('#veil.on .catPickRow'), 'instance choice');
      assert.equal(await page.textContent('#modal h2'), 'У яку збірку?');
      assert.deepEqual(await page.$$eval('.catPickRow', r => r.map(x => x.querySelector('b').textContent + ' | ' + x.querySelector('small').textContent)),
        ['Фабрика | Fabric 1.20.1', 'Кузня | Forge 1.20.1']);
      await page.click('.catPickRow:nth-child(2)');
      await until(async () => (await page.evaluate(() => __fake.callsOf('mr_install'))).length === 1, 'install');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('mr_install')[0]), { instance: 'frg', project: 'P1', kind: 'mod' });
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), false);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Встановлено в «Кузня»'), 'toast');

      await seed(page, [INSTS[1]]);
      for (const [kind, sub] of [['mod', 'Створи збірку з лоадером'], ['resourcepack', null]]) {
        await page.click(`#catKind [data-kind="${kind}"]`);
        await until(async () => (await lastSearch(page)).kind === kind && (await cards(page)).length === 2, kind);
        await page.click('#catGrid .ccard:first-child .cAct');
        if (sub) {
          await until(async () => (await toastsSeen(page)).some(t => t[1] === sub), 'no instance toast');
          assert.ok((await toastsSeen(page)).some(t => t[0] === 'Немає підходящої збірки'));
        } else {
          await until(() => page.$('#veil.on .catPickRow'), 'vanilla offered for a resource pack');
          await page.keyboard.press('Escape');
        }
      }
    } finally {
      await p.close();
    }
  });

  it('project page: header, gallery, link, "У твоїх збірках" with removal; failures; hostile descriptions stay inert', async () => {
    const project = {
      id: 'P1', slug: 'sodium', title: 'Sodium <img src=x onerror="window.__pwned=1">', description: 'Fast <b>render</b>', project_type: 'mod',
      downloads: 999, followers: 45600, loaders: ['quilt', 'fabric', 'neoforge', 'bukkit'], game_versions: ['1.16.5', '1.19', '1.20.1'],
      icon_url: 'https://cdn.example/icon.png',
      gallery: [{ url: 'https://cdn.example/a.png', featured: false, title: 'A' }, { url: 'https://cdn.example/b.png', featured: true, title: 'B <i>' },
        { url: 'javascript:alert(1)', featured: true, title: 'bad' }],
      body: '## Hello\n<img src=x onerror="window.__pwned=2"><script>window.__pwned=3</script>\n[x](javascript:window.__pwned=4) ' +
        '<a href="https://ok.example/">site</a> **bold** `code`\n- one\n- two\n\n![pic](https://cdn.example/p.png)\n<iframe src="https://evil.example"></iframe>'
    };
    const rowsByInst = { fab: [{ file: 'sodium.jar', enabled: false, title: 'Sodium', icon: null, version: '0.5.3', project_id: 'P1', size: 1 }], frg: [] };
    const p = await openCatalog(suite, { config: { results: { mr_project: { value: project } } } });
    const { page } = p;
    await page.route('https://**', r => r.fulfill({ status: 200, contentType: 'image/png', body: Buffer.alloc(0) }));
    try {
      await page.evaluate(r => __fake.set('content_list', { fn: a => r[a.instance] || [] }), rowsByInst);
      await until(async () => (await cards(page)).length === 2, 'results');
      await page.click('#catGrid .ccard:first-child .ccDesc');
      await until(() => page.$('#catProj .pjTitle'), 'project page');
      assert.equal(await page.isVisible('#catList'), false);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('mr_project')), [{ id: 'P1' }]);
      assert.equal(await page.textContent('.pjTitle'), project.title);
      assert.equal(await page.textContent('.pjDesc'), 'Fast <b>render</b>');
      assert.deepEqual(await page.$$eval('.pjMeta > *', e => e.map(x => x.textContent)), ['⇣ 999', '♥ 46 тис', 'Fabric, Quilt, NeoForge', '1.16.5 – 1.20.1']);
      /* "Відкрити на Modrinth ↗": a button like "← До каталогу" beside it, not a link inside a button's
         look; it hands the project's address to the system browser. */
      const site = await page.$$eval('.pjBar .btn', els => els.map(e => {
        const cs = getComputedStyle(e);
        return [e.tagName, e.textContent, cs.textDecorationLine, cs.color, e.querySelectorAll('a').length];
      }));
      assert.equal(site.length, 2);
      assert.deepEqual(site[1].slice(0, 3), ['BUTTON', 'Відкрити на Modrinth ↗', 'none']);
      assert.deepEqual([site[1][3], site[1][4]], [site[0][3], 0], 'the same ink as the back button, no link inside');
      assert.equal(await page.$$eval('.pjBar a', a => a.length), 0);
      await page.click('.pjBar [data-site]');
      await until(async () => (await page.evaluate(() => __fake.callsOf('open_url'))).length === 1, 'the address opened');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('open_url')), [{ url: 'https://modrinth.com/mod/sodium' }]);
      assert.equal(await page.isVisible('#catProj .pjTitle'), true, 'the project page stays');
      assert.deepEqual(await page.$$eval('.pjGal figcaption', f => f.map(x => x.textContent)), ['B <i>', 'A']);
      assert.equal(await page.textContent('.pjAct .cAct'), 'Встановити…');
      const body = await page.$eval('#pjBody', b => ({
        html: b.innerHTML, links: [...b.querySelectorAll('a')].map(a => a.getAttribute('href')),
        imgs: [...b.querySelectorAll('img')].map(i => i.getAttribute('src')),
        bad: b.querySelectorAll('script, iframe, [onerror], [onclick]').length, h3: (b.querySelector('h3') || {}).textContent,
        li: [...b.querySelectorAll('li')].map(l => l.textContent)
      }));
      assert.deepEqual(body.links, ['https://ok.example/']);
      assert.deepEqual(body.imgs, ['https://cdn.example/p.png']);
      assert.equal(body.bad, 0);
      assert.equal(body.h3, 'Hello');
      assert.deepEqual(body.li, ['one', 'two']);
      assert.match(body.html, /<b>bold<\/b> <code>code<\/code>/);

      /* "У твоїх збірках": the instance that has it, switched off; removal asks, removes, rebuilds. */
      await until(() => page.isVisible('#pjHave'), 'in your instances');
      assert.equal(await page.textContent('#pjHave .pjHv b'), 'Фабрика');
      assert.equal(await page.textContent('#pjHave .pjHv small'), '0.5.3 • вимкнено');
      await page.click('#pjHave [data-rm]');
      assert.equal(await page.textContent('#modal h2'), `Видалити «${project.title}» з «Фабрика»?`);
      await page.evaluate(() => I18N.set('en'));
      assert.equal(await page.textContent('#modal h2'), `Remove “${project.title}” from “Фабрика”?`);
      await page.evaluate(() => I18N.set('uk'));
      await page.evaluate(() => __fake.set('content_remove', { value: null }));
      rowsByInst.fab = [];
      await page.evaluate(r => __fake.set('content_list', { fn: a => r[a.instance] || [] }), rowsByInst);
      await page.click('#pjRmYes');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Видалено з «Фабрика»'), 'removed toast');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('content_remove')), [{ instance: 'fab', kind: 'mod', file: 'sodium.jar' }]);
      await until(async () => !(await page.isVisible('#pjHave')), 'box hidden again');

      /* Back leaves the list as it was; a failing project shows its text. */
      await page.click('[data-back]');
      assert.equal(await page.isVisible('#catList'), true);
      assert.equal((await cards(page)).length, 2);
      await page.evaluate(() => __fake.set('mr_project', { error: 'На Modrinth такого немає' }));
      await page.click('#catGrid .ccard:nth-child(2)');
      await until(() => page.$('#catProj .catEmpty'), 'project failure');
      assert.equal(await page.textContent('#catProj .catEmpty'), 'На Modrinth такого немає');
      assert.ok(await page.$('#catProj [data-back]'));
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('pictures that do not load leave "?" tiles and hidden figures; the action button sits under the chips on every card', async () => {
    /* Icons of dead addresses, one good; chips of every length, so some cards fill their chip line. */
    const hits = [
      hit('P1', 'Dead icon', { icon_url: 'https://cdn.example/dead.png', display_categories: ['optimization', 'worldgen'] }),
      hit('P2', 'Good icon', { icon_url: 'https://cdn.example/ok.png', display_categories: ['food'] }),
      hit('P3', 'No icon', { display_categories: [] }),
      hit('P4', 'Long chips', { icon_url: 'https://cdn.example/dead2.png', display_categories: ['kitchen-sink', 'worldgen'] })
    ];
    const project = Object.assign(hit('P1', 'Dead icon', { icon_url: 'https://cdn.example/dead.png' }), {
      id: 'P1', project_type: 'mod', loaders: ['fabric'], game_versions: ['1.20.1'], followers: 1,
      gallery: [{ url: 'https://cdn.example/dead-shot.png', title: 'gone' }, { url: 'https://cdn.example/ok.png', title: 'here' }],
      body: 'text\n\n![pic](https://cdn.example/dead-body.png)'
    });
    const p = await openCatalog(suite, { config: { results: { mr_search: { value: { hits, total: 4 } }, mr_project: { value: project } } } });
    const { page } = p;
    await page.route('https://cdn.example/ok.png', r => r.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
    /* Every picture under sel either loaded or hidden, and what is shown in their places. */
    const settled = sel => until(() => page.$$eval(sel + ' img', i => i.every(x => x.hidden || (x.complete && x.naturalWidth > 0))), `pictures of ${sel}`);
    try {
      /* Searched again once the good picture is served. */
      await until(async () => (await cards(page)).length === 4, 'results');
      await page.evaluate(() => __fake.hooks.api.catSearch(0));
      await until(async () => (await searches(page)).length === 2 && (await cards(page)).length === 4, 'results again');
      await settled('#catGrid');
      assert.deepEqual(await page.$$eval('#catGrid .ccard', els => els.map(e => {
        const ico = [...e.querySelectorAll('.ccIco')].filter(x => !x.hidden);
        return ico.map(x => (x.tagName === 'IMG' ? 'picture' : x.textContent));
      })), [['?'], ['picture'], ['?'], ['?']]);
      /* The button: on its own line under the downloads and chips, at the card's right, the same height in a row. */
      for (const [width, height] of [[960, 600], [1180, 720], [1500, 800]]) {
        await page.setViewportSize({ width, height });
        const place = await page.$$eval('#catGrid .ccard', els => els.map(e => {
          const b = e.querySelector('.cAct').getBoundingClientRect();
          const m = e.querySelector('.ccMeta').getBoundingClientRect();
          const f = e.querySelector('.ccFoot').getBoundingClientRect();
          return { top: Math.round(e.getBoundingClientRect().top), below: b.top >= m.bottom - 0.5, right: Math.abs(b.right - f.right) < 1, btn: Math.round(b.top) };
        }));
        assert.ok(place.every(c => c.below && c.right), `${width}: ${JSON.stringify(place)}`);
        for (const c of place) {
          assert.ok(place.filter(o => o.top === c.top).every(o => o.btn === c.btn), `${width}: one row, one height: ${JSON.stringify(place)}`);
        }
      }

      await page.click('#catGrid .ccard:first-child .ccDesc');
      await until(() => page.$('#catProj .pjTitle'), 'project page');
      await settled('#catProj');
      assert.equal(await page.$eval('#catProj .pjHead', h => [...h.querySelectorAll('.pjIco')].filter(x => !x.hidden).map(x => x.textContent).join()), '?');
      assert.deepEqual(await page.$$eval('.pjGal figure', f => f.filter(x => !x.hidden).map(x => x.querySelector('figcaption').textContent)), ['here']);
      assert.equal(await page.$$eval('#pjBody img', i => i.filter(x => !x.hidden).length), 0);
      assert.equal(await page.textContent('#pjBody'), 'text');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('md: a table of markup and Markdown', async () => {
    const p = await openCatalog(suite);
    const { page } = p;
    try {
      const cases = [
        ['# A', '<h2>A</h2>'],
        ['####### seven', '<p>####### seven</p>'],
        ['###### six', '<h4>six</h4>'],
        ['a\nb\n\nc', '<p>a<br>b</p><p>c</p>'],
        ['- x\n* y\ntext', '<ul><li>x</li><li>y</li></ul><p>text</p>'],
        ['---', '<hr>'],
        ['<center><b>Big</b></center>', '<p>Big</p>'],
        ['<p>one</p><p>two</p>', '<p>one</p><p>two</p>'],
        ['a<br>b', '<p>a<br>b</p>'],
        ['<img src="https://x.example/i.png" onerror="bad()">', '<p><img loading="lazy" src="https://x.example/i.png" alt=""></p>'],
        ['<img src="http://x.example/i.png">', ''],
        /* A list item holding only a picture stays an item; no stray marker paragraph. */
        ['- <img src="https://x.example/i.png">\n- two', '<ul><li><img loading="lazy" src="https://x.example/i.png" alt=""></li><li>two</li></ul>'],
        ['* <img src="https://x.example/i.png"> and text', '<ul><li><img loading="lazy" src="https://x.example/i.png" alt=""> and text</li></ul>'],
        ['a - <img src="https://x.example/i.png">', '<p>a -<br><img loading="lazy" src="https://x.example/i.png" alt=""></p>'],
        ['<a href="https://x.example/"><img src="https://x.example/b.png"></a>', '<p><a href="https://x.example/"><img loading="lazy" src="https://x.example/b.png" alt=""></a></p>'],
        ['<a href="javascript:alert(1)">click</a>', '<p>click</p>'],
        ['[t](http://x.example/)', '<p>[t](http://x.example/)</p>'],
        ['![a"b](https://x.example/"onerror="x)', '<p>![a&quot;b](https://x.example/&quot;onerror=&quot;x)</p>'],
        ['<script>alert(1)</script>', '<p>alert(1)</p>'],
        ['<<img src=x onerror=alert(1)>script>x', '<p>x</p>'],
        ['**b** and `c<d>` `a < b`', '<p><b>b</b> and <code>c</code> <code>a &lt; b</code></p>'],
        ['[q](https://x.example/?a=1&b=2)', '<p><a href="https://x.example/?a=1&amp;b=2">q</a></p>']
      ];
      for (const [src, want] of cases) {
        assert.equal(await page.evaluate(s => __fake.hooks.api.md(s), src), want, JSON.stringify(src));
      }
      const n = await page.evaluate(() => [1, 999, 1000, 1499, 35600, 999499, 1000000, 9000000, 12400000, 12449999].map(__fake.hooks.api.nfmt));
      assert.deepEqual(n, ['1', '999', '1 тис', '1 тис', '36 тис', '999 тис', '1 млн', '9 млн', '12,4 млн', '12,4 млн']);
    } finally {
      await p.close();
    }
  });

  it('English: the catalog reads in English; Modrinth texts stay as they are', async () => {
    const p = await openCatalog(suite, { config: { settings: { language: 'en' } }, locale: 'en-US' });
    const { page } = p;
    try {
      await until(async () => (await cards(page)).length === 2, 'results');
      await until(async () => (await page.textContent('#catKind')).includes('Mods'), 'English kinds');
      assert.deepEqual(await page.$$eval('#catKind button', b => b.map(x => x.textContent)), ['Mods', 'Modpacks', 'Shaders', 'Resource packs']);
      assert.equal(await page.textContent('#catGrid .ccard:first-child .cAct'), 'Install…');
      assert.equal(await page.textContent('#catGrid .ccard:first-child .ccDl'), '⇣ 12,4 M');
      assert.equal(await page.textContent('#catGrid .ccard:first-child .ccDesc'), 'about Sodium');
      await page.selectOption('#catInst', 'van');
      await until(async () => (await page.textContent('#catNote')).startsWith('“'), 'English note');
      assert.equal(await page.textContent('#catNote'), '“Ванілька” — Vanilla. Mods go only into instances with a loader (Fabric, Quilt, Forge, NeoForge).');
      /* The project page's way to Modrinth: an English button. */
      /* The author's description stays as written, the page's words in it too. */
      await page.evaluate(() => __fake.set('mr_project', { value: { id: 'P1', slug: 'sodium', title: 'Мій Sodium', project_type: 'mod', body: 'Скасувати\n\n**Видалити**' } }));
      await page.click('#catGrid .ccard:first-child .ccTitle');
      await until(() => page.$('#catProj .pjTitle'), 'project page');
      await until(async () => (await page.textContent('.pjBar [data-site]')) === 'Open on Modrinth ↗', 'English button');
      assert.equal(await page.$eval('.pjBar [data-site]', b => b.tagName), 'BUTTON');
      assert.equal(await page.textContent('.pjTitle'), 'Мій Sodium');
      assert.equal(await page.textContent('#pjBody'), 'СкасуватиВидалити');
      /* A project without a description says so in English. */
      await page.evaluate(() => __fake.set('mr_project', { value: { id: 'P2', slug: 'iris', title: 'Iris', project_type: 'mod', body: ' ' } }));
      await page.click('[data-back]');
      await page.click('#catGrid .ccard:nth-child(2) .ccTitle');
      await until(async () => (await page.textContent('#catProj .pjTitle').catch(() => '')) === 'Iris', 'the second project page');
      await until(async () => (await page.textContent('#pjBody')) === 'The author added no description.', 'the empty description in English');
    } finally {
      await p.close();
    }
  });
});
