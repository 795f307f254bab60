/* The page in English over the fake host: names the player wrote stay as written wherever they show, and
   the flows' own texts (settings rows, the account menu, the import line) leave no Ukrainian behind. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, cyrillicLeft, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const inst = (id, name, loader, version) => ({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '1.0', created: 1700000000, last_played: 0,
  played_secs: 0, icon: 2, image: null, banner: null, overrides: {}
});
/* Names that are texts of the page too: in English they must still read as the player wrote them. */
const LIST = [inst('mods', 'Моди', 'fabric', '1.20.1'), inst('home', 'Головна', 'vanilla', '1.21')];
const ACCOUNTS = { active: 'a1', accounts: [
  { id: 'a1', kind: 'offline', name: 'Steve', uuid: '0'.repeat(32) },
  { id: 'a2', kind: 'microsoft', name: 'Notch', uuid: '1'.repeat(32) },
  { id: 'a3', kind: 'offline', name: 'Alex', uuid: '2'.repeat(32) }] };

describe('English page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const open = (results = {}, settings = {}) => suite.open({ config: {
    settings: Object.assign({ language: 'en' }, settings),
    results: Object.assign({ instances_list: { value: LIST }, accounts_list: { value: ACCOUNTS } }, results)
  } });
  const english = page => until(async () => (await page.textContent('#ttl')) === 'Home', 'English');

  it('instance names stay as written: grid, instance header, menu, catalog selector, storage list', async () => {
    const storage = { instances: 1024, game: 1024, assets: 1024, java: 1024, cache: 1024, logs: 1024, free: 1024 ** 3,
      per: [{ id: 'mods', name: 'Моди', size: 1024 }, { id: 'home', name: 'Головна', size: 2048 }] };
    const p = await open({ storage_info: { value: storage }, mr_search: { value: { hits: [], total: 0 } }, mc_versions: { value: { versions: [] } } });
    const { page } = p;
    try {
      await english(page);
      await page.evaluate(() => __fake.hooks.go('instances'));
      await until(() => page.$('#iGrid .icard[data-card="mods"]'), 'cards');
      assert.deepEqual(await page.$$eval('#iGrid .icName', els => els.map(e => e.textContent)), ['Моди', 'Головна']);
      await page.click('.icard[data-card="mods"] .icName', { button: 'right' });
      await until(() => page.$('#ctx:not([hidden])'), 'menu');
      assert.equal(await page.textContent('#ctx .ctxHead b'), 'Моди');
      assert.deepEqual(await cyrillicLeft(page, '#ctx'), []);
      await page.keyboard.press('Escape');
      await page.click('.icard[data-card="mods"] .icName');
      await until(() => page.$('#instDetail:not([hidden]) .dName'), 'instance page');
      assert.equal(await page.textContent('#instDetail .dName'), 'Моди');

      await page.evaluate(() => __fake.hooks.go('catalog'));
      await until(() => page.$('#catInst option[value="mods"]'), 'catalog selector');
      assert.deepEqual(await page.$$eval('#catInst option', els => els.map(e => e.textContent)),
        ['All — no instance', 'Моди • Fabric 1.20.1', 'Головна • Vanilla 1.21']);

      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="storage"]', 'click');
      await until(() => page.$('[data-per="1"] .pn'), 'storage list');
      await until(async () => (await page.$$eval('.stPer .pn', els => els.map(e => e.textContent))).sort().join() === 'Головна,Моди', 'names in the storage list');
      assert.deepEqual(await cyrillicLeft(page, '[data-row="storage"]'), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('sentences keep the names in them as written, and a count of one reads in the singular', async () => {
    const p = await open();
    const { page } = p;
    try {
      await english(page);
      await page.evaluate(() => __fake.hooks.hooks.call('deleteInst', 'mods', false));
      await until(() => page.$('#modal .dlg h2'), 'the delete dialog');
      await until(async () => (await page.textContent('#modal h2')) === 'Delete “Моди”?', `the question: ${await page.textContent('#modal h2')}`);
      await page.evaluate(() => __fake.hooks.closeModal());

      const found = (name, mods, worlds) => ({ launcher: 'Prism Launcher', name, version: '1.20.1', loader: 'fabric', loader_version: null,
        dir: '/x/' + name, mods, worlds });
      await page.evaluate(list => {
        __fake.set('import_scan', { value: list });
        __fake.hooks.api.importLaunchers();
      }, [found('Моди', 1, 1), found('Головна', 21, 2)]);
      await until(async () => (await page.$$('#modal .impRow')).length === 2, 'the import list');
      const rows = () => page.$$eval('.impRow small', els => els.map(e => e.textContent).join('|'));
      const want = 'Fabric 1.20.1 · 1 mod · worlds: 1 · you already have it|Fabric 1.20.1 · 21 mods · worlds: 2';
      await until(async () => (await rows()) === want, 'the import rows').catch(async e => assert.equal(await rows(), want, e.message));
      assert.deepEqual(await page.$$eval('.impRow b', els => els.map(e => e.textContent)), ['Моди', 'Головна']);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('notices the page composes keep the names in them as written; a failed download inside an update reads in English', async () => {
    /* Names that are the page's own words: "Моди" is "Mods", "Налаштування" "Settings", "Ванілла" "Vanilla". */
    const versions = { latest_release: '1.21', latest_snapshot: '1.21',
      versions: [{ id: '1.21', kind: 'release', released: '2024-01-01' }] };
    const p = await open({
      mc_versions: { value: versions },
      loaders_for: { value: { fabric: null, quilt: null, neoforge: null, forge: null } },
      instance_create: { value: inst('made', 'Моди', 'vanilla', '1.21') },
      instance_update: { value: { id: 'home', name: 'Налаштування' } }
    }, { servers: [{ n: 'Ванілла', ip: 'a.test', instId: null }] });
    const { page } = p;
    const seen = want => until(async () => (await toastsSeen(page)).some(t => t[0] === want[0] && t[1] === want[1]),
      want.join(' / ')).catch(async e => assert.deepEqual((await toastsSeen(page)).pop(), want, e.message));
    try {
      await english(page);
      const flows = [
        ['an instance made in the wizard', ['Instance created', 'Моди • Vanilla 1.21'], async () => {
          await page.evaluate(() => __fake.hooks.hooks.call('newInstance'));
          await until(() => page.$('#modal .wzV[data-v="1.21"]'), 'version step');
          await page.click('#modal .wzV[data-v="1.21"]');
          await page.click('#modal [data-w="next"]');
          await until(() => page.$('#modal [data-l="vanilla"]'), 'loader step');
          await page.click('#modal [data-l="vanilla"]');
          await page.click('#modal [data-w="next"]');
          await until(() => page.$('#modal input[data-w="name"]'), 'name step');
          await page.fill('#modal input[data-w="name"]', 'Моди');
          await page.click('#modal [data-w="next"]');
        }],
        ['an instance renamed', ['Instance renamed', 'Налаштування'], async () => {
          await page.evaluate(() => __fake.hooks.hooks.call('renameInst', 'home'));
          await until(() => page.$('#veil.on #modal input[name="n"]'), 'rename dialog');
          await page.fill('#modal input[name="n"]', 'Налаштування');
          await page.click('#modal [type=submit]');
        }],
        ['a game started outside the play button', ['Game running', 'Моди'], () =>
          page.evaluate(() => __fake.emit('game', { id: 'mods', state: 'running', message: '' }))],
        ['a server removed', ['Server removed', 'Ванілла'], async () => {
          await page.evaluate(() => __fake.hooks.go('servers'));
          await until(() => page.$('#srvList .sCard[data-i="1"] [data-act="del"]'), 'server cards');
          await page.dispatchEvent('#srvList .sCard[data-i="1"] [data-act="del"]', 'click');
        }]
      ];
      for (const [what, want, act] of flows) {
        await act();
        await seen(want).catch(e => assert.fail(`${what}: ${e.message}`));
      }

      /* Downloads failing inside "Оновити все": the file as written, the cause in English when it is the
         page's own. */
      const FAILS = {
        'sodium.jar': 'Не вдалося завантажити sodium.jar: HTTP status server error (503 Service Unavailable) for url (https://cdn.modrinth.test/sodium.jar)',
        'Моди.jar': "Не вдалося завантажити Моди.jar: Немає зв'язку з Modrinth"
      };
      await page.evaluate(([l, fails]) => {
        __fake.set('content_list', { value: [
          { file: 'sodium.jar', enabled: true, title: 'Sodium', icon: null, version: '1.0', project_id: 'p-s', size: 1024 },
          { file: 'Моди.jar', enabled: true, title: 'Моди', icon: null, version: '1.0', project_id: 'p-m', size: 1024 }] });
        __fake.set('content_updates', { value: [
          { file: 'sodium.jar', title: 'Sodium', from: '1.0', to: '2.0', version_id: 'VS' },
          { file: 'Моди.jar', title: 'Моди', from: '1.0', to: '2.0', version_id: 'VM' }] });
        __fake.set('content_update', { fn: a => Promise.reject(fails[a.file]) });
        __fake.hooks.api.setInstances(l);
        __fake.hooks.go('instances');
        const el = document.createElement('div');
        el.id = 'tabUnderTest';
        document.querySelector('#page-instances').appendChild(el);
        __fake.hooks.api.showTab('mods', 'Моди', el);
      }, [LIST, FAILS]);
      await until(() => page.$('#tabUnderTest [data-ct="all"]'), 'the update-all button');
      await page.click('#tabUnderTest [data-ct="all"]');
      for (const want of [
        ['Sodium was not updated', 'Could not download sodium.jar: HTTP status server error (503 Service Unavailable) for url (https://cdn.modrinth.test/sodium.jar)'],
        ['Моди was not updated', 'Could not download Моди.jar: No connection to Modrinth']
      ]) await seen(want);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the downloads rows, the account menu and the import line leave no Ukrainian', async () => {
    const p = await open({}, { dl_auto: false });
    const { page } = p;
    try {
      await english(page);
      await page.evaluate(() => __fake.hooks.go('settings'));
      await page.dispatchEvent('.setNav [data-sp="net"]', 'click');
      await until(() => page.$('[data-row="dl_timeout"] .unit'), 'the timeout row');
      assert.equal(await page.textContent('[data-row="dl_timeout"] .unit'), 's');
      assert.deepEqual(await cyrillicLeft(page, '#setBody'), []);

      await page.click('#acct');
      await until(() => page.$('#menu .mAcc'), 'account menu');
      assert.deepEqual(await page.$$eval('#menu .mAcc small', els => els.map(e => e.textContent)), ['licence', 'offline']);
      assert.deepEqual(await cyrillicLeft(page, '#menu'), []);
      await page.keyboard.press('Escape');

      /* The import dialog's line as the progress events draw it: the pack's name as written. */
      await page.evaluate(() => __fake.hooks.modal('<div class="impDlg"><h2>Переносимо збірки</h2><div class="impStage" id="impStage">Готуємось…</div><div class="bar"><i id="impBar"></i></div></div>'));
      for (const [ev, line] of [
        [{ name: 'Моди', count: 3, index: 0, done: 5, total: 10 }, '«Моди» · 1 of 3 · files 5 / 10'],
        [{ name: 'Моди', count: 1, index: 0, done: 0, total: 7 }, '«Моди» · files 0 / 7'],
        [{ name: 'Моди', count: 2, index: 1, done: 0, total: 0 }, '«Моди» · 2 of 2']
      ]) {
        await page.evaluate(e => __fake.emit('import-progress', e), ev);
        await until(async () => (await page.textContent('#impStage')) === line, line);
      }
      assert.deepEqual(await cyrillicLeft(page, '#modal'), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
