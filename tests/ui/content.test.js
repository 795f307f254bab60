/* The content tab of an instance page over the fake host: rows, the one automatic update check, "Оновити
   все" one file after another with a failure (other tabs drawn meanwhile, and the tab opened again showing
   the run), a failed switch, late answers of another instance, the tab search leading into the catalog,
   kinds that do not fit, removal, the player's place on a scrolled page kept through a check and a removal,
   a removed row leaving before the folder is listed again, a switch kept through a listing that read the
   folder before it, an update check answering after a removal, and rows under their update taking no
   press. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen, noMotion } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const inst = (id, name, loader, version) => ({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '1', created: 1, last_played: 0, played_secs: 0,
  icon: 1, image: null, banner: null, overrides: {}
});
const INSTS = [inst('fab', 'Фабрика', 'fabric', '1.20.1'), inst('van', 'Ванілька', 'vanilla', '1.21')];
const row = (file, title, extra) => Object.assign({ file, enabled: true, title, icon: null, version: '1.0', project_id: 'p-' + file, size: 3 * 1048576 + 400000 }, extra || {});
/* A 1×1 picture. */
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const ROWS = [
  row('a.jar', 'Alpha <img src=x onerror="window.__pwned=1">', { icon: 'https://cdn.example/a.png' }),
  row('b.jar', 'Beta', { enabled: false, version: null, size: 100 }),
  row('c.jar', 'Gamma', { icon: '/home/u/.content-icons/c.png' }),
  row('d.jar', 'Delta')
];
const UPS = [
  { file: 'a.jar', title: 'Alpha', from: '1.0', to: '2.0', version_id: 'VA' },
  { file: 'c.jar', title: 'Gamma', from: '1.0', to: '3.0', version_id: 'VC' },
  { file: 'd.jar', title: 'Delta', from: '1.0', to: '4.0', version_id: 'VD' }
];

const rowsShown = page => page.$$eval('#tabUnderTest .ctRow', r => r.map(x => [x.querySelector('b').textContent, x.querySelector('small').textContent,
  x.classList.contains('off'), (x.querySelector('[data-up]') || {}).textContent || null, x.hidden]));
const calls = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);

async function openTab(suite, results, opts = {}) {
  const p = await suite.open(Object.assign({ config: { results: Object.assign({ instances_list: { value: INSTS }, content_list: { value: ROWS }, content_updates: { value: [] } }, results) } }, opts));
  const { page } = p;
  await page.route('https://**', r => r.fulfill({ status: 200, contentType: 'image/png', body: Buffer.alloc(0) }));
  await page.evaluate(l => {
    __fake.hooks.api.setInstances(l);
    __fake.hooks.go('instances');
    const el = document.createElement('div');
    el.id = 'tabUnderTest';
    document.querySelector('#page-instances').appendChild(el);
  }, INSTS);
  return p;
}
const show = (page, id, tab) => page.evaluate(([i, t]) => __fake.hooks.api.showTab(i, t, document.querySelector('#tabUnderTest')), [id, tab]);

describe('content tab', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('rows, count and sizes; one automatic update check; "Оновити все" counts 1/3..3/3 past a failure', async () => {
    const p = await openTab(suite, { content_updates: { value: UPS } });
    const { page } = p;
    try {
      await show(page, 'fab', 'Моди');
      await until(async () => (await rowsShown(page)).length === 4 && await page.$('[data-ct="all"]'), 'rows with updates');
      assert.deepEqual(await rowsShown(page), [
        [ROWS[0].title, '1.0 • a.jar • 3,4 МБ', false, '↑ 2.0', false],
        ['Beta', 'b.jar • 1 КБ', true, null, false],
        ['Gamma', '1.0 • c.jar • 3,4 МБ', false, '↑ 3.0', false],
        ['Delta', '1.0 • d.jar • 3,4 МБ', false, '↑ 4.0', false]
      ]);
      assert.equal(await page.textContent('#tabUnderTest .ctCount'), '4 моди • увімкнено 3');
      assert.deepEqual(await page.$$eval('#tabUnderTest img.ctIco', i => i.map(x => x.getAttribute('src'))),
        ['https://cdn.example/a.png', 'dvasset://localhost/' + encodeURIComponent('/home/u/.content-icons/c.png')]);
      assert.deepEqual(await page.$$eval('#tabUnderTest .ctTools button', b => b.map(x => x.textContent)),
        ['Перевірити оновлення', 'Оновити все (3)', 'Тека', '+ Додати']);
      assert.deepEqual(await calls(page, 'content_updates'), [{ instance: 'fab', kind: 'mod' }]);
      /* Shown again: no second automatic check. */
      await show(page, 'fab', 'Моди');
      await until(async () => (await rowsShown(page)).length === 4, 'again');
      assert.equal((await calls(page, 'content_updates')).length, 1);

      await page.evaluate(() => {
        window.__up = [];
        __fake.set('content_update', { fn: a => new Promise((res, rej) => window.__up.push({ a, res, rej })) });
      });
      await page.click('[data-ct="all"]');
      const btn = () => page.textContent('[data-ct="all"]');
      for (let i = 1; i <= 3; i++) {
        await until(() => page.evaluate(n => window.__up.length === n, i), `update ${i}`);
        if (i === 2) {
          /* While the run waits on Gamma, another kind's and another instance's tab draw as soon as they are
             listed, and the tab opened again shows its rows: Alpha updated, Gamma under its update, Delta
             still to come, and the run's progress. */
          for (const [id, tab] of [['fab', 'Шейдери'], ['van', 'Ресурспаки'], ['fab', 'Моди']]) {
            await show(page, id, tab);
            await until(async () => (await rowsShown(page)).length === 4, `${id} ${tab} drawn while the update runs`);
          }
          assert.deepEqual((await rowsShown(page)).map(r => [r[0], r[3]]), [[ROWS[0].title, null], ['Beta', null], ['Gamma', '…'], ['Delta', '↑ 4.0']]);
          assert.deepEqual(await page.$$eval('#tabUnderTest .ctRow', rs => rs.slice(1).map(r => [r.querySelector('[data-sw]').getAttribute('aria-disabled'), r.querySelector('[data-rm]').getAttribute('aria-disabled')])),
            [[null, null], ['true', 'true'], [null, null]], 'Gamma locked, Beta and Delta free');
          await page.$eval('#tabUnderTest .ctRow:nth-child(3) [data-sw]', b => b.click());
          assert.deepEqual(await calls(page, 'content_toggle'), [], 'a press on Gamma under its update');
        }
        assert.equal(await btn(), `Оновлюємо ${i}/3…`);
        assert.equal(await page.$eval('[data-ct="all"]', b => b.disabled), true);
        await page.evaluate(n => (n === 2 ? window.__up[n - 1].rej('Хеш не збігся') : window.__up[n - 1].res(null)), i);
      }
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Оновлено' && t[1] === 'Готово до гри'), 'final toast');
      assert.ok((await toastsSeen(page)).some(t => t[0] === 'Не оновився Gamma' && t[1] === 'Хеш не збігся'));
      assert.deepEqual(await page.evaluate(() => window.__up.map(u => u.a)), [
        { instance: 'fab', kind: 'mod', file: 'a.jar', versionId: 'VA' },
        { instance: 'fab', kind: 'mod', file: 'c.jar', versionId: 'VC' },
        { instance: 'fab', kind: 'mod', file: 'd.jar', versionId: 'VD' }]);
      /* Redrawn: only the failed update is still offered. */
      await until(async () => (await page.textContent('[data-ct="all"]').catch(() => '')) === 'Оновити все (1)', 'one update left');
      assert.deepEqual((await rowsShown(page)).map(r => r[3]), [null, null, '↑ 3.0', null]);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a failed switch puts the row back from the native state; a good one dims it and counts', async () => {
    const p = await openTab(suite, {});
    const { page } = p;
    try {
      await show(page, 'fab', 'Моди');
      await until(async () => (await rowsShown(page)).length === 4, 'rows');
      await page.evaluate(() => __fake.set('content_toggle', { value: null }));
      await page.click('#tabUnderTest .ctRow:nth-child(1) [data-sw]');
      assert.equal((await rowsShown(page))[0][2], true);
      await until(async () => (await page.textContent('#tabUnderTest .ctCount')) === '4 моди • увімкнено 2', 'count');
      assert.deepEqual(await calls(page, 'content_toggle'), [{ instance: 'fab', kind: 'mod', file: 'a.jar', enabled: false }]);

      await page.evaluate(() => {
        __fake.set('content_toggle', { fn: () => new Promise((res, rej) => { window.__tgl = () => rej('File exists'); }) });
        __fake.set('content_list', { value: [{ file: 'b.jar', enabled: false, title: 'Beta', icon: null, version: null, project_id: null, size: 5 }] });
      });
      await page.click('#tabUnderTest .ctRow:nth-child(2) [data-sw]');
      assert.equal((await rowsShown(page))[1][2], false);
      await until(() => page.evaluate(() => !!window.__tgl), 'toggle asked');
      await page.evaluate(() => window.__tgl());
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося' && t[1] === 'File exists'), 'failure toast');
      await until(async () => (await rowsShown(page)).length === 1, 'redrawn from the core');
      assert.deepEqual((await rowsShown(page))[0].slice(0, 3), ['Beta', 'b.jar • 1 КБ', true]);
      assert.equal(await page.$eval('#tabUnderTest .ctSw', s => s.classList.contains('on')), false);
    } finally {
      await p.close();
    }
  });

  it('late answers of another instance are dropped; its updates never show on the next one', async () => {
    const p = await openTab(suite, {});
    const { page } = p;
    try {
      await page.evaluate(rows => {
        window.__late = [];
        __fake.set('content_list', { fn: a => (a.instance === 'fab' ? new Promise(r => window.__late.push(() => r(rows))) : [{ file: 'pack.zip', enabled: true, title: 'Pack', icon: null, version: null, project_id: null, size: 2048 }]) });
      }, ROWS);
      await show(page, 'fab', 'Моди');
      await until(() => page.evaluate(() => window.__late.length === 1), 'slow listing');
      assert.match(await page.textContent('#tabUnderTest'), /Дивимось, що встановлено…/);
      await show(page, 'van', 'Ресурспаки');
      await until(async () => (await rowsShown(page)).length === 1, 'second instance');
      await page.evaluate(() => window.__late[0]());
      await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
      assert.deepEqual((await rowsShown(page)).map(r => r[0]), ['Pack']);
      assert.equal(await page.textContent('#tabUnderTest .ctCount'), '1 ресурспак • увімкнено 1');

      /* Updates found for one instance are not shown for the other. */
      await page.evaluate(ups => __fake.set('content_updates', { fn: a => (a.instance === 'fab' ? ups : []) }), UPS);
      await page.evaluate(rows => __fake.set('content_list', { fn: a => (a.instance === 'fab' ? rows : [{ file: 'a.jar', enabled: true, title: 'Same name', icon: null, version: null, project_id: null, size: 1 }]) }), ROWS);
      await show(page, 'fab', 'Моди');
      await until(() => page.$('[data-ct="all"]'), 'updates of fab');
      await show(page, 'van', 'Ресурспаки');
      await until(async () => (await rowsShown(page)).length === 1 && (await rowsShown(page))[0][0] === 'Same name', 'van again');
      assert.equal(await page.$('[data-ct="all"]'), null);
      assert.equal(await page.$('#tabUnderTest [data-up]'), null);
    } finally {
      await p.close();
    }
  });

  it('tab search: filters in place, offers Modrinth, Enter opens the catalog with the text, Escape clears', async () => {
    const p = await openTab(suite, { mr_search: { value: { hits: [], total: 0 } }, mc_versions: { value: { versions: [] } } });
    const { page } = p;
    try {
      await show(page, 'fab', 'Моди');
      await until(async () => (await rowsShown(page)).length === 4, 'rows');
      await page.fill('#tabUnderTest .ctQ', ' GAM ');
      assert.deepEqual((await rowsShown(page)).map(r => r[4]), [true, true, false, true]);
      assert.equal(await page.textContent('#tabUnderTest .ctMr b'), 'Шукати «GAM» на Modrinth');
      assert.equal(await page.textContent('#tabUnderTest .ctMr small'), 'Відкриємо каталог одразу для «Фабрика» • Enter');
      await page.fill('#tabUnderTest .ctQ', 'zzz');
      assert.equal(await page.textContent('#tabUnderTest .ctMr small'), 'У збірці такого немає. Відкриємо каталог одразу для «Фабрика» • Enter');
      /* In English each sentence finds its row. */
      await page.evaluate(() => I18N.set('en'));
      assert.equal(await page.textContent('#tabUnderTest .ctMr small'), 'Nothing like that in the instance. We\'ll open the catalog for “Фабрика” • Enter');
      await page.evaluate(() => I18N.set('uk'));
      await page.press('#tabUnderTest .ctQ', 'Escape');
      assert.equal(await page.inputValue('#tabUnderTest .ctQ'), '');
      assert.equal(await page.isVisible('#tabUnderTest .ctMr'), false);
      assert.deepEqual((await rowsShown(page)).map(r => r[4]), [false, false, false, false]);
      await page.fill('#tabUnderTest .ctQ', 'sodium ');
      await page.press('#tabUnderTest .ctQ', 'Enter');
      await until(() => page.evaluate(() => __fake.hooks.page() === 'catalog'), 'catalog shown');
      await until(async () => (await calls(page, 'mr_search')).length > 0, 'search');
      const s = (await calls(page, 'mr_search')).slice(-1)[0];
      assert.deepEqual([s.query, s.instance, s.kind], ['sodium', 'fab', 'mod']);
      assert.equal(await page.inputValue('#catQ'), 'sodium');
    } finally {
      await p.close();
    }
  });

  it('kinds that do not fit, empty lists, folder, removal, a failing list', async () => {
    const p = await openTab(suite, { content_list: { value: [] }, instance_folder: { error: 'Немає теки' } });
    const { page } = p;
    try {
      await show(page, 'van', 'Моди');
      await until(() => page.$('#tabUnderTest .ctNote'), 'note');
      assert.equal(await page.textContent('#tabUnderTest .ctNote'), 'Для цього потрібна збірка з лоадером (Fabric, Quilt, Forge, NeoForge).');
      assert.equal(await page.$('[data-ct="add"]'), null);
      assert.equal(await page.getAttribute('#tabUnderTest .ctQ', 'placeholder'), 'Знайти у збірці');
      await show(page, 'van', 'Ресурспаки');
      await until(async () => /Тут поки немає ресурспаків/.test(await page.textContent('#tabUnderTest')), 'empty note');
      assert.equal(await page.textContent('#tabUnderTest .ctNote'), 'Тут поки немає ресурспаків. Натисни «+ Додати», щоб знайти на Modrinth.');
      assert.ok(await page.$('[data-ct="add"]'));
      assert.equal(await page.$('[data-ct="check"]'), null);
      await page.click('[data-ct="folder"]');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося відкрити теку' && t[1] === 'Немає теки'), 'folder failure');
      assert.deepEqual(await calls(page, 'instance_folder'), [{ id: 'van', sub: 'resourcepacks' }]);
      await show(page, 'van', 'Світи');
      assert.equal(await page.textContent('#tabUnderTest'), 'Світи з\'являться тут після першої гри.');

      await page.evaluate(rows => __fake.set('content_list', { value: rows }), ROWS);
      await show(page, 'fab', 'Шейдери');
      await until(async () => (await rowsShown(page)).length === 4, 'rows');
      await page.click('#tabUnderTest .ctRow:nth-child(4) [data-rm]');
      assert.equal(await page.textContent('#modal h2'), 'Видалити «Delta»?');
      await page.evaluate(() => { __fake.set('content_remove', { value: null }); __fake.set('content_list', { error: 'Не вдалося прочитати теку' }); });
      await page.click('#ctRmYes');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Видалено' && t[1] === 'Delta'), 'removed');
      assert.deepEqual(await calls(page, 'content_remove'), [{ instance: 'fab', kind: 'shader', file: 'd.jar' }]);
      await until(async () => (await page.textContent('#tabUnderTest')) === 'Не вдалося прочитати теку', 'list failure shown');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  /* The instance page itself with 16 mods at 960×600, scrolled to its bottom: the page's scroll after "Перевірити
     оновлення" (while the list is asked again and once it is drawn), then the last row removed through "✕" →
     "Видалити" (by the mouse, or by the keyboard, which stays on the "✕" of the row now last). The listing is
     held until the test has read the page, so the window lays the page out in between: the removed row and
     the count go before the listing answers, and its draw leaves the place and the keyboard as they were. A
     row removed from the middle while the listing is held: the rows that move up act on their own files, and
     a failed removal keeps its row. A switch made while a listing is on its way (asked after a removal, or
     asked by a check while the switch is under way) is not undone when that listing answers with the folder
     as it read it, and the count follows the rows from the click. Then the updates under the tab's own
     changes (see below). */
  it('a scrolled page keeps its place through a check and a removal, in the light theme and over a picture', async () => {
    const mods = Array.from({ length: 16 }, (_, i) => row(`m${i + 1}.jar`, `Мод ${i + 1}`));
    const ART = { panorama: ['/g/art/p/0.png'], blocks: [], block_tops: [], block_sides: [], panoramas: [{ id: 'p', label: 'Minecraft 1.21', files: ['/g/art/p/0.png'] }] };
    const p = await suite.open({
      config: { settings: { theme: 'light', animations: false }, results: { instances_list: { value: INSTS }, content_updates: { value: [] }, game_art: { value: ART } } },
      init: noMotion
    });
    const { page } = p;
    /* [theme, the window shows a picture, removal by the keyboard] */
    const CASES = [['light', false, false], ['minecraft', true, true]];
    const stage = () => page.evaluate(() => {
      const st = document.getElementById('stage');
      return { top: st.scrollTop, max: st.scrollHeight - st.clientHeight };
    });
    const heldList = what => until(() => page.evaluate(() => __fake.held.some(h => h.command === 'content_list' && !h.done)), what);
    /* Every listing asked so far answers with what the folder holds now. */
    const answerList = async what => {
      await heldList(what);
      await page.evaluate(() => __fake.held.forEach((h, i) => {
        if (h.command === 'content_list' && !h.done) __fake.release(i, { value: window.__mods });
      }));
    };
    try {
      await page.setViewportSize({ width: 960, height: 600 });
      await page.evaluate(() => {
        __fake.set('content_list', { hold: true });
        __fake.set('content_remove', { fn: a => { window.__mods = window.__mods.filter(m => m.file !== a.file); return null; } });
        __fake.set('content_toggle', { fn: a => { window.__mods.find(m => m.file === a.file).enabled = a.enabled; return null; } });
      });
      for (const [theme, picture, keys] of CASES) {
        const at = `${theme} theme`;
        await page.evaluate(([t, m, l]) => {
          window.__mods = m;
          __fake.hooks.setS('theme', t);
          __fake.hooks.api.setInstances(l);
          __fake.hooks.go('instances');
          __fake.hooks.hooks.call('openDetail', 'fab');
        }, [theme, mods, INSTS]);
        await until(() => page.evaluate(([t, pic]) => (document.documentElement.getAttribute('data-theme') || 'minecraft') === t &&
          document.documentElement.classList.contains('bgPic') === pic, [theme, picture]), `${at}: the window's look`);
        await answerList(`${at}: the first listing`);
        await until(async () => (await page.$$('#dTab .ctRow')).length === 16, `${at}: 16 rows`);
        const toBottom = async () => {
          await page.evaluate(() => { const st = document.getElementById('stage'); st.scrollTop = st.scrollHeight; });
          return until(async () => { const s = await stage(); return s.top > 0 && s.max - s.top <= 1 && s; }, `${at}: the page at its bottom`);
        };
        const bottom = await toBottom();

        const fresh = async () => (await toastsSeen(page)).filter(t => t[0] === 'Усе свіже').length;
        const before = await fresh();
        /* The tools stand above the window's view now: pressed where they are, without scrolling to them. */
        await page.$eval('#dTab [data-ct="check"]', b => b.click());
        await heldList(`${at}: the listing after the check`);
        const during = (await stage()).top;
        await answerList(`${at}: the listing after the check`);
        await until(() => page.evaluate(() => { const b = document.querySelector('#dTab [data-ct="check"]'); return b && !b.disabled && b.textContent === 'Перевірити оновлення'; }), `${at}: the check answered`);
        assert.equal(await fresh(), before + 1, `${at}: the check's answer`);
        const after = (await stage()).top;
        assert.ok(Math.abs(during - bottom.top) <= 4 && Math.abs(after - bottom.top) <= 4,
          `${at}: scrolled to ${bottom.top} px, ${during} px while the list is asked again, ${after} px after the check`);

        await toBottom();
        const last = '#dTab .ctRow[data-n="15"] [data-rm]';
        if (keys) {
          await page.focus(last);
          await page.keyboard.press('Enter');
          await until(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'ctRmYes'), `${at}: "Видалити" takes the keyboard`);
          await page.keyboard.press('Enter');
        } else {
          await page.click(last);
          await page.click('#ctRmYes');
        }
        const countIs = async text => (await page.textContent('#dTab .ctCount')) === text;
        const listing = () => page.evaluate(() => __fake.held.some(h => h.command === 'content_list' && !h.done));
        await until(async () => (await page.$$('#dTab .ctRow')).length === 15 && await countIs('15 модів • увімкнено 15'), `${at}: the removed row gone and counted`);
        assert.equal(await listing(), true, `${at}: the row went before the listing answered`);
        const look = () => page.evaluate(() => {
          const st = document.getElementById('stage');
          const view = st.getBoundingClientRect();
          const rs = [...document.querySelectorAll('#dTab .ctRow')];
          const r = rs[rs.length - 1].getBoundingClientRect();
          return { title: rs[rs.length - 1].querySelector('b').textContent, top: Math.round(r.top), bottom: Math.round(r.bottom), view: [Math.round(view.top), Math.round(view.bottom)],
            scroll: st.scrollTop, focus: document.activeElement === rs[rs.length - 1].querySelector('[data-rm]') };
        });
        const early = await look();
        await page.evaluate(() => { window.__drawn = document.querySelector('#dTab .ctRow'); });
        await answerList(`${at}: the listing after the removal`);
        await until(() => page.evaluate(() => !window.__drawn.isConnected && document.querySelectorAll('#dTab .ctRow').length === 15), `${at}: the listing drawn`);
        const seen = await look();
        for (const [when, v] of [['before the listing', early], ['after the listing', seen]]) {
          assert.equal(v.title, 'Мод 15', `${at}, ${when}`);
          assert.ok(v.top >= v.view[0] && v.bottom <= v.view[1], `${at}, ${when}: the row above the removed one stands at ${v.top}..${v.bottom} px, the page shows ${v.view.join('..')} px`);
          if (keys) assert.equal(v.focus, true, `${at}, ${when}: the keyboard on the "✕" of the row now last`);
        }
        assert.ok(Math.abs(seen.scroll - early.scroll) <= 1, `${at}: scrolled to ${early.scroll} px before the listing, ${seen.scroll} px after it`);
        if (keys) {
          /* Answers every listing held now with what window[from] holds. */
          const release = from => page.evaluate(f => __fake.held.forEach((h, i) => {
            if (h.command === 'content_list' && !h.done) __fake.release(i, { value: window[f] });
          }), from);
          /* Notes the rows drawn and the listings asked so far (mark); then (settled) waits for the tab to draw
             the listings answered since, or to ask again, which the folder as it stands answers, and gives the
             switches and the count drawn. */
          const mark = () => page.evaluate(() => {
            window.__drawn = document.querySelector('#dTab .ctRow');
            window.__asked = __fake.held.length;
          });
          const settled = async what => {
            await until(() => page.evaluate(() => !window.__drawn.isConnected || __fake.held.length > window.__asked), `${at}: ${what}: the listing answered`);
            await release('__mods');
            await until(() => page.evaluate(() => !window.__drawn.isConnected && !__fake.held.some(h => h.command === 'content_list' && !h.done)), `${at}: ${what}: the tab drawn`);
            const shown = await page.$$eval('#dTab .ctRow', rs => rs.map(r => [r.querySelector('b').textContent, r.classList.contains('off'), r.querySelector('[data-sw]').getAttribute('aria-checked')]));
            return { shown, on: shown.filter(r => !r[1]).length, count: await page.textContent('#dTab .ctCount') };
          };
          /* A switch made while the listing after a removal is on its way: that listing read the folder before
             the switch ("Мод 6" still on) and answers after it; "Мод 6" stays off. */
          await page.click('#dTab .ctRow[data-n="4"] [data-rm]');
          assert.equal(await page.textContent('#modal h2'), 'Видалити «Мод 5»?');
          await page.click('#ctRmYes');
          await until(async () => (await page.$$('#dTab .ctRow')).length === 14, `${at}: "Мод 5" gone`);
          await heldList(`${at}: the listing after removing "Мод 5"`);
          await page.evaluate(() => { window.__read = JSON.parse(JSON.stringify(window.__mods)); });
          await page.click('#dTab .ctRow[data-n="4"] [data-sw]');
          await until(async () => (await calls(page, 'content_toggle')).length === 2, `${at}: the switch`);
          assert.deepEqual((await calls(page, 'content_toggle'))[1], { instance: 'fab', kind: 'mod', file: 'm6.jar', enabled: false });
          await mark();
          await release('__read');
          let v = await settled('a switch after the removal');
          assert.deepEqual(v.shown.find(r => r[0] === 'Мод 6'), ['Мод 6', true, 'false'], `${at}: "Мод 6" after the listing read before its switch`);
          assert.deepEqual([v.count, v.on], ['14 модів • увімкнено 13', 13], `${at}: the count after the listing read before the switch`);

          /* A listing asked ("Перевірити оновлення") while a switch is under way, answering before the file is
             renamed: "Мод 7" stays off, and the count shows it off from the click. */
          await page.evaluate(() => __fake.set('content_toggle', { hold: true }));
          await page.click('#dTab .ctRow[data-n="5"] [data-sw]');
          await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'content_toggle' && !h.done)), `${at}: the switch of "Мод 7" under way`);
          assert.equal(await page.textContent('#dTab .ctCount'), '14 модів • увімкнено 12', `${at}: counted at the click`);
          await page.$eval('#dTab [data-ct="check"]', b => b.click());
          await heldList(`${at}: the listing after the check`);
          await mark();
          await release('__mods');
          await page.evaluate(() => __fake.held.forEach((h, i) => {
            if (h.command !== 'content_toggle' || h.done) return;
            window.__mods.find(m => m.file === h.args.file).enabled = h.args.enabled;
            __fake.release(i, { value: null });
          }));
          v = await settled('a check under a switch');
          assert.deepEqual(v.shown.find(r => r[0] === 'Мод 7'), ['Мод 7', true, 'false'], `${at}: "Мод 7" after the listing asked under its switch`);
          assert.deepEqual([v.count, v.on], ['14 модів • увімкнено 12', 12], `${at}: the count after the listing asked under the switch`);
          await page.evaluate(() => __fake.set('content_toggle', { fn: a => { window.__mods.find(m => m.file === a.file).enabled = a.enabled; return null; } }));
          continue;
        }

        await page.click('#dTab .ctRow[data-n="7"] [data-rm]');
        assert.equal(await page.textContent('#modal h2'), 'Видалити «Мод 8»?');
        await page.click('#ctRmYes');
        await until(async () => (await page.$$('#dTab .ctRow')).length === 14 && await countIs('14 модів • увімкнено 14'), `${at}: a middle row gone`);
        assert.equal(await listing(), true, `${at}: the middle row went before the listing answered`);
        assert.deepEqual(await page.$$eval('#dTab .ctRow b', b => b.map(x => x.textContent)), mods.slice(0, 15).map(m => m.title).filter(t => t !== 'Мод 8'));
        /* "Мод 9" stands where "Мод 8" stood: its own switch and "✕". */
        await page.click('#dTab .ctRow[data-n="7"] [data-sw]');
        await until(async () => (await calls(page, 'content_toggle')).length === 1, `${at}: a switch`);
        assert.deepEqual(await calls(page, 'content_toggle'), [{ instance: 'fab', kind: 'mod', file: 'm9.jar', enabled: false }]);
        await until(async () => await countIs('14 модів • увімкнено 13'), `${at}: "Мод 9" switched off`);
        await page.evaluate(() => __fake.set('content_remove', { error: 'Файл зайнятий' }));
        await page.click('#dTab .ctRow[data-n="7"] [data-rm]');
        assert.equal(await page.textContent('#modal h2'), 'Видалити «Мод 9»?');
        await page.click('#ctRmYes');
        await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося видалити' && t[1] === 'Файл зайнятий'), `${at}: the failed removal`);
        assert.deepEqual((await calls(page, 'content_remove')).map(a => a.file), ['m16.jar', 'm8.jar', 'm9.jar']);
        await answerList(`${at}: the listing after the failed removal`);
        await until(async () => (await page.$$eval('#dTab .ctRow.off b', b => b.map(x => x.textContent))).join() === 'Мод 9' &&
          (await page.$$('#dTab .ctRow')).length === 14 && !(await listing()), `${at}: "Мод 9" stays, switched off`);
        await page.evaluate(() => __fake.set('content_remove', { fn: a => { window.__mods = window.__mods.filter(m => m.file !== a.file); return null; } }));
      }
      /* Updates under the tab's own changes. An update check on its way ("Перевірити оновлення", and the tab's
         first check, which a fabric instance of its own asks anew) when "Мод 6" is removed answers with updates
         of "Мод 6" and "Мод 9": only the rows' files are offered and updated. A row under its update takes no
         press until the listing names its new file: "Мод 9" after its "↑" answered, with the listing held, and
         "Мод 6" while "Оновити все" waits on its update; a switch pressed before the update lands first, and a
         row asked about for removal is left to the question. */
      const FAB2 = inst('fab2', 'Друга', 'fabric', '1.20.1');
      const up = n => ({ file: `m${n}.jar`, title: `Мод ${n}`, from: '1.0', to: '2.0', version_id: `v${n}` });
      const nOf = title => page.$$eval('#dTab .ctRow', (rs, t) => rs.findIndex(r => r.querySelector('b').textContent === t), title);
      const ctl = async (title, sel) => `#dTab .ctRow[data-n="${await nOf(title)}"] ${sel}`;
      const sent = async () => ({ toggle: (await calls(page, 'content_toggle')).length, remove: (await calls(page, 'content_remove')).length });
      const veilOn = () => page.evaluate(() => document.querySelector('#veil').classList.contains('on'));
      const toasted = async (title, line) => (await toastsSeen(page)).filter(t => t[0] === title && t[1] === line).length;
      /* Answers the listings asked (now and later) with the folder as it stands, until the tab shows ok(). */
      const drawnWhen = (ok, what) => until(async () => {
        const busyStill = await page.evaluate(() => {
          __fake.held.forEach((h, i) => {
            if (h.command === 'content_list' && !h.done) __fake.release(i, { value: window.__mods });
          });
          const check = document.querySelector('#dTab [data-ct="check"]');
          return !check || check.disabled || __fake.held.some(h => h.command === 'content_list' && !h.done);
        });
        return !busyStill && page.evaluate(ok);
      }, what);
      /* Presses a row's control whether or not it takes presses now (and wherever a toast stands). */
      const press = async (title, sel) => page.$eval(await ctl(title, sel), b => b.click());
      const open = async id => {
        await page.evaluate(([m, l, i]) => {
          window.__mods = m;
          __fake.hooks.api.setInstances(l);
          __fake.hooks.go('instances');
          __fake.hooks.hooks.call('openDetail', i);
        }, [mods.map(m => Object.assign({}, m)), [...INSTS, FAB2], id]);
        await drawnWhen(() => document.querySelectorAll('#dTab .ctRow').length === 16 && [...document.querySelectorAll('#dTab .ctRow small')].some(s => s.textContent.includes('m1.jar')), `${id}: 16 rows`);
      };
      await page.evaluate(() => {
        window.__renamed = m => Object.assign(m, { file: m.file.replace(/\.jar$/, '-2.jar'), version: '2.0' });
        __fake.set('content_updates', { hold: true });
        __fake.set('content_update', { fn: a => { window.__renamed(window.__mods.find(m => m.file === a.file)); return null; } });
      });
      for (const [what, id, byTool] of [['"Перевірити оновлення"', 'fab', true], ['the tab\'s first check', 'fab2', false]]) {
        await open(id);
        if (byTool) await page.$eval('#dTab [data-ct="check"]', b => b.click());
        await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'content_updates' && !h.done)), `${what}: the check asked`);
        await press('Мод 6', '[data-rm]');
        await page.click('#ctRmYes');
        await until(async () => (await nOf('Мод 6')) < 0, `${what}: "Мод 6" gone`);
        await page.evaluate(ups => __fake.held.forEach((h, i) => {
          if (h.command === 'content_updates' && !h.done) __fake.release(i, { value: ups });
        }), [up(6), up(9)]);
        await drawnWhen(() => document.querySelectorAll('#dTab .ctRow').length === 15 && !!document.querySelector('#dTab [data-ct="all"]'), `${what}: the check's answer drawn`);
        assert.equal(await page.textContent('#dTab [data-ct="all"]'), 'Оновити все (1)', what);
        assert.deepEqual(await page.$$eval('#dTab .ctRow [data-up]', b => b.map(x => [x.closest('.ctRow').querySelector('b').textContent, x.textContent])), [['Мод 9', '↑ 2.0']], what);
        const asked = (await calls(page, 'content_update')).length;
        const done = await toasted('Оновлено', 'Готово до гри');
        await page.click('#dTab [data-ct="all"]');
        await until(async () => (await toasted('Оновлено', 'Готово до гри')) > done, `${what}: "Оновити все" done`);
        assert.deepEqual((await calls(page, 'content_update')).slice(asked), [{ instance: id, kind: 'mod', file: 'm9.jar', versionId: 'v9' }], what);
        await drawnWhen(() => !document.querySelector('#dTab [data-ct="all"]') && [...document.querySelectorAll('#dTab .ctRow small')].some(s => s.textContent.includes('m9-2.jar')), `${what}: the updated "Мод 9" listed`);
      }

      await open('fab');
      await page.evaluate(ups => __fake.set('content_updates', { value: ups }), [up(6), up(7), up(9)]);
      await page.$eval('#dTab [data-ct="check"]', b => b.click());
      await drawnWhen(() => (document.querySelector('#dTab [data-ct="all"]') || {}).textContent === 'Оновити все (3)', 'the check offering "Мод 6", "Мод 7" and "Мод 9"');
      /* "Мод 9" updated by its "↑": until the listing names m9-2.jar its switch and "✕" do nothing. */
      let count = await sent();
      await page.click(await ctl('Мод 9', '[data-up]'));
      await until(async () => (await toasted('Оновлено', 'Мод 9 → 2.0')) > 0 && (await nOf('Мод 9')) >= 0 &&
        await page.evaluate(() => __fake.held.some(h => h.command === 'content_list' && !h.done)), '"Мод 9" updated, its listing held');
      await press('Мод 9', '[data-sw]');
      await press('Мод 9', '[data-rm]');
      assert.deepEqual([await sent(), await veilOn()], [count, false], 'the switch and "✕" of "Мод 9" after its update, before the listing');
      assert.equal(await page.getAttribute(await ctl('Мод 9', '[data-sw]'), 'aria-checked'), 'true');
      await drawnWhen(() => [...document.querySelectorAll('#dTab .ctRow small')].some(s => s.textContent.includes('m9-2.jar')), 'the listing naming m9-2.jar');
      await press('Мод 9', '[data-sw]');
      await until(async () => (await sent()).toggle === count.toggle + 1, 'the switch of the listed "Мод 9"');
      assert.deepEqual((await calls(page, 'content_toggle')).slice(-1), [{ instance: 'fab', kind: 'mod', file: 'm9-2.jar', enabled: false }]);

      /* "Мод 6" switched off, the switch still on its way, then "Оновити все": the update waits for the switch
         to land, and the row takes no press from the moment its turn comes until it is listed anew. */
      await page.evaluate(() => {
        window.__landed = false;
        window.__upd = [];
        __fake.set('content_toggle', { fn: a => new Promise(res => { window.__land = () => {
          window.__mods.find(m => m.file === a.file).enabled = a.enabled;
          window.__landed = true;
          res(null);
        }; }) });
        __fake.set('content_update', { fn: a => new Promise(res => window.__upd.push({ a, landed: window.__landed, res: () => {
          window.__renamed(window.__mods.find(m => m.file === a.file));
          res(null);
        } })) });
      });
      await until(async () => (await sent()).toggle === count.toggle + 1 && await page.evaluate(() => !__fake.held.some(h => h.command === 'content_list' && !h.done)), 'the switch of "Мод 9" landed');
      count = await sent();
      await press('Мод 6', '[data-sw]');
      assert.deepEqual((await calls(page, 'content_toggle')).slice(-1), [{ instance: 'fab', kind: 'mod', file: 'm6.jar', enabled: false }]);
      const done = await toasted('Оновлено', 'Готово до гри');
      await page.click('#dTab [data-ct="all"]');
      const untouched = async when => {
        await press('Мод 6', '[data-sw]');
        await press('Мод 6', '[data-rm]');
        assert.deepEqual([await sent(), await veilOn()], [{ toggle: count.toggle + 1, remove: count.remove }, false], `the switch and "✕" of "Мод 6" ${when}`);
      };
      await untouched('with its switch on its way');
      await page.evaluate(() => window.__land());
      await until(() => page.evaluate(() => window.__upd.length === 1), 'the update of "Мод 6" asked');
      assert.deepEqual(await page.evaluate(() => window.__upd.map(u => [u.a.file, u.landed])), [['m6.jar', true]], 'the update asked after the switch landed');
      await untouched('while its update runs');
      /* "Мод 7", whose turn comes next, asked about for removal meanwhile: "Оновити все" leaves it to the
         question, and "Видалити" removes it. */
      await press('Мод 7', '[data-rm]');
      assert.equal(await page.textContent('#modal h2'), 'Видалити «Мод 7»?');
      await page.evaluate(() => window.__upd[0].res());
      await until(async () => (await toasted('Оновлено', 'Готово до гри')) > done || await page.evaluate(() => window.__upd.length > 1), '"Оновити все" past "Мод 7"');
      assert.deepEqual(await page.evaluate(() => window.__upd.map(u => u.a.file)), ['m6.jar'], '"Оновити все" with the removal of "Мод 7" asked');
      await page.click('#ctRmYes');
      await until(async () => (await nOf('Мод 7')) < 0, '"Мод 7" removed');
      assert.deepEqual((await calls(page, 'content_remove')).slice(-1), [{ instance: 'fab', kind: 'mod', file: 'm7.jar' }]);
      await drawnWhen(() => [...document.querySelectorAll('#dTab .ctRow small')].some(s => s.textContent.includes('m6-2.jar')), 'the listing naming m6-2.jar');
      assert.deepEqual(await page.$$eval('#dTab .ctRow', rs => rs.filter(r => r.querySelector('b').textContent === 'Мод 6').map(r => [r.classList.contains('off'), r.querySelector('[data-sw]').getAttribute('aria-checked')])),
        [[true, 'false']], '"Мод 6" listed anew, switched off');
      await page.evaluate(() => __fake.set('content_toggle', { fn: a => { window.__mods.find(m => m.file === a.file).enabled = a.enabled; return null; } }));
      await press('Мод 6', '[data-sw]');
      assert.deepEqual((await calls(page, 'content_toggle')).slice(-1), [{ instance: 'fab', kind: 'mod', file: 'm6-2.jar', enabled: true }]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('icons that do not load (every Modrinth row offline, a missing local file) show "?", never a broken picture', async () => {
    const rows = [
      row('a.jar', 'Offline', { icon: 'https://cdn.modrinth.com/data/a/icon.png' }),
      row('b.jar', 'Loads', { icon: 'https://cdn.example/ok.png' }),
      row('c.jar', 'Local, missing', { icon: '/home/u/.content-icons/gone.png' }),
      row('d.jar', 'None')
    ];
    const p = await openTab(suite, { content_list: { value: rows } });
    const { page } = p;
    /* Only the one good address answers; everything else is out of reach, as offline. */
    await page.unroute('https://**');
    await page.route('https://cdn.example/ok.png', r => r.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
    try {
      await show(page, 'fab', 'Моди');
      await until(() => page.$$eval('#tabUnderTest .ctRow img', i => i.length === 3 && i.every(x => x.hidden || (x.complete && x.naturalWidth > 0))), 'icons settled');
      assert.deepEqual(await page.$$eval('#tabUnderTest .ctRow', els => els.map(e => [e.querySelector('b').textContent,
        [...e.querySelectorAll('.ctIco')].filter(x => !x.hidden).map(x => (x.tagName === 'IMG' ? 'picture' : x.textContent)).join()])),
      [['Offline', '?'], ['Loads', 'picture'], ['Local, missing', '?'], ['None', '?']]);
    } finally {
      await p.close();
    }
  });
});
