/* The instances page and its dialogs, and the new-instance wizard, over the fake host: filter and search,
   the newest list answer, the menu, rename, delete, the settings dialog's save order, the wizard's
   steps, and outside texts kept as text in every sink. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const EVIL = '<img src=x onerror="window.__pwned=1">';
const inst = (id, name, loader, version, extra) => Object.assign({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '1.0', created: 1700000000, last_played: 0,
  played_secs: 0, icon: 2, image: null, banner: null, overrides: {}
}, extra || {});
const LIST = [
  inst('alpha', 'Alpha', 'fabric', '1.20.1'),
  inst('beta', 'Beta Pack', 'forge', '1.19.2'),
  inst('gamma', 'Gamma', 'vanilla', '1.21'),
  inst('delta', 'Delta', 'quilt', '1.20.4'),
  inst('eps', 'Neo World', 'neoforge', '1.21.1'),
  inst('evil', EVIL, 'vanilla', '1.8.9')
];
const VERSIONS = {
  latest_release: '1.21.4', latest_snapshot: '25w01a',
  versions: [
    ['25w01a', 'snapshot'], ['1.21.4', 'release'], ['1.21.3', 'release'], ['1.21', 'release'], ['1.20.6', 'release'],
    ['1.20.1', 'release'], ['1.16.5', 'release'], ['1.12.2', 'release'], ['1.12', 'release'], ['b1.7.3', 'old_beta']
  ].map(([id, kind]) => ({ id, kind, released: '2024-01-01' }))
};

const LAUNCHING = 'Збірка запускається — зачекай, поки гра відкриється або запуск завершиться';
const grid = page => page.$$eval('#iGrid .icard[data-card]', els => els.map(e => e.dataset.card));
const calls = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);
const order = (page, cmds) => page.evaluate(list => __fake.calls.filter(c => list.includes(c.command)).map(c => [c.command, c.args]), cmds);
const safe = async p => {
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined, 'outside text ran as markup');
  assert.deepEqual(p.errors, []);
  /* Pictures go through the host's file-to-address conversion (the fake host's dvasset: addresses). */
  assert.deepEqual(p.outside.filter(u => !u.startsWith('dvasset://')), []);
};

describe('instances page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const open = async (results = {}, opts = {}) => {
    const config = Object.assign({}, opts.config, { results: Object.assign({ instances_list: { value: LIST } }, results) });
    const p = await suite.open(Object.assign({}, opts, { hash: 'instances', config }));
    await until(() => p.page.$('#iGrid .icard[data-card]'), 'instance cards');
    return p;
  };

  it('filter and search narrow the grid; the new card stays first', async () => {
    const p = await open();
    const { page } = p;
    try {
      assert.equal(await page.$eval('#iGrid > .icard', e => e.hasAttribute('data-new')), true);
      const table = [
        ['all', '', ['alpha', 'beta', 'gamma', 'delta', 'eps', 'evil']],
        ['fabric', '', ['alpha', 'delta']],
        ['forge', '', ['beta', 'eps']],
        ['vanilla', '', ['gamma', 'evil']],
        ['all', '  NEO ', ['eps']],
        ['all', '1.20', ['alpha', 'delta']],
        ['all', 'quilt', ['delta']],
        ['forge', '1.21', ['eps']],
        ['vanilla', 'alpha', []]
      ];
      for (const [f, q, want] of table) {
        await page.click(`#iFilt [data-f="${f}"]`);
        await page.fill('#iQ', q);
        assert.deepEqual(await grid(page), want, `${f} ${JSON.stringify(q)}`);
      }
      assert.equal(await page.$eval('#iGrid > .icard', e => e.hasAttribute('data-new')), true);
      await page.fill('#iQ', '');
      await page.click('#iFilt [data-f="all"]');
      assert.equal(await page.textContent('.icard[data-card="evil"] .icName'), EVIL);
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('only the newest list answer applies, whatever order they come back in', async () => {
    const p = await open();
    const { page } = p;
    try {
      await page.evaluate(() => {
        __fake.set('instances_list', { hold: true });
        __fake.hooks.api.loadInstances();
        __fake.hooks.api.loadInstances();
      });
      await until(() => page.evaluate(() => __fake.held.length === 2), 'two list calls');
      await page.evaluate(l => __fake.release(1, { value: l }), [LIST[2]]);
      await until(async () => (await grid(page)).join() === 'gamma', 'newest list');
      await page.evaluate(l => __fake.release(0, { value: l }), LIST);
      /* The older answer arrives last; give it the chance to land, then check it did not. */
      await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
      assert.deepEqual(await grid(page), ['gamma']);
      /* A failing list is an empty one. */
      await page.evaluate(() => {
        __fake.set('instances_list', { error: 'boom' });
        return __fake.hooks.api.loadInstances();
      });
      assert.deepEqual(await grid(page), []);
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('the menu: items, 8 px inside the window, closing, running game and delete guard', async () => {
    const p = await open({
      instance_folder: { error: EVIL },
      accounts_list: { value: { active: 'o1', accounts: [{ id: 'o1', kind: 'offline', name: 'Steve_UA', uuid: 'o1'.padEnd(32, '0') }] } },
      launch: { hold: true },
      instance_delete: { error: LAUNCHING }
    });
    const { page } = p;
    try {
      const vp = page.viewportSize();
      await page.click('.icard[data-card="evil"] .icName', { button: 'right' });
      await until(() => page.$('#ctx:not([hidden])'), 'menu');
      assert.equal(await page.textContent('#ctx .ctxHead b'), EVIL);
      assert.deepEqual(await page.$$eval('#ctx [data-m]', els => els.map(e => e.textContent)),
        ['▶ Грати', 'Відкрити', 'Перейменувати', 'Налаштування збірки', 'Відкрити теку', 'Експортувати…', 'Видалити']);
      /* Folder failure: an error toast with the text as it came. */
      await page.click('#ctx [data-m="folder"]');
      assert.equal(await page.$('#ctx:not([hidden])'), null);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося відкрити теку' && t[1] === EVIL), 'folder toast');

      /* Near the lower right corner the menu moves left and up. */
      await page.evaluate(() => {
        const card = document.querySelector('.icard[data-card="alpha"]');
        card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2 }));
      });
      const box = await page.$eval('#ctx', e => e.getBoundingClientRect().toJSON());
      assert.ok(box.right <= vp.width - 8 + 0.5 && box.bottom <= vp.height - 8 + 0.5, JSON.stringify(box));
      assert.ok(box.left >= 8 && box.top >= 8);
      await page.keyboard.press('Escape');
      assert.equal(await page.$('#ctx:not([hidden])'), null);

      /* A press outside closes; so does a right click outside any card. */
      await page.click('.icard[data-card="alpha"]', { button: 'right' });
      await page.mouse.click(vp.width - 20, 80);
      assert.equal(await page.$('#ctx:not([hidden])'), null);
      await page.click('.icard[data-card="alpha"]', { button: 'right' });
      await page.click('#iBar, .iBar', { button: 'right', position: { x: 5, y: 5 } });
      assert.equal(await page.$('#ctx:not([hidden])'), null);

      /* While its game runs: "■ Вийти з гри", and delete only tells why not. */
      await page.evaluate(() => __fake.hooks.run.add('alpha'));
      await page.click('.icard[data-card="alpha"]', { button: 'right' });
      assert.equal(await page.textContent('#ctx [data-m="play"]'), '■ Вийти з гри');
      assert.equal(await page.$eval('#ctx [data-m="delete"]', e => e.classList.contains('off')), true);
      await page.click('#ctx [data-m="delete"]', { force: true });
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Спершу вийди з гри'), 'running toast');
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), false);
      assert.deepEqual(await calls(page, 'instance_delete'), []);

      /* While its launch is being prepared: delete is off in the menu and tells why. */
      await page.evaluate(() => __fake.hooks.run.delete('alpha'));
      await page.click('.icard[data-card="beta"]', { button: 'right' });
      await page.click('#ctx [data-m="play"]');
      await until(async () => (await calls(page, 'launch')).length === 1, 'the launch');
      await page.evaluate(() => __fake.hooks.go('instances'));
      await page.click('.icard[data-card="beta"]', { button: 'right' });
      assert.equal(await page.$eval('#ctx [data-m="delete"]', e => e.classList.contains('off') && e.getAttribute('aria-disabled')), 'true');
      /* (The toasts in the corner may cover the menu: the keyboard presses it.) */
      await page.focus('#ctx [data-m="delete"]');
      await page.keyboard.press('Enter');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірка запускається'), 'launching toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Збірка запускається'),
        ['Збірка запускається', 'Зачекай, поки гра відкриється або запуск завершиться']);
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), false);
      assert.deepEqual(await calls(page, 'instance_delete'), []);
      /* From the settings dialog the core's refusal stands: its text in the dialog, which stays for another
         try; nothing is said deleted and the card stays. */
      await page.evaluate(() => __fake.hooks.hooks.call('deleteInst', 'beta', true));
      await until(() => page.$('#veil.on #modal [data-del]'), 'delete dialog');
      await page.click('#modal [data-del]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'the refusal');
      assert.equal(await page.textContent('#modal .mErr'), LAUNCHING);
      assert.deepEqual(await calls(page, 'instance_delete'), [{ id: 'beta' }]);
      assert.equal(await page.isDisabled('#modal [data-del]'), false);
      assert.ok((await grid(page)).includes('beta'));
      assert.equal((await toastsSeen(page)).some(t => t[0] === 'Збірку видалено'), false);
      await page.click('#modal [data-x]');
      /* Once the launch has ended, the menu's delete is on again. */
      await page.evaluate(() => __fake.release(0, { error: 'немає Java' }));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося запустити'), 'the launch failed');
      await page.click('.icard[data-card="beta"]', { button: 'right' });
      assert.equal(await page.$eval('#ctx [data-m="delete"]', e => e.classList.contains('off') || e.hasAttribute('aria-disabled')), false);
      await page.keyboard.press('Escape');
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('cards, the instance page and the menu hand play, stop, console, export and tabs to their owners', async () => {
    /* An account, so play goes as far as the launch; the launch fails, so no launch screen stays up. */
    const p = await open({
      accounts_list: { value: { active: 'o1', accounts: [{ id: 'o1', kind: 'offline', name: 'Steve_UA', uuid: 'o1'.padEnd(32, '0') }] } },
      launch: { error: 'немає Java' }
    });
    const { page } = p;
    try {
      /* The hand-overs are recorded on their way to the real owners, which still get them. */
      await page.evaluate(() => {
        window.__got = [];
        const h = __fake.hooks.hooks;
        const call = h.call;
        const one = {
          exportInst: x => ['exportInst', x.id],
          showTab: (x, tab, el) => ['showTab', x.id, tab, el.id]
        };
        for (const name of ['cardPlay', 'pressPlay', 'stopGame', 'cancelLaunch', 'toggleConsole']) one[name] = (...a) => [name, ...a];
        h.call = (name, ...a) => {
          if (one[name]) __got.push(one[name](...a));
          return call.call(h, name, ...a);
        };
      });
      const got = () => page.evaluate(() => __got.splice(0));
      /* Any dialog an owner opened (export, stop confirmation) is closed before the next step. */
      const shut = async () => {
        if (!(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')))) return;
        await page.keyboard.press('Escape');
        await until(() => page.evaluate(() => !document.querySelector('#veil').classList.contains('on')), 'dialog closed');
      };
      await page.click('.icard[data-card="alpha"] [data-cardplay]');
      await until(async () => (await calls(page, 'launch')).length === 1, 'the launch of the card');
      assert.deepEqual(await got(), [['cardPlay', 'alpha']]);
      assert.equal((await calls(page, 'launch'))[0].id, 'alpha');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'home');
      await page.evaluate(() => __fake.hooks.go('instances'));
      assert.equal(await page.$eval('#instDetail', e => e.hidden), true);

      await page.click('.icard[data-card="alpha"] .icName');
      await until(() => page.$('#instDetail:not([hidden]) #dPlay'), 'instance page');
      assert.equal(await page.textContent('#ttl'), 'Збірки · Alpha');
      assert.deepEqual(await page.$$eval('#instDetail .dTabs button', els => els.map(e => e.textContent)), ['Моди', 'Ресурспаки', 'Шейдери', 'Світи']);
      await page.click('#instDetail [data-tab="Шейдери"]');
      await page.click('#dPlay');
      await page.click('#instDetail [data-consbtn]');
      await page.click('#instDetail [data-d="export"]');
      await until(() => page.evaluate(() => __got.some(g => g[0] === 'exportInst')), 'export handed over');
      await shut();
      await page.$eval('#dStop', e => { e.hidden = false; });
      await page.click('#dStop');
      assert.deepEqual(await got(), [
        ['showTab', 'alpha', 'Моди', 'dTab'], ['showTab', 'alpha', 'Шейдери', 'dTab'], ['pressPlay'],
        ['toggleConsole', 'alpha'], ['exportInst', 'alpha'], ['cancelLaunch', 'alpha']
      ]);
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'instances');
      await page.click('#instDetail [data-d="back"]');
      await until(() => page.$('#iGrid:not([hidden])'), 'grid again');
      assert.equal(await page.textContent('#ttl'), 'Збірки');
      assert.equal(await page.$eval('#instDetail', e => e.hidden), true);

      /* The menu: open, play (running: stop), export. */
      await page.click('.icard[data-card="gamma"]', { button: 'right' });
      await page.click('#ctx [data-m="open"]');
      await until(() => page.$('#instDetail[data-id="gamma"]:not([hidden])'), 'page from the menu');
      await page.evaluate(() => __fake.hooks.go('instances'));
      await page.evaluate(() => __fake.hooks.run.add('beta'));
      await page.click('.icard[data-card="beta"]', { button: 'right' });
      await page.click('#ctx [data-m="play"]');
      await until(() => page.evaluate(() => __got.some(g => g[0] === 'stopGame')), 'stop handed over');
      await shut();
      await page.click('.icard[data-card="beta"]', { button: 'right' });
      await page.click('#ctx [data-m="export"]');
      await until(() => page.evaluate(() => __got.some(g => g[0] === 'exportInst')), 'export handed over');
      await shut();
      await page.click('.icard[data-card="gamma"]', { button: 'right' });
      await page.click('#ctx [data-m="play"]');
      assert.deepEqual(await got(), [['showTab', 'gamma', 'Світи', 'dTab'], ['stopGame', 'beta'], ['exportInst', 'beta'], ['pressPlay']]);
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'home');
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('rename: prefilled, 40 characters, unchanged or empty just closes, failure text under the field', async () => {
    const p = await open({ instance_update: { error: EVIL } });
    const { page } = p;
    try {
      const rename = async id => {
        await page.click(`.icard[data-card="${id}"]`, { button: 'right' });
        await page.click('#ctx [data-m="rename"]');
        await until(() => page.$('#veil.on #modal input[name="n"]'), 'rename dialog');
      };
      await rename('evil');
      assert.equal(await page.inputValue('#modal input[name="n"]'), EVIL);
      assert.equal(await page.evaluate(() => {
        const f = document.querySelector('#modal input[name="n"]');
        return f.selectionStart === 0 && f.selectionEnd === f.value.length;
      }), true);
      await page.press('#modal input[name="n"]', 'Enter');
      await until(async () => !(await page.$('#veil.on')), 'unchanged closes');
      await rename('alpha');
      await page.fill('#modal input[name="n"]', '   ');
      await page.press('#modal input[name="n"]', 'Enter');
      await until(async () => !(await page.$('#veil.on')), 'empty closes');
      assert.deepEqual(await calls(page, 'instance_update'), []);

      await rename('alpha');
      await page.fill('#modal input[name="n"]', '');
      await page.type('#modal input[name="n"]', 'x'.repeat(45));
      assert.equal((await page.inputValue('#modal input[name="n"]')).length, 40);
      await page.fill('#modal input[name="n"]', '  New name ');
      await page.click('#modal [type=submit]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'error line');
      assert.equal(await page.textContent('#modal .mErr'), EVIL);
      assert.deepEqual(await calls(page, 'instance_update'), [{ id: 'alpha', name: 'New name', icon: null, useImage: null }]);

      const lists = (await calls(page, 'instances_list')).length;
      await page.evaluate(() => __fake.set('instance_update', { value: { id: 'alpha', name: 'New name' } }));
      await page.click('#modal [type=submit]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку перейменовано' && t[1] === 'New name'), 'toast');
      await until(async () => (await calls(page, 'instances_list')).length > lists, 'reload');
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('delete: the dialog, its failure, then success from the instance page back to the grid', async () => {
    const p = await open({ instance_delete: { error: EVIL } });
    const { page } = p;
    try {
      await page.click('.icard[data-card="evil"] .icName');
      await until(() => page.$('#instDetail:not([hidden]) #dPlay'), 'instance page');
      assert.equal(await page.textContent('#ttl'), 'Збірки · ' + EVIL);
      assert.equal(await page.textContent('#instDetail .dName'), EVIL);
      assert.deepEqual(await page.$$eval('#instDetail .dTabs button', els => els.map(e => e.textContent)), ['Світи', 'Ресурспаки', 'Датапаки']);
      assert.equal(await page.textContent('#dTab'), 'Світи з\'являться тут після першої гри.');
      await page.click('#instDetail [data-tab="Датапаки"]');
      assert.equal(await page.textContent('#dTab'), 'Датапаки додаються в теку світу (datapacks).');

      await page.evaluate(() => __fake.hooks.hooks.call('deleteInst', 'evil', false));
      await until(() => page.$('#veil.on #modal [data-del]'), 'delete dialog');
      assert.equal(await page.textContent('#modal h2'), `Видалити «${EVIL}»?`);
      await page.click('#modal [data-del]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'error');
      assert.equal(await page.textContent('#modal .mErr'), EVIL);
      assert.deepEqual(await calls(page, 'instance_delete'), [{ id: 'evil' }]);

      await page.evaluate(l => {
        __fake.set('instance_delete', { value: null });
        __fake.set('instances_list', { value: l });
      }, LIST.slice(0, 5));
      await page.click('#modal [data-del]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку видалено' && t[1] === 'Тека в Кошику — її можна відновити'), 'toast');
      await until(() => page.$('#iGrid:not([hidden])'), 'grid again');
      assert.equal(await page.textContent('#ttl'), 'Збірки');
      await until(async () => !(await grid(page)).includes('evil'), 'gone from the grid');
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('settings: untouched block icon saves nothing but the name; switching rows on and off', async () => {
    const blockInst = inst('blk', 'Blocky', 'fabric', '1.20.1', { icon: 5, overrides: { jvm_args: '-Xss2m' } });
    const p = await open({
      instances_list: { value: [blockInst] },
      instance_picture: { value: null },
      instance_custom_icon: { value: '/g/instances/blk/custom-icon-1.png' },
      instance_update: { value: blockInst },
      instance_overrides: { value: Object.assign({}, blockInst, { overrides: { ram_gb: 6 } }) }
    });
    const { page } = p;
    try {
      await page.evaluate(() => { __fake.hooks.api.art.blocks = ['/a.png', '/b.png', '/c.png', '/d.png', '/e.png', '/f.png']; });
      await page.evaluate(() => __fake.hooks.api.instSettings('blk', 'general'));
      await until(() => page.$('#modal .isDlg [data-ic]'), 'settings dialog');
      /* The block stays selected though a custom icon file exists. */
      assert.equal(await page.$eval('#modal [data-ic].on', e => e.dataset.ic), '5');
      assert.deepEqual(await page.$$eval('#modal [data-ic]', els => els.map(e => e.dataset.ic)).then(l => l.slice(0, 3)), ['add', 'custom', '0']);
      await page.fill('#modal input[data-f="name"]', 'Blocky 2');
      await page.click('#modal .isTabs [data-t="launch"]');
      assert.equal(await page.textContent('#modal .isRow[data-row="ram"] .isHint'), 'Як у загальних налаштуваннях • 6 ГБ');
      assert.equal(await page.textContent('#modal .isRow[data-row="jvm"] .isHint'), '-Xss2m');
      assert.equal(await page.inputValue('#modal input[data-k="jvm_args"]'), '-Xss2m');
      /* Memory on with the setting at 0 takes the recommended 6; jvm off drops its key. */
      await page.click('#modal [data-own="ram"]');
      assert.equal(await page.inputValue('#modal input[data-k="ram_gb"]'), '6');
      assert.equal(await page.getAttribute('#modal input[data-k="ram_gb"]', 'max'), '14');
      await page.click('#modal [data-own="jvm"]');
      assert.equal(await page.$('#modal input[data-k="jvm_args"]'), null);
      assert.equal(await page.textContent('#modal .isRow[data-row="jvm"] .isHint'), 'Як у загальних налаштуваннях • без додаткових');
      await page.click('#modal .isTabs [data-t="general"]');
      assert.equal(await page.inputValue('#modal input[data-f="name"]'), 'Blocky 2');
      await page.click('#modal [data-a="save"]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      assert.deepEqual(await order(page, ['instance_update', 'instance_icon_use', 'instance_banner', 'instance_overrides']), [
        ['instance_update', { id: 'blk', name: 'Blocky 2', icon: null, useImage: null }],
        ['instance_overrides', { id: 'blk', overrides: { ram_gb: 6 } }]
      ]);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збережено' && t[1] === 'Blocky • свої налаштування запуску'), 'toast');
      await until(() => page.$('#instDetail[data-id="blk"]:not([hidden])'), 'instance page');
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('settings opened straight on "Запуск" show the stored arguments, commands and the tab\'s note', async () => {
    const stored = inst('run', 'Runner', 'fabric', '1.20.1', { overrides: { jvm_args: '-Xss2m -Dx="1"', pre_launch: 'echo <b>start</b>', post_exit: 'echo bye' } });
    for (const language of ['uk', 'en']) {
      const p = await open({ instances_list: { value: [stored] }, instance_picture: { value: null }, instance_custom_icon: { value: null } },
        { config: { settings: { language } } });
      const { page } = p;
      try {
        await page.evaluate(() => __fake.hooks.api.instSettings('run', 'launch'));
        await until(() => page.$('#modal input[data-k="jvm_args"]'), 'the launch tab');
        assert.deepEqual(await page.$$eval('#modal input[type="text"][data-k]', els => els.map(e => [e.dataset.k, e.value])),
          [['jvm_args', '-Xss2m -Dx="1"'], ['pre_launch', 'echo <b>start</b>'], ['post_exit', 'echo bye']], language);
        assert.equal(await page.textContent('#modal .isNote'), language === 'en'
          ? 'Here you can give «Runner» values other than the launcher\'s general settings.'
          : 'Тут можна задати для «Runner» інші значення, ніж у загальних налаштуваннях лаунчера.');
        await safe(p);
      } finally {
        await p.close();
      }
    }
  });

  it('settings: picked icon, gradient banner, Java, window and command rows as sent', async () => {
    const base = inst('own', 'Own', 'fabric', '1.20.1', { icon: 1 });
    const picked = Object.assign({}, base, { image: '/g/instances/own/custom-icon-7.png' });
    const p = await open({
      instances_list: { value: [base] },
      instance_picture: { error: 'no' },
      instance_custom_icon: { value: '/g/instances/own/custom-icon-1.png' },
      instance_icon_pick: { error: EVIL },
      java_pick: { value: '/opt/java/bin/java' },
      instance_update: { value: picked },
      instance_banner: { value: null },
      instance_overrides: { value: picked }
    }, { config: { settings: { width: 1600, height: 900 } } });
    const { page } = p;
    try {
      await page.evaluate(() => __fake.hooks.api.instSettings('own', 'general'));
      await until(() => page.$('#modal .isDlg [data-ic="add"]'), 'dialog');
      /* One failing look-up hides both picture tiles. */
      assert.deepEqual(await page.$$eval('#modal [data-ic]', els => els.map(e => e.dataset.ic)), ['add']);
      await page.click('#modal [data-ic="add"]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'pick failure');
      assert.equal(await page.textContent('#modal .mErr'), EVIL);
      const lists = (await calls(page, 'instances_list')).length;
      await page.evaluate(v => __fake.set('instance_icon_pick', { value: v }), picked);
      await page.click('#modal [data-ic="add"]');
      await until(() => page.$('#modal [data-ic="custom"].on'), 'picked icon selected');
      await until(async () => (await calls(page, 'instances_list')).length > lists, 'reload after pick');

      await page.click('#modal .isTabs [data-t="banner"]');
      await page.$eval('#modal input[data-g="l"]', e => { e.value = '#112233'; e.dispatchEvent(new Event('input', { bubbles: true })); });
      assert.match(await page.$eval('#modal .isPrev .ban', e => e.getAttribute('style')), /--ba:#112233/);

      await page.click('#modal .isTabs [data-t="launch"]');
      await page.click('#modal [data-own="java"]');
      assert.equal(await page.textContent('#modal .isRow[data-row="java"] .isHint'), 'Автоматично');
      await page.click('#modal [data-jm="custom"]');
      assert.equal(await page.textContent('#modal .isRow[data-row="java"] .isHint'), 'не вибрано');
      await page.click('#modal [data-a="jpick"]');
      await until(async () => (await page.textContent('#modal .isRow[data-row="java"] .isHint')) === '/opt/java/bin/java', 'picked java');
      await page.click('#modal [data-own="win"]');
      assert.equal(await page.textContent('#modal .isRow[data-row="win"] .isHint'), '1600×900');
      await page.fill('#modal input[data-k="width"]', '1920');
      await page.press('#modal input[data-k="width"]', 'Tab');
      assert.equal(await page.textContent('#modal .isRow[data-row="win"] .isHint'), '1920×900');
      await page.check('#modal input[data-k="fullscreen"]');
      assert.equal(await page.$('#modal input[data-k="width"]'), null);
      assert.equal(await page.textContent('#modal .isRow[data-row="win"] .isHint'), 'На весь екран');
      await page.click('#modal [data-own="pre"]');
      assert.equal(await page.textContent('#modal .isRow[data-row="pre"] .isHint'), 'Для досвідчених: виконується у теці збірки');
      await page.fill('#modal input[data-k="pre_launch"]', '  echo hi  ');
      await page.press('#modal input[data-k="pre_launch"]', 'Tab');
      await page.click('#modal [data-a="save"]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      assert.deepEqual(await order(page, ['instance_update', 'instance_icon_use', 'instance_banner', 'instance_overrides']), [
        ['instance_update', { id: 'own', name: 'Own', icon: null, useImage: null }],
        ['instance_banner', { id: 'own', banner: 'grad:#112233,' + (await page.evaluate(() => __fake.hooks.api.banPal({ id: 'own', name: 'Own' })[1])) }],
        ['instance_overrides', { id: 'own', overrides: { java_mode: 'custom', java_path: '/opt/java/bin/java', fullscreen: true, width: 1920, height: 900, pre_launch: 'echo hi' } }]
      ]);
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('settings: save order 1-5 and a failure stops at its step', async () => {
    const picInst = inst('pic', EVIL, 'fabric', '1.20.1', { image: '/g/instances/pic/custom-icon-9.png', banner: 'img:/g/instances/pic/banner-1.png', overrides: { ram_gb: 4 } });
    const p = await open({
      instances_list: { value: [picInst] },
      instance_picture: { value: '/g/instances/pic/icon.png' },
      instance_custom_icon: { value: '/g/instances/pic/custom-icon-9.png' },
      instance_update: { value: picInst },
      instance_banner: { error: EVIL },
      instance_overrides: { value: Object.assign({}, picInst, { overrides: {} }) }
    });
    const { page } = p;
    try {
      await page.evaluate(() => { __fake.hooks.api.art.blocks = ['/a.png', '/b.png']; });
      await page.evaluate(() => __fake.hooks.api.instSettings('pic', 'banner'));
      await until(() => page.$('#modal .isDlg .isPals'), 'banner tab');
      assert.equal(await page.textContent('#modal .isHas'), '✓ стоїть своя картинка');
      await page.click('#modal [data-b="pal:3"]');
      await page.click('#modal .isTabs [data-t="general"]');
      assert.equal(await page.$eval('#modal [data-ic].on', e => e.dataset.ic), 'custom');
      assert.equal(await page.getAttribute('#modal [data-ic="pic"]', 'title'), 'Іконка модпака');
      await page.click('#modal [data-ic="pic"]');
      await page.click('#modal .isTabs [data-t="launch"]');
      assert.equal(await page.textContent('#modal .isNote'), `Тут можна задати для «${EVIL}» інші значення, ніж у загальних налаштуваннях лаунчера.`);
      await page.click('#modal [data-own="ram"]');
      await page.click('#modal [data-a="save"]');
      await until(() => page.$('#modal .mErr:not([hidden])'), 'error line');
      assert.equal(await page.textContent('#modal .mErr'), EVIL);
      assert.deepEqual(await order(page, ['instance_update', 'instance_icon_use', 'instance_banner', 'instance_overrides']), [
        ['instance_update', { id: 'pic', name: EVIL, icon: null, useImage: true }],
        ['instance_banner', { id: 'pic', banner: 'pal:3' }]
      ]);
      /* Fixed, saved again: all steps run, the empty overrides object is sent, the toast shows only the name. */
      await page.evaluate(() => __fake.set('instance_banner', { value: null }));
      await page.click('#modal [data-a="save"]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      const all = await order(page, ['instance_update', 'instance_icon_use', 'instance_banner', 'instance_overrides']);
      assert.deepEqual(all.slice(2).map(c => c[0]), ['instance_update', 'instance_banner', 'instance_overrides']);
      assert.deepEqual(all[4][1], { id: 'pic', overrides: {} });
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збережено' && t[1] === EVIL), 'toast');

      /* Choosing a block clears the picture (icon sent); "Видалити збірку" turns into the delete dialog. */
      await page.evaluate(() => __fake.hooks.api.instSettings('pic', 'general'));
      await until(() => page.$('#modal .isDlg [data-ic="1"]'), 'dialog again');
      await page.click('#modal [data-ic="1"]');
      await page.click('#modal [data-a="save"]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      const upd = await calls(page, 'instance_update');
      assert.deepEqual(upd[upd.length - 1], { id: 'pic', name: EVIL, icon: 1, useImage: null });
      await page.evaluate(() => __fake.hooks.api.instSettings('pic', 'general'));
      await until(() => page.$('#modal .isDlg [data-a="del"]'), 'dialog again');
      await page.click('#modal [data-a="del"]');
      await until(() => page.$('#modal [data-del]'), 'delete dialog');
      await safe(p);
    } finally {
      await p.close();
    }
  });
});

describe('new-instance wizard', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });
  const LOADERS = {
    '1.20.1': { fabric: '0.15.11', quilt: '0.26.0', neoforge: '47.1.106', forge: '47.3.0' },
    '1.12.2': { fabric: null, quilt: null, neoforge: null, forge: '14.23.5.2859' },
    'b1.7.3': { fabric: null, quilt: null, neoforge: null, forge: null }
  };
  const open = async results => {
    const p = await suite.open({ hash: 'instances', config: { results: Object.assign({ instances_list: { value: [] }, mc_versions: { value: VERSIONS } }, results) } });
    await until(() => p.page.$('#iGrid'), 'grid');
    return p;
  };
  const next = page => page.click('#modal [data-w="next"]');
  const back = page => page.click('#modal [data-w="back"]');
  const loaderOpts = page => page.$$eval('#modal [data-l]', els => els.map(e => [e.dataset.l, e.disabled, e.querySelector('small').textContent]));

  it('version step: pins, filter, search, "Далі" only after a choice; a failing list is asked again', async () => {
    const p = await open({ mc_versions: { error: EVIL } });
    const { page } = p;
    try {
      await page.click('[data-ia="new"]');
      await until(() => page.$('#modal .wiz .mErr'), 'error');
      assert.equal(await page.textContent('#modal .mErr'), EVIL);
      await page.click('#modal [data-x]');
      await page.evaluate(v => __fake.set('mc_versions', { value: v }), VERSIONS);
      await page.click('#iGrid [data-new]');
      await until(() => page.$('#modal .wzPins'), 'version step');
      assert.equal((await calls(page, 'mc_versions')).length, 2);
      assert.equal(await page.textContent('#modal .wzT'), 'Нова збірка · версія');
      assert.deepEqual(await page.$$eval('#modal .wzPin', els => els.map(e => e.textContent)), ['1.21.4', '1.20.1', '1.16.5', '1.12.2']);
      assert.equal(await page.$eval('#modal [data-w="next"]', e => e.disabled), true);
      assert.equal(await page.textContent('#modal [data-w="back"]'), 'Скасувати');
      const listed = () => page.$$eval('#modal .wzV', els => els.map(e => e.dataset.v));
      assert.deepEqual(await listed(), ['1.21.4', '1.21.3', '1.21', '1.20.6', '1.20.1', '1.16.5', '1.12.2', '1.12']);
      await page.fill('#modal input[data-w="q"]', ' 1.12 ');
      assert.deepEqual(await listed(), ['1.12.2', '1.12']);
      await page.click('#modal [data-kind="old"]');
      assert.equal(await page.textContent('#modal .wzList'), 'Нічого не знайдено');
      await page.fill('#modal input[data-w="q"]', 'B1');
      assert.equal(await page.textContent('#modal .wzList'), 'Нічого не знайдено');
      await page.fill('#modal input[data-w="q"]', '');
      assert.deepEqual(await listed(), ['b1.7.3']);
      await page.click('#modal [data-kind="snapshot"]');
      assert.deepEqual(await listed(), ['25w01a']);
      await page.click('#modal .wzPin[data-v="1.20.1"]');
      assert.equal(await page.$eval('#modal [data-w="next"]', e => e.disabled), false);
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('loaders: fallback to vanilla, a stale answer is dropped, state kept by "Назад", Fabric API after create', async () => {
    const p = await open({ loaders_for: { hold: true }, instance_create: { error: EVIL } });
    const { page } = p;
    const answer = async (i, ver) => {
      await until(() => page.evaluate(n => __fake.held.length > n, i), 'loaders_for call');
      assert.equal(await page.evaluate(n => __fake.held[n].args.game, i), ver);
      await page.evaluate(([n, v]) => __fake.release(n, { value: v }), [i, LOADERS[ver]]);
    };
    try {
      await page.evaluate(() => __fake.hooks.hooks.call('newInstance'));
      await until(() => page.$('#modal .wzPins'), 'version step');
      await page.click('#modal .wzPin[data-v="1.20.1"]');
      await next(page);
      await until(() => page.$('#modal .wzWait'), 'spinner');
      assert.equal(await page.textContent('#modal .wzWaitT'), 'Перевіряємо лоадери для 1.20.1…');
      assert.equal(await page.textContent('#modal .wzT'), 'Нова збірка · лоадер');
      await answer(0, '1.20.1');
      await until(() => page.$('#modal [data-l]'), 'loader step');
      assert.equal(await page.textContent('#modal .wzT'), 'Нова збірка · 1.20.1');
      assert.deepEqual((await loaderOpts(page))[1], ['fabric', false, 'Легкий, найбільше модів • 0.15.11']);
      await page.click('#modal [data-l="fabric"]');

      /* Back to another version while its answer is pending, then again: the old answer must not apply. */
      await back(page);
      assert.equal(await page.$eval('#modal .wzPin.on', e => e.dataset.v), '1.20.1');
      await page.click('#modal .wzPin[data-v="1.12.2"]');
      await next(page);
      await back(page);
      await page.click('#modal [data-kind="old"]');
      await page.click('#modal .wzV[data-v="b1.7.3"]');
      await next(page);
      await until(() => page.evaluate(() => __fake.held.length === 3), 'third call');
      await page.evaluate(l => __fake.release(2, { value: l }), LOADERS['b1.7.3']);
      await until(() => page.$('#modal [data-l]'), 'loader step for b1.7.3');
      await page.evaluate(l => __fake.release(1, { value: l }), LOADERS['1.12.2']);
      await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
      assert.equal(await page.textContent('#modal .wzT'), 'Нова збірка · b1.7.3');
      assert.deepEqual(await loaderOpts(page), [
        ['vanilla', false, 'Без модів'],
        ['fabric', true, 'Немає для цієї версії'],
        ['quilt', true, 'Немає для цієї версії'],
        ['neoforge', true, 'Немає для цієї версії'],
        ['forge', true, 'Немає для цієї версії (Forge — від 1.7.10)']
      ]);
      assert.equal(await page.$eval('#modal [data-l].on', e => e.dataset.l), 'vanilla');

      /* Back to 1.20.1 (its answer is known), Fabric again, then 1.12.2: Fabric falls back, Forge stays. */
      await back(page);
      await page.click('#modal [data-kind="release"]');
      await page.click('#modal .wzPin[data-v="1.20.1"]');
      await next(page);
      await until(() => page.evaluate(() => __fake.held.length === 4), 'fourth call');
      await page.evaluate(l => __fake.release(3, { value: l }), LOADERS['1.20.1']);
      await until(() => page.$('#modal [data-l="forge"]:not([disabled])'), 'loaders of 1.20.1');
      await page.click('#modal [data-l="forge"]');
      await back(page);
      await page.click('#modal .wzPin[data-v="1.12.2"]');
      await next(page);
      await until(() => page.evaluate(() => __fake.held.length === 5), 'fifth call');
      await page.evaluate(l => __fake.release(4, { value: l }), LOADERS['1.12.2']);
      await until(() => page.$('#modal [data-l]'), 'loaders of 1.12.2');
      assert.equal(await page.$eval('#modal [data-l].on', e => e.dataset.l), 'forge');
      await next(page);
      assert.equal(await page.textContent('#modal .wzT'), 'Нова збірка · назва');
      assert.equal(await page.inputValue('#modal input[data-w="name"]'), 'Forge 1.12.2');
      assert.equal(await page.textContent('#modal .wzBody .note'), 'Іконки-блоки з’являться після першого запуску гри');
      await page.fill('#modal input[data-w="name"]', 'My pack');
      await page.press('#modal input[data-w="name"]', 'Enter');
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Не вдалося створити' && t[1] === EVIL), 'create failure');
      assert.equal(await page.evaluate(() => document.querySelector('#veil').classList.contains('on')), true);
      assert.deepEqual(await calls(page, 'instance_create'), [{ name: 'My pack', version: '1.12.2', loader: 'forge', loaderVersion: '14.23.5.2859', icon: null }]);
      await safe(p);
    } finally {
      await p.close();
    }
  });

  it('a Fabric instance: created with a block icon, made current, Fabric API installed; its failure says so', async () => {
    const created = inst('fab', EVIL, 'fabric', '1.20.1');
    const p = await open({
      loaders_for: { value: LOADERS['1.20.1'] },
      instance_create: { value: created },
      mr_install: { error: EVIL }
    });
    const { page } = p;
    try {
      await page.evaluate(() => { __fake.hooks.api.art.blocks = ['/a.png', '/b.png', '/c.png']; });
      await page.evaluate(() => __fake.hooks.hooks.call('newInstance'));
      await until(() => page.$('#modal .wzPins'), 'version step');
      await page.click('#modal .wzV[data-v="1.20.1"]');
      await next(page);
      await until(() => page.$('#modal [data-l="fabric"]'), 'loader step');
      await page.click('#modal [data-l="fabric"]');
      await next(page);
      assert.equal(await page.inputValue('#modal input[data-w="name"]'), 'Fabric 1.20.1');
      assert.equal(await page.$$eval('#modal .wzIc', els => els.length), 3);
      await page.click('#modal .wzIc[data-ic="2"]');
      await page.fill('#modal input[data-w="name"]', '');
      await page.type('#modal input[data-w="name"]', 'x'.repeat(41));
      assert.equal((await page.inputValue('#modal input[data-w="name"]')).length, 40);
      await page.fill('#modal input[data-w="name"]', '  Fab  ');
      await page.click('#modal [data-w="next"]');
      await until(async () => !(await page.$('#veil.on')), 'closed');
      assert.deepEqual(await calls(page, 'instance_create'), [{ name: '  Fab  ', version: '1.20.1', loader: 'fabric', loaderVersion: '0.15.11', icon: 2 }]);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку створено' && t[1] === `${EVIL} • Fabric 1.20.1`), 'created toast');
      assert.deepEqual(await calls(page, 'mr_install'), [{ instance: 'fab', project: 'P7dR8mSH', kind: 'mod' }]);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Fabric API не встановився' && t[1] === `${EVIL} — додай його з каталогу`), 'install failure');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'instances');
      await safe(p);
    } finally {
      await p.close();
    }
  });
});
