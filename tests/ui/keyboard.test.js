/* The page with the keyboard only: home and instance cards and "+ Нова збірка" reached with Tab and opened
   with Enter or Space; pages that take a list's place (an instance's page, a project's page) taking the
   keyboard and giving it back to the card they came from; the account menu (arrows, Tab kept inside, Escape
   back to the account button); the server picker and other dialogs (focus goes in, Tab goes round inside,
   closing gives focus back to the opener), the wardrobe's skin editor among them; the instance menu from the menu key; the content switch telling
   its state, and the content tab's tools that turn themselves off while they work giving the keyboard back, its removals (under the tab's
   search, and under a second dialog) giving it to the row that takes the removed one's place; the focus mark of the search
   fields in the dark and the light theme. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');
const wardrobe = require('./wardrobe-kit');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const inst = (id, name) => ({
  id, name, version: '1.20.1', loader: 'fabric', loader_version: '1', created: 1, last_played: 0, played_secs: 0,
  icon: 1, image: null, banner: null, overrides: {}
});
const INSTS = [inst('a1', 'Перша'), inst('b2', 'Друга')];
const acc = (id, name) => ({ id, kind: 'offline', name, uuid: id.padEnd(32, '0') });
const ACCS = { active: 'o1', accounts: [acc('o1', 'Steve_UA'), acc('o2', 'Alex_UA'), acc('o3', 'Third_UA')] };
const VERSIONS = { latest_release: '1.21', versions: [{ id: '1.21', kind: 'release' }, { id: '1.20.1', kind: 'release' }] };
const SERVERS = [{ n: 'Альфа', ip: 'a.test', instId: null }, { n: 'Бета', ip: 'b.test', instId: null }];

/* What has focus: its id, else its data attributes, role and text, enough to tell the controls apart. */
const focused = page => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.id) return '#' + el.id;
  const data = Object.entries(el.dataset).map(([k, v]) => `${k}=${v}`).join(',');
  return `${el.tagName.toLowerCase()}[${data}]${el.getAttribute('role') || ''}:${el.textContent.trim().slice(0, 30)}`;
});
const focusInside = (page, sel) => page.evaluate(s => {
  const box = document.querySelector(s);
  return !!box && box.contains(document.activeElement) && document.activeElement !== box;
}, sel);
const matchesFocused = (page, sel) => page.evaluate(s => !!document.activeElement && document.activeElement.matches(s), sel);

/* Presses Tab (or Shift+Tab) until the focused element matches sel; fails if it never does within max presses. */
async function tabTo(page, sel, max = 80, key = 'Tab') {
  for (let i = 0; i < max; i++) {
    if (await matchesFocused(page, sel)) return;
    await page.keyboard.press(key);
  }
  assert.fail(`Tab never reached ${sel} (focus on ${await focused(page)})`);
}
/* Presses Tab (or Shift+Tab) n times, checking that focus stays inside box every time; gives the focused
   controls in order. */
async function tabRound(page, box, n, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    assert.ok(await focusInside(page, box), `focus left ${box} on press ${i + 1} (${await focused(page)})`);
    seen.push(await focused(page));
  }
  return seen;
}
/* The mods tab of instance a1 in a box of the instances page (#tabUnderTest). */
const showModsTab = page => page.evaluate(() => {
  __fake.hooks.go('instances');
  const el = document.createElement('div');
  el.id = 'tabUnderTest';
  document.querySelector('#page-instances').appendChild(el);
  return __fake.hooks.api.showTab('a1', 'Моди', el);
});
const modalOn = page => page.evaluate(() => document.querySelector('#veil').classList.contains('on'));
/* A dialog has focus once its own short delay has passed. */
const focusInDialog = page => until(() => focusInside(page, '#modal'), 'focus inside the dialog');
/* Waits until the focused element matches sel (a page that loads takes the keyboard when it has loaded). */
const focusOn = (page, sel) => until(() => matchesFocused(page, sel), `focus on ${sel}`).catch(async e => {
  throw new Error(`${e.message} (focus on ${await focused(page)})`);
});

describe('keyboard', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  const open = (extra = {}) => suite.open({
    config: {
      settings: Object.assign({ servers: SERVERS }, extra.settings || {}),
      results: Object.assign({ instances_list: { value: INSTS }, accounts_list: { value: ACCS }, mc_versions: { value: VERSIONS } }, extra.results || {})
    }
  });

  it('home and instance cards open with Enter and Space; "+ Нова збірка" opens the wizard and gets focus back', async () => {
    const p = await open();
    const { page, errors } = p;
    try {
      await page.waitForSelector('#hCards [data-hcard="b2"]');
      /* Home card: Tab reaches it, Enter opens that instance's page. */
      await tabTo(page, '#hCards [data-hcard="b2"]');
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => document.querySelector('#page-instances').classList.contains('on') &&
        !document.querySelector('#instDetail').hidden), 'instance page from the home card');
      assert.equal(await page.textContent('#instDetail .dName'), 'Друга');
      /* The card is a page away now: the keyboard is on the instance page, not back at the rail. */
      await focusOn(page, '#instDetail [data-d="back"]');

      /* Instance grid: the rail to the instances page, then a card opened with Space. */
      await page.evaluate(() => { document.activeElement.blur(); });
      await tabTo(page, '#rail [data-go="instances"]');
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => document.querySelector('#instDetail').hidden), 'the grid');
      await tabTo(page, '#iGrid .icard[data-card="a1"]');
      const scrolled = await page.evaluate(() => document.querySelector('#stage').scrollTop);
      await page.keyboard.press(' ');
      await until(() => page.evaluate(() => !document.querySelector('#instDetail').hidden), 'instance page from the grid');
      assert.equal(await page.textContent('#instDetail .dName'), 'Перша');
      assert.equal(await page.evaluate(() => document.querySelector('#stage').scrollTop) <= scrolled, true, 'Space does not scroll the page');
      /* In from the grid on "← Усі збірки", and back out on it to the card it came from. */
      await focusOn(page, '#instDetail [data-d="back"]');
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => document.querySelector('#instDetail').hidden), 'the grid from "← Усі збірки"');
      await focusOn(page, '#iGrid .icard[data-card="a1"]');

      /* "+ Нова збірка" card: the wizard opens with focus inside, Tab and Shift+Tab go round inside it,
         Escape closes it and focus is back on the card. */
      await page.evaluate(() => __fake.hooks.go('instances'));
      await until(() => page.evaluate(() => document.querySelector('#instDetail').hidden), 'the grid again');
      await page.evaluate(() => { document.activeElement.blur(); });
      await tabTo(page, '#iGrid [data-new]');
      await page.keyboard.press('Enter');
      await until(() => modalOn(page), 'the wizard');
      await focusInDialog(page);
      const forward = await tabRound(page, '#modal', 25);
      const backward = await tabRound(page, '#modal', 25, 'Shift+Tab');
      assert.ok(new Set(forward).size > 1 && new Set(backward).size > 1, `Tab moves between the dialog's controls: ${forward}`);
      await page.keyboard.press('Escape');
      assert.equal(await modalOn(page), false);
      assert.equal(await matchesFocused(page, '#iGrid [data-new]'), true, `focus back on the card, not ${await focused(page)}`);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('home without instances: "+ Нова збірка" opens the wizard with Enter and with Space', async () => {
    const p = await open({ results: { instances_list: { value: [] } } });
    const { page } = p;
    try {
      await page.waitForSelector('#hCards [data-hnew]');
      for (const key of ['Enter', ' ']) {
        await tabTo(page, '#hCards [data-hnew]');
        await page.keyboard.press(key);
        await until(() => modalOn(page), `the wizard (${JSON.stringify(key)})`);
        await focusInDialog(page);
        await page.keyboard.press('Escape');
        assert.equal(await matchesFocused(page, '#hCards [data-hnew]'), true, `focus back (${JSON.stringify(key)})`);
      }
    } finally {
      await p.close();
    }
  });

  it('account menu: opens on the first item, arrows go round, Tab stays inside, Escape gives focus back', async () => {
    const p = await open();
    const { page, errors } = p;
    try {
      await until(() => page.evaluate(() => document.querySelector('#acct .acName').textContent === 'Steve_UA'), 'the account');
      await tabTo(page, '#acct');
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => !document.querySelector('#menu').hidden), 'the menu');
      assert.equal(await page.getAttribute('#acct', 'aria-expanded'), 'true');
      const items = await page.$$eval('#menu [role=menuitem]', l => l.map(b => b.textContent.trim()));
      /* Two other accounts, "Додати акаунт", profile, settings, sign out. */
      assert.equal(items.length, 6, JSON.stringify(items));
      const at = () => page.evaluate(() => Array.from(document.querySelectorAll('#menu [role=menuitem]')).indexOf(document.activeElement));
      assert.equal(await at(), 0, 'focus on the first item');
      const walk = [];
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'End', 'ArrowDown', 'Home']) {
        await page.keyboard.press(key);
        walk.push(await at());
      }
      assert.deepEqual(walk, [1, 2, 1, 0, 5, 5, 0, 0]);
      await tabRound(page, '#menu', 8);
      await tabRound(page, '#menu', 8, 'Shift+Tab');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.querySelector('#menu').hidden), true);
      assert.equal(await page.getAttribute('#acct', 'aria-expanded'), 'false');
      assert.equal(await focused(page), '#acct');

      /* An item picked with Enter: "Додати акаунт" closes the menu and opens the sheet; closing the sheet
         gives focus back to the account button. */
      await page.keyboard.press('Enter');
      await until(() => page.evaluate(() => !document.querySelector('#menu').hidden), 'the menu again');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Додати акаунт/);
      await page.keyboard.press('Enter');
      await until(() => modalOn(page), 'the add-account sheet');
      await focusInDialog(page);
      assert.equal(await matchesFocused(page, '#modal [data-opt="ms"]'), true, `focus on the first way to sign in, not ${await focused(page)}`);
      await tabRound(page, '#modal', 12);
      await page.keyboard.press('Escape');
      assert.equal(await focused(page), '#acct');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('server picker: Enter puts focus on the chosen server inside the veil; a pick or Escape gives it back', async () => {
    const p = await open({ settings: { home_server: 'a.test' } });
    const { page, errors } = p;
    try {
      await page.evaluate(() => localStorage.setItem('dv-srv', 'b.test'));
      await page.waitForSelector('#hPick');
      await page.evaluate(() => __fake.hooks.hooks.call('setPick'));
      /* Escape first, then a pick with the keyboard. */
      await tabTo(page, '#hPick');
      await page.keyboard.press('Enter');
      await until(() => modalOn(page), 'the picker');
      await focusInDialog(page);
      assert.equal(await matchesFocused(page, '.pkCard.on'), true, `focus on the chosen server, not ${await focused(page)}`);
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Бета/);
      await tabRound(page, '#modal', 8);
      await page.keyboard.press('Escape');
      assert.equal(await focused(page), '#hPick');

      await page.keyboard.press(' ');
      await until(() => modalOn(page), 'the picker again');
      await focusInDialog(page);
      for (let i = 0; i < 8 && !/Альфа/.test(await page.evaluate(() => document.activeElement.textContent)); i++) {
        await page.keyboard.press('Shift+Tab');
      }
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Альфа/);
      await page.keyboard.press('Enter');
      assert.equal(await modalOn(page), false);
      assert.equal(await focused(page), '#hPick');
      assert.match(await page.textContent('#hPick'), /Альфа/);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('instance menu from the menu key on a card: focus inside, arrows, Escape back to the card', async () => {
    const p = await open();
    const { page } = p;
    try {
      await page.evaluate(() => __fake.hooks.go('instances'));
      await page.waitForSelector('#iGrid .icard[data-card="b2"]');
      await tabTo(page, '#iGrid .icard[data-card="b2"]');
      await page.keyboard.press('Shift+F10');
      await until(() => page.evaluate(() => { const m = document.querySelector('#ctx'); return m && !m.hidden; }), 'the instance menu');
      assert.equal(await page.textContent('#ctx .ctxHead b'), 'Друга');
      assert.equal(await matchesFocused(page, '#ctx [data-m="play"]'), true, await focused(page));
      await page.keyboard.press('ArrowDown');
      assert.equal(await matchesFocused(page, '#ctx [data-m="open"]'), true, await focused(page));
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await matchesFocused(page, '#ctx [data-m="delete"]'), true, await focused(page));
      await tabRound(page, '#ctx', 9);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.querySelector('#ctx').hidden), true);
      assert.equal(await matchesFocused(page, '#iGrid .icard[data-card="b2"]'), true, await focused(page));

      /* An item picked with Enter: "Перейменувати" opens its dialog; closing it gives focus back to the card. */
      await page.keyboard.press('Shift+F10');
      await until(() => page.evaluate(() => !document.querySelector('#ctx').hidden), 'the menu again');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await until(() => modalOn(page), 'the rename dialog');
      await focusInDialog(page);
      await page.keyboard.press('Escape');
      assert.equal(await matchesFocused(page, '#iGrid .icard[data-card="b2"]'), true, await focused(page));
    } finally {
      await p.close();
    }
  });

  it('dialogs: Tab goes round past every control taken out of the Tab order, the feedback form\'s robot trap too', async () => {
    const p = await open({ results: { send_feedback: { value: { id: 7 } } } });
    const { page, errors } = p;
    try {
      await page.evaluate(() => __fake.hooks.hooks.call('openFeedback'));
      await until(() => matchesFocused(page, '#fbText'), 'focus in the feedback text');
      const forward = await tabRound(page, '#modal', 14);
      const backward = await tabRound(page, '#modal', 14, 'Shift+Tab');
      for (const seen of [forward, backward]) assert.ok(!seen.includes('#fbSite'), `Tab reached the robot trap: ${seen}`);
      const contact = forward.indexOf('#fbContact');
      assert.equal(forward[contact + 1], '#fbMeta', `after the contact field comes the checkbox: ${forward}`);

      /* A form filled and sent with the keyboard alone: nothing typed lands in the trap. */
      await page.focus('#fbText');
      await page.keyboard.type('Гра вилітає на старті');
      await page.keyboard.press('Tab');
      await page.keyboard.type('@me');
      await page.keyboard.press('Tab');
      await page.keyboard.type('x');
      await tabTo(page, '#fbSend', 10);
      await page.keyboard.press('Enter');
      await until(async () => (await page.evaluate(() => __fake.callsOf('send_feedback'))).length === 1, 'the form sent');
      const sent = (await page.evaluate(() => __fake.callsOf('send_feedback')))[0].payload;
      assert.deepEqual([sent.text, sent.contact, sent.website], ['Гра вилітає на старті', '@me', '']);
      await until(() => page.$('#modal .fbDone'), 'thanks');
      await page.evaluate(() => __fake.hooks.hooks.call('openFeedback'));
      await until(() => matchesFocused(page, '#fbText'), 'focus in the feedback text again');

      /* Any dialog: controls of every kind with tabindex="-1" are never a Tab stop; the others still are. */
      await page.evaluate(() => {
        const m = document.querySelector('#modal');
        m.insertAdjacentHTML('beforeend', '<div id="outOfTab">' +
          ['<button type="button" tabindex="-1">b</button>', '<a href="https://x.test/" tabindex="-1">a</a>',
            '<input tabindex="-1">', '<select tabindex="-1"><option>s</option></select>', '<textarea tabindex="-1"></textarea>',
            '<span role="button" tabindex="-1">r</span>'].join('') + '<button type="button" id="inTab">in</button></div>');
        window.__strays = [];
        for (const el of document.querySelectorAll('#modal [tabindex="-1"]')) {
          el.addEventListener('focus', () => window.__strays.push(el.outerHTML));
        }
      });
      const round = (await tabRound(page, '#modal', 16)).concat(await tabRound(page, '#modal', 16, 'Shift+Tab'));
      assert.ok(round.includes('#inTab') && round.includes('#fbContact'), `the dialog's other controls are still reached: ${round}`);
      assert.deepEqual(await page.evaluate(() => window.__strays), [], 'controls with tabindex="-1" took focus');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('skin editor: opened from the keyboard it keeps it as a dialog does, under a dialog over it too, and Escape gives it back to the opener', async () => {
    const p = await wardrobe.openWardrobe(suite, { acc: wardrobe.OFFLINE, mine: [wardrobe.mine('k1', 'Мій')] });
    const { page, errors } = p;
    const ED = '#wdEdBack .wdEd';
    const shown = () => page.evaluate(() => [__fake.hooks.page(), document.querySelector('#page-wardrobe').classList.contains('on')]);
    try {
      await page.waitForSelector('.wdCard[data-id="k1"].sel');
      /* "Додати скін" in the closet and "Редагувати" under the figure, each reached with Tab and pressed with Enter. */
      for (const opener of ['.wdAdd', '.wdEditBtn']) {
        await page.evaluate(() => { document.activeElement.blur(); });
        await tabTo(page, opener);
        await page.keyboard.press('Enter');
        await focusOn(page, '#wdEdBack.on .wdEdName');
        /* Ctrl+K neither switches the page behind nor takes the focus out (nor later, while Tab goes round). */
        await page.keyboard.press('Control+k');
        assert.deepEqual(await shown(), ['wardrobe', true], `${opener}: Ctrl+K switched the page behind the editor`);
        assert.ok(await focusInside(page, ED), `${opener}: Ctrl+K took the focus to ${await focused(page)}`);
        /* Past either end Tab comes round: the rail and the cards behind are never reached, so Enter cannot press them. */
        const forward = await tabRound(page, ED, 16);
        const backward = await tabRound(page, ED, 16, 'Shift+Tab');
        for (const seen of [forward, backward]) {
          assert.ok(seen.includes('button[]:✕') && seen.includes('button[]:Зберегти й вдягнути'), `${opener}: round both ends: ${seen}`);
        }
        assert.deepEqual(await shown(), ['wardrobe', true]);
        await page.keyboard.press('Escape');
        assert.equal(await page.$('#wdEdBack.on'), null, `${opener}: Escape closed the editor`);
        await focusOn(page, opener);
      }

      /* A dialog over the editor has the keyboard while it is open; Escape closes it alone, and the editor
         has the keyboard again on the control it had. */
      await page.keyboard.press('Enter');
      await focusOn(page, '#wdEdBack.on .wdEdName');
      await page.keyboard.press('Tab');
      const had = await focused(page);
      await page.evaluate(() => __fake.hooks.modal('<p>x</p><button type="button" id="overA">a</button><button type="button" id="overB">b</button>'));
      await focusInDialog(page);
      const over = await tabRound(page, '#modal', 5);
      assert.ok(over.includes('#overA') && over.includes('#overB'), `Tab goes round the dialog over the editor: ${over}`);
      await page.keyboard.press('Control+k');
      assert.deepEqual(await shown(), ['wardrobe', true], 'Ctrl+K under the dialog over the editor');
      await page.keyboard.press('Escape');
      assert.equal(await modalOn(page), false);
      assert.ok(await page.$('#wdEdBack.on'), 'Escape closed the dialog over the editor, not the editor');
      assert.equal(await focused(page), had);
      await tabRound(page, ED, 16);
      await page.keyboard.press('Escape');
      assert.equal(await page.$('#wdEdBack.on'), null);
      await focusOn(page, '.wdEditBtn');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('catalog: a card\'s title opens its project page with Enter and with Space, which takes the keyboard and gives it back to that title', async () => {
    const hit = (id, title) => ({ project_id: id, slug: id, title, author: 'someone', description: 'about ' + title, icon_url: null,
      downloads: 10, categories: [], display_categories: [] });
    const project = { id: 'P2', slug: 'lithium', title: 'Lithium', description: 'd', project_type: 'mod', downloads: 1, followers: 1,
      loaders: ['fabric'], game_versions: ['1.20.1'], gallery: [], body: 'text' };
    const p = await open({ results: {
      mr_search: { value: { hits: [hit('P1', 'Sodium'), hit('P2', 'Lithium')], total: 2 } },
      mr_project: { value: project }
    } });
    const { page, errors } = p;
    try {
      await page.evaluate(() => __fake.set('content_list', { fn: a => (a.instance === 'a1'
        ? [{ file: 'lithium.jar', enabled: true, title: 'Lithium', icon: null, version: '1', project_id: 'P2', size: 1 }] : []) }));
      for (const key of ['Enter', ' ']) {
        await page.evaluate(() => __fake.hooks.go('catalog'));
        await page.waitForSelector('#catGrid .ccard[data-pid="P2"]');
        await page.evaluate(() => { document.activeElement.blur(); });
        const before = (await page.evaluate(() => __fake.callsOf('mr_project'))).length;
        /* The title is a Tab stop of its own, before the card's install button. */
        await tabTo(page, '#catGrid .ccard[data-pid="P1"] .ccTitle');
        await page.keyboard.press('Tab');
        assert.equal(await matchesFocused(page, '#catGrid .ccard[data-pid="P1"] .cAct'), true, await focused(page));
        await tabTo(page, '#catGrid .ccard[data-pid="P2"] .ccTitle');
        await page.keyboard.press(key);
        await until(() => page.$('#catProj .pjTitle'), `the project page (${JSON.stringify(key)})`);
        assert.deepEqual((await page.evaluate(() => __fake.callsOf('mr_project'))).slice(before), [{ id: 'P2' }]);
        /* The keyboard is on the project page; Tab goes on through it to "Видалити зі збірки" and Shift+Tab
           back to "← До каталогу", which returns to the title the page was opened from. */
        await focusOn(page, '#catProj [data-back]');
        await until(() => page.isVisible('#pjHave [data-rm]'), 'in your instances');
        await tabTo(page, '#pjHave [data-rm]', 12);
        await tabTo(page, '#catProj [data-back]', 12, 'Shift+Tab');
        await page.keyboard.press(key);
        await until(() => page.isVisible('#catList'), 'the catalog again');
        await focusOn(page, '#catGrid .ccard[data-pid="P2"] .ccTitle');
      }
      /* A project page opened from elsewhere has no card to go back to: the keyboard lands in the search. */
      await page.evaluate(() => __fake.hooks.api.openProj('P1'));
      await focusOn(page, '#catProj [data-back]');
      await page.keyboard.press('Enter');
      await focusOn(page, '#catQ');
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  it('search fields show the focus mark around their box only while focused, seen in the dark and the light theme', async () => {
    /* page, field, the box the player sees it as */
    const FIELDS = [['catalog', '#catQ', '.catQ'], ['servers', '#srvQ', '.srvSearch'], ['instances', '#iQ', '#iQ'], ['settings', '#setQ', '#setQ']];
    /* The box's outline (width, and its contrast with the page's backdrop), colours read back through a canvas. */
    const mark = (page, box) => page.evaluate(sel => {
      const rgb = c => {
        const x = document.createElement('canvas').getContext('2d');
        x.fillStyle = c;
        x.fillRect(0, 0, 1, 1);
        return Array.from(x.getImageData(0, 0, 1, 1).data.slice(0, 3));
      };
      const lum = c => c.map(v => v / 255).map(v => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
      const cs = getComputedStyle(document.querySelector(sel));
      const width = cs.outlineStyle === 'none' ? 0 : parseFloat(cs.outlineWidth);
      const [a, b] = [lum(rgb(cs.outlineColor)), lum(rgb(getComputedStyle(document.body).backgroundColor))].sort((x, y) => y - x);
      return { width, contrast: Math.round((a + 0.05) / (b + 0.05) * 10) / 10 };
    }, box);
    for (const theme of ['minecraft', 'light']) {
      const p = await open({ settings: { theme } });
      const { page, errors } = p;
      try {
        for (const [id, field, box] of FIELDS) {
          await page.evaluate(x => __fake.hooks.go(x), id);
          await until(() => page.isVisible(field), `${id}: ${field}`);
          await page.evaluate(() => { document.activeElement.blur(); });
          assert.equal((await mark(page, box)).width, 0, `${theme}, ${id}: a mark with no focus`);
          await page.focus(field);
          const on = await mark(page, box);
          assert.ok(on.width >= 2 && on.contrast >= 3, `${theme}, ${id}: focus mark ${JSON.stringify(on)}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await p.close();
      }
    }
  });

  it('content switch: a switch that tells its state and flips it with Space', async () => {
    const rows = [
      { file: 'on.jar', enabled: true, title: 'Увімкнений', icon: null, version: '1', project_id: null, size: 10 },
      { file: 'off.jar', enabled: false, title: 'Вимкнений', icon: null, version: '1', project_id: null, size: 10 }
    ];
    const p = await open({ results: { content_list: { value: rows }, content_updates: { value: [] }, content_toggle: { value: null } } });
    const { page } = p;
    try {
      await showModsTab(page);
      await page.waitForSelector('#tabUnderTest .ctRow [data-sw]');
      const state = () => page.$$eval('#tabUnderTest [data-sw]', l => l.map(s => [s.getAttribute('role'), s.getAttribute('aria-checked')]));
      assert.deepEqual(await state(), [['switch', 'true'], ['switch', 'false']]);
      await page.evaluate(() => { document.activeElement.blur(); });
      await tabTo(page, '#tabUnderTest .ctRow[data-n="0"] [data-sw]', 200);
      await page.keyboard.press(' ');
      await until(async () => (await page.evaluate(() => __fake.callsOf('content_toggle'))).length === 1, 'the toggle');
      assert.deepEqual(await state(), [['switch', 'false'], ['switch', 'false']]);
      assert.equal(await page.evaluate(() => __fake.callsOf('content_toggle')[0].enabled), false);
    } finally {
      await p.close();
    }
  });

  /* Each of these tools turns itself off while it works; while the tab is listed again (held here until the
     browser has dropped the focus of the tool it turned off on the page's body) nothing has the keyboard. Once
     the tab is drawn again the keyboard goes on from the tool, or from the control that stands in its place,
     with its focus mark. A mouse player's focus is left where it was. A removal by the keyboard gives it to the
     row that takes the removed one's place, among the rows the tab's search shows, and also when the rows were
     drawn anew under its dialog, the dialog's opener with them. */
  it('content tools: the keyboard stays in the tab through "Перевірити оновлення", a row\'s "↑", "Оновити все" and removals', async () => {
    const mod = (file, title) => ({ file, enabled: true, title, icon: null, version: '1.0', project_id: 'p-' + file, size: 10 });
    const ups = ['a.jar', 'b.jar'].map(file => ({ file, title: file, from: '1.0', to: '1.1', version_id: 'v-' + file }));
    const mods = [mod('a.jar', 'Альфа'), mod('b.jar', 'Бета')];
    const p = await open({ results: { content_list: { value: mods }, content_updates: { value: ups }, content_update: { value: null } } });
    const { page, errors } = p;
    const tab = '#tabUnderTest';
    /* The focused control and whether it shows its focus mark. */
    const mark = () => page.evaluate(() => {
      const el = document.activeElement;
      const box = document.querySelector('#tabUnderTest');
      return !!el && box.contains(el) && el !== box && el.matches(':focus-visible');
    });
    /* A control the tab has drawn anew since it was marked (every control the tool was pressed among is gone). */
    const markOld = sel => page.evaluate(s => { window.__old = document.querySelector(s); }, sel);
    const redrawn = (sel, what) => until(() => page.evaluate(s => {
      const el = document.querySelector(s);
      return !!el && el !== window.__old && !el.disabled && !window.__old.isConnected;
    }, sel), what);
    /* Presses a tool, then answers the listing it asks for once the focus has fallen to the page's body. */
    const slowly = async (key, what) => {
      await page.keyboard.press(key);
      await until(() => page.evaluate(() => document.activeElement === document.body &&
        __fake.held.some(h => h.command === 'content_list' && !h.done)), `${what}: the listing asked, the focus on the body`);
      await page.evaluate(m => __fake.held.forEach((h, i) => {
        if (h.command === 'content_list' && !h.done) __fake.release(i, { value: m });
      }), mods);
    };
    try {
      await showModsTab(page);
      await page.waitForSelector(`${tab} [data-ct="all"]`);
      await page.evaluate(() => {
        document.activeElement.blur();
        __fake.set('content_list', { hold: true });
      });

      await tabTo(page, `${tab} [data-ct="check"]`, 200);
      await markOld(`${tab} [data-ct="check"]`);
      await slowly('Enter', 'the check');
      await redrawn(`${tab} [data-ct="check"]`, 'the tab after the check');
      assert.equal(await matchesFocused(page, `${tab} [data-ct="check"]`), true, `after the check: ${await focused(page)}`);
      assert.equal(await mark(), true, 'the focus mark after the check');

      await tabTo(page, `${tab} .ctRow[data-n="0"] [data-up]`, 12);
      await markOld(`${tab} .ctRow[data-n="0"]`);
      await slowly('Enter', 'the row\'s update');
      await redrawn(`${tab} .ctRow[data-n="0"]`, 'the tab after the row\'s update');
      assert.equal(await page.$(`${tab} .ctRow[data-n="0"] [data-up]`), null);
      assert.equal(await matchesFocused(page, `${tab} .ctRow[data-n="0"] [data-sw]`), true, `after the row's update: ${await focused(page)}`);
      assert.equal(await mark(), true, 'the focus mark after the row\'s update');

      await tabTo(page, `${tab} [data-ct="all"]`, 12, 'Shift+Tab');
      await markOld(`${tab} [data-ct="all"]`);
      await slowly('Enter', '"Оновити все"');
      await redrawn(`${tab} [data-ct="folder"]`, 'the tab after "Оновити все"');
      assert.equal(await page.$(`${tab} [data-ct="all"]`), null);
      assert.deepEqual((await page.evaluate(() => __fake.callsOf('content_update'))).map(a => a.file), ['a.jar', 'b.jar']);
      /* "Тека" stands where "Оновити все" stood, and Tab goes on from there. */
      assert.equal(await matchesFocused(page, `${tab} [data-ct="folder"]`), true, `after "Оновити все": ${await focused(page)}`);
      assert.equal(await mark(), true, 'the focus mark after "Оновити все"');
      await page.keyboard.press('Tab');
      assert.equal(await matchesFocused(page, `${tab} [data-ct="add"]`), true, `Tab after "Тека": ${await focused(page)}`);

      /* By the mouse: the focus is not put back. */
      await markOld(`${tab} [data-ct="check"]`);
      await page.evaluate(m => __fake.set('content_list', { value: m }), mods);
      await page.click(`${tab} [data-ct="check"]`);
      await redrawn(`${tab} [data-ct="check"]`, 'the tab after a check by the mouse');
      assert.equal(await page.evaluate(() => document.querySelector('#tabUnderTest').contains(document.activeElement)), false, await focused(page));

      /* Removals by the keyboard among twelve mods, the listing after each held. */
      const twelve = Array.from({ length: 12 }, (_, i) => String(i + 1).padStart(2, '0')).map(n => mod(`m${n}.jar`, `Мод ${n}`));
      await page.evaluate(m => {
        window.__mods = m;
        __fake.set('content_list', { hold: true });
        __fake.set('content_remove', { fn: a => { window.__mods = window.__mods.filter(x => x.file !== a.file); return null; } });
        __fake.hooks.api.renderContent('a1');
      }, twelve);
      const listed = async what => {
        await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'content_list' && !h.done)), `${what}: the listing asked`);
        await markOld(`${tab} .ctRow`);
        await page.evaluate(() => __fake.held.forEach((h, i) => {
          if (h.command === 'content_list' && !h.done) __fake.release(i, { value: window.__mods });
        }));
        await until(() => page.evaluate(() => !window.__old.isConnected), `${what}: the listing drawn`);
      };
      await listed('twelve mods');
      /* The focused control: its row's title if it is the "✕" of a row shown, and whether it shows its mark. */
      const onRm = () => page.evaluate(() => {
        const el = document.activeElement;
        if (!el || !el.matches('#tabUnderTest .ctRow:not([hidden]) [data-rm]')) return `not on a shown "✕": ${el === document.body ? 'body' : el && el.outerHTML.slice(0, 60)}`;
        return [el.closest('.ctRow').querySelector('b').textContent, el.matches(':focus-visible')];
      });
      /* Enter on the focused "✕" opens the question for title; "Видалити" takes the keyboard. */
      const ask = async title => {
        await page.keyboard.press('Enter');
        await until(() => page.evaluate(() => !!document.activeElement && document.activeElement.id === 'ctRmYes'), `"Видалити" of ${title} takes the keyboard`);
        assert.equal(await page.textContent('#modal h2'), `Видалити «${title}»?`);
      };
      const rowsNow = () => page.$$eval(`${tab} .ctRow`, rs => rs.map(r => r.querySelector('b').textContent));
      /* Tab to the "✕" of row n, Enter, Enter on "Видалити": the row of title goes. */
      const removeByKeys = async (n, title) => {
        await tabTo(page, `${tab} .ctRow[data-n="${n}"] [data-rm]`, 60);
        await ask(title);
        await page.keyboard.press('Enter');
        await until(async () => !(await rowsNow()).includes(title), `"${title}" gone`);
      };

      /* Under the tab's search ("мод 0" leaves "Мод 10".."Мод 12" hidden) the last row shown goes: the row now in
         its place is hidden, and the keyboard goes on in the row shown above it. */
      await page.focus(`${tab} .ctQ`);
      await page.keyboard.type('мод 0');
      await until(() => page.$$eval(`${tab} .ctRow`, rs => rs.map(r => r.hidden).join() === Array.from({ length: 12 }, (_, i) => i >= 9).join()), 'the search shows "Мод 01".."Мод 09"');
      await removeByKeys(8, 'Мод 09');
      assert.deepEqual(await onRm(), ['Мод 08', true], 'the keyboard after a removal under the search');
      await listed('the listing after "Мод 09"');
      assert.deepEqual(await onRm(), ['Мод 08', true], 'the keyboard after the listing under the search');

      /* Two removals, the first one's listing answering under the second one's dialog: the rows drawn anew take the
         dialog's opener with them, and "Видалити" gives the keyboard to the row that takes the removed one's place. */
      await page.fill(`${tab} .ctQ`, '');
      await until(() => page.$$eval(`${tab} .ctRow`, rs => rs.length === 11 && rs.every(r => !r.hidden)), 'the search cleared');
      await removeByKeys(6, 'Мод 07');
      assert.deepEqual(await onRm(), ['Мод 08', true], 'the keyboard after the first removal');
      await ask('Мод 08');
      await listed('the listing after "Мод 07", under the dialog');
      assert.equal(await modalOn(page), true);
      await page.keyboard.press('Enter');
      await until(async () => !(await rowsNow()).includes('Мод 08'), '"Мод 08" gone');
      assert.deepEqual(await onRm(), ['Мод 10', true], 'the keyboard after the second removal');
      await listed('the listing after "Мод 08"');
      assert.deepEqual(await rowsNow(), ['Мод 01', 'Мод 02', 'Мод 03', 'Мод 04', 'Мод 05', 'Мод 06', 'Мод 10', 'Мод 11', 'Мод 12']);
      assert.deepEqual(await onRm(), ['Мод 10', true], 'the keyboard after the listing');
      await page.keyboard.press('Tab');
      assert.equal(await matchesFocused(page, `${tab} .ctRow[data-n="7"] [data-sw]`), true, `Tab after the removals: ${await focused(page)}`);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });
});
