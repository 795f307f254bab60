/* The servers page: the maker's server status from three pings, the home card's two-failure rule, the
   star and remove actions, the add dialog's probe, suggested names, server pictures, hostile outside
   texts, and rows drawn as their own answers arrive. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const DEPLOY = { game: 'proxy.test', backend: 'back.test' };
const MAIN = 'back.test:25591';
const LOBBY = 'back.test:25566';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const st = (o = {}) => Object.assign({ online: 3, max: 20, version: '1.21.4', motd: 'A Minecraft Server', favicon: null, ping_ms: 15, protocol: 767, forge: false }, o);

/* ping_server answers by address from window.__PINGS: {value}, {error}, {pending} or {defer} (every ping
   of the address waiting so is settled later by __settle(address, value|null)); an address not in the table
   gets no answer. */
const ROUTER = () => {
  window.__PINGS = window.__PINGS || {};
  window.__DEFER = {};
  window.__settle = (addr, v) => {
    const waiting = window.__DEFER[addr] || [];
    delete window.__DEFER[addr];
    for (const d of waiting) v ? d.res(v) : d.rej('Сервер не відповідає');
  };
  window.__FAKE_FN__ = {
    ping_server: args => {
      const r = window.__PINGS[args.address];
      if (!r || r.error) return Promise.reject(r ? r.error : 'Не вдалося знайти сервер');
      if (r.pending) return new Promise(() => {});
      if (r.defer) return new Promise((res, rej) => { (window.__DEFER[args.address] = window.__DEFER[args.address] || []).push({ res, rej }); });
      return r.value;
    }
  };
};
const pings = (table = {}) => `(${ROUTER})(); Object.assign(window.__PINGS, ${JSON.stringify(table)});`;
const setPings = (page, table) => page.evaluate(t => Object.assign(window.__PINGS, t), table);
const toastTexts = page =>
  page.$$eval('#toasts .toast:not(.out)', els => els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '']));
const loaded = page => until(() => page.evaluate(() => !!__fake.hooks.settings().close_button), 'settings');
const cards = page => page.$$eval('#srvList .sCard', els => els.map(e => ({
  name: e.querySelector('.sName').textContent,
  addr: e.querySelector('.sAddr').textContent,
  msg: e.querySelector('.sMsg').textContent,
  nums: Array.from(e.querySelectorAll('.sNums > *')).map(x => x.textContent),
  star: e.querySelector('.sStar').textContent
})));

describe('servers page', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('the maker\'s server status: outage only without the proxy, maintenance, events', async () => {
    const p = await suite.open({ config: { deploy: DEPLOY }, init: pings() });
    const { page } = p;
    try {
      await loaded(page);
      const ok = { value: st({ online: 40, max: 200, ping_ms: 31 }) };
      const table = [
        ['proxy silent', { 'proxy.test': { error: 'x' }, [MAIN]: ok, [LOBBY]: ok }, { down: true }],
        ['all answer', { 'proxy.test': ok, [MAIN]: ok, [LOBBY]: ok },
          { down: false, maint: false, event: false, on: 40, max: 200, ping: 31, eventName: '' }],
        ['protocol -1', { 'proxy.test': { value: st({ online: 40, max: 200, ping_ms: 31, protocol: -1 }) }, [MAIN]: ok, [LOBBY]: ok },
          { down: false, maint: true, event: false, on: 40, max: 200, ping: 31, eventName: '' }],
        ['version says maintenance', { 'proxy.test': { value: st({ version: 'Velocity MAINTENANCE', online: 1 }) }, [MAIN]: ok, [LOBBY]: ok },
          { down: false, maint: true, event: false, on: 1, max: 20, ping: 15, eventName: '' }],
        ['motd says техроботи', { 'proxy.test': { value: st({ motd: 'Йдуть ТЕХнічні роботи' }) }, [MAIN]: ok, [LOBBY]: ok },
          { down: false, maint: true, event: false, on: 3, max: 20, ping: 15, eventName: '' }],
        ['lobby silent', { 'proxy.test': ok, [MAIN]: ok, [LOBBY]: { error: 'x' } },
          { down: false, maint: true, event: false, on: 40, max: 200, ping: 31, eventName: '' }],
        ['main silent', { 'proxy.test': ok, [MAIN]: { error: 'x' }, [LOBBY]: ok },
          { down: false, maint: true, event: false, on: 40, max: 200, ping: 31, eventName: '' }],
        ['modded main: event', { 'proxy.test': ok, [MAIN]: { value: st({ online: 7, forge: true, motd: '  Хелловін  \n' }) }, [LOBBY]: ok },
          { down: false, maint: false, event: true, on: 47, max: 200, ping: 31, eventName: 'Хелловін' }]
      ];
      for (const [what, t, want] of table) {
        await setPings(page, t);
        assert.deepEqual(await page.evaluate(() => __fake.hooks.api.dalvoStatus(__fake.hooks.api.SRV[0])), want, what);
      }

      /* The list shows the last two: maintenance hides the proxy's counts; an event names itself. */
      await setPings(page, { [LOBBY]: { error: 'x' }, [MAIN]: ok });
      await page.evaluate(() => __fake.hooks.go('servers'));
      await page.evaluate(() => __fake.hooks.api.pingAll());
      let c = (await cards(page))[0];
      assert.equal(c.name, 'Dalvo Group');
      assert.equal(c.msg, 'Сервер на технічних роботах — незабаром повернемось');
      assert.deepEqual(c.nums, ['Тех. роботи', 'незабаром повернемось']);
      await setPings(page, { [LOBBY]: ok, [MAIN]: { value: st({ online: 7, forge: true, motd: '  Хелловін  ' }) } });
      await page.evaluate(() => __fake.hooks.api.pingAll());
      c = (await cards(page))[0];
      assert.equal(c.msg, 'Зараз івент: Хелловін');
      assert.deepEqual(c.nums, ['47 / 200', 'зараз івент', '31 мс']);
      /* The maker's server pings exactly its three addresses. */
      const asked = new Set((await page.evaluate(() => __fake.callsOf('ping_server'))).map(a => a.address));
      assert.deepEqual([...asked].sort(), ['back.test:25566', 'back.test:25591', 'proxy.test']);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the home card waits for a second failure in a row before it shows the outage', async () => {
    const ok = { value: st({ online: 12, max: 100, ping_ms: 34 }) };
    const p = await suite.open({
      clock: true,
      config: { deploy: DEPLOY, settings: { servers: [{ n: 'Мій', ip: 'mine.test:25570', instId: null }], home_server: 'mine.test:25570' } },
      init: pings({ 'proxy.test': ok, [MAIN]: ok, [LOBBY]: ok, 'mine.test:25570': { value: st({ online: 12, max: 100, ping_ms: 34, favicon: PNG }) } })
    });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await loaded(page);
      /* The home page's own card, kept by the servers page. */
      await until(() => page.$('#hSrvCard .hsName b'), 'the home card drawn');
      const card = () => page.evaluate(() => {
        const q = s => document.querySelector('#hSrvCard ' + s);
        return [q('.hsName b').textContent, q('.hsChip').textContent, q('.hsOn').textContent, q('.hsMax').textContent,
          q('.hsPing').textContent, q('.hsBar i').style.width, !!q('.sIco.pix')];
      });
      const online = ['Мій', 'онлайн', '12', '/ 100 гравців', '34 мс', '12%', true];
      await until(async () => JSON.stringify(await card(page)) === JSON.stringify(online), 'the home card online');
      await setPings(page, { 'mine.test:25570': { error: 'Час очікування вичерпано' } });
      await page.clock.runFor(30000);
      await until(async () => (await page.evaluate(() => __fake.callsOf('ping_server').filter(a => a.address === 'mine.test:25570').length)) >= 3, 'a failed poll');
      await page.clock.runFor(100);
      assert.deepEqual(await card(page), online, 'one lost answer changes nothing');
      await page.clock.runFor(30000);
      await until(async () => (await card(page))[1] === 'не відповідає', 'the outage shown');
      assert.deepEqual(await card(page), ['Мій', 'не відповідає', '—', '', '—', '0%', true]);
      await setPings(page, { 'mine.test:25570': { value: st({ online: 0, max: 0, ping_ms: 9 }) } });
      await page.clock.runFor(30000);
      await until(async () => (await card(page))[1] === 'онлайн', 'back online');
      assert.deepEqual(await card(page), ['Мій', 'онлайн', '0', '/ 0 гравців', '9 мс', '0%', true]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  /* The second round brings the card its first answer, so the card the press began on changes under it;
     in English the switcher's text differs from the drawn one on every round. */
  for (const language of ['uk', 'en']) {
    it(`a press on a card still counts when a round of pings changes it between its down and up (${language})`, async () => {
      const servers = [{ n: 'Альфа', ip: 'a.test', instId: null }];
      const p = await suite.open({ config: { deploy: DEPLOY, settings: { servers, language } }, init: pings() });
      const { page } = p;
      try {
        await loaded(page);
        await page.evaluate(() => __fake.hooks.go('servers'));
        await until(async () => (await cards(page)).length === 2, 'two cards');
        await page.evaluate(() => __fake.hooks.api.pingAll());
        await page.evaluate(() => Promise.all(document.querySelector('#page-servers').getAnimations().map(a => a.finished)));
        await page.hover('#srvList .sCard[data-i="1"] .sStar');
        await page.mouse.down();
        await setPings(page, { 'a.test': { value: st({ ping_ms: 41, motd: 'Привіт' }) } });
        await page.evaluate(() => __fake.hooks.api.pingAll());
        await until(async () => (await cards(page))[1].nums[0] === '3 / 20', 'the new figures');
        await page.mouse.up();
        await until(async () => (await page.evaluate(() => __fake.hooks.settings().home_server)) === 'a.test', 'the star pressed');
        const card = (await cards(page))[1];
        assert.equal(card.msg, 'Привіт');
        if (language === 'en') assert.doesNotMatch(card.nums.join(' '), /[А-Яа-яЇїІіЄєҐґ]/);
      } finally {
        await p.close();
      }
    });
  }

  /* The same on home: the picker (redrawn by every round of pings) and the home card's button (redrawn by
     every poll) keep the press a redraw fell into. */
  it('a press on the home picker or the home card\'s button still counts when a redraw comes between its down and up', async () => {
    const servers = [{ n: 'Альфа', ip: 'a.test', instId: null }];
    const p = await suite.open({
      config: { deploy: DEPLOY, settings: { servers, home_server: 'a.test' } },
      storage: { 'dv-srv': 'a.test' },
      init: pings({ 'a.test': { value: st({ online: 3, max: 20 }) } })
    });
    const { page } = p;
    try {
      await loaded(page);
      const pickLive = () => page.evaluate(() => !!document.querySelector('#hPick .spDot'));
      const homeOn = () => page.evaluate(() => (document.querySelector('#hSrvCard .hsOn') || {}).textContent);
      await until(async () => (await pickLive()) && (await homeOn()) === '3', 'the picker and the home card drawn');
      await page.evaluate(() => Promise.all(document.querySelector('#page-home').getAnimations({ subtree: true }).map(a => a.finished)));
      /* The server goes down between the down and the up: the picker loses its live dot. */
      await page.hover('#hPick .spTx b');
      await page.mouse.down();
      await setPings(page, { 'a.test': { error: 'Час очікування вичерпано' } });
      await page.evaluate(() => __fake.hooks.api.pingAll());
      await until(async () => !(await pickLive()), 'the picker redrawn');
      await page.mouse.up();
      await until(() => page.$('.pkList'), 'the picker open');
      await page.click('#modal [data-x]');
      await until(() => page.evaluate(() => !document.querySelector('#veil').classList.contains('on')), 'the picker closed');
      /* New figures between the down and the up on the home card's button. */
      await setPings(page, { 'a.test': { value: st({ online: 7, max: 20 }) } });
      await page.evaluate(() => __fake.hooks.api.pollDalvo());
      await until(async () => (await homeOn()) === '7', 'the home card redrawn');
      await page.hover('#hSrvCard .hsAll');
      await page.mouse.down();
      await setPings(page, { 'a.test': { value: st({ online: 9, max: 20 }) } });
      await page.evaluate(() => __fake.hooks.api.pollDalvo());
      await until(async () => (await homeOn()) === '9', 'the home card redrawn again');
      await page.mouse.up();
      await until(async () => (await page.evaluate(() => __fake.hooks.page())) === 'servers', 'the servers page');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('star and remove: the home server, the stored list and the toasts', async () => {
    const servers = [
      { n: 'Альфа', ip: 'a.test', instId: 'i1' }, { n: 'Бета', ip: 'b.test', instId: null },
      { ip: '' }, { n: 'без адреси' }, { n: 'число', ip: 5 }, null, 'a.test', { n: 'Альфа двійник', ip: 'a.test' }, { n: 'Dalvo копія', ip: 'proxy.test' }
    ];
    const p = await suite.open({ config: { deploy: DEPLOY, settings: { servers } }, init: pings() });
    const { page } = p;
    try {
      await loaded(page);
      await page.evaluate(() => __fake.hooks.go('servers'));
      await until(async () => (await cards(page)).length === 3, 'three cards');
      assert.deepEqual((await cards(page)).map(c => [c.name, c.addr, c.star]),
        [['Dalvo Group', 'proxy.test', '★'], ['Альфа', 'a.test', '☆'], ['Бета', 'b.test', '☆']]);
      const stored = () => page.evaluate(() => [__fake.settings.servers, __fake.settings.home_server]);
      /* The presses go to the buttons themselves: the pings' answers redraw the cards while this runs and
         can move them under a pointer (a press across such a redraw is the case above). */
      const star = i => page.dispatchEvent(`#srvList .sCard[data-i="${i}"] .sStar`, 'click');

      await star(2);
      assert.deepEqual(await page.evaluate(() => __fake.hooks.settings().home_server), 'b.test');
      assert.deepEqual((await cards(page)).map(c => c.star), ['☆', '☆', '★']);
      assert.equal(await page.getAttribute('#srvList .sCard[data-i="2"] .sStar', 'title'), 'Відкріпити з головної');
      assert.equal(await page.getAttribute('#srvList .sCard[data-i="0"] .sStar', 'title'), 'Закріпити на головній');
      assert.deepEqual((await toastTexts(page)).pop(), ['Закріплено на головній', 'Бета']);
      await star(2);
      assert.deepEqual((await toastTexts(page)).pop(), ['Відкріплено', 'На головній знову Dalvo Group']);
      assert.equal(await page.evaluate(() => __fake.hooks.settings().home_server), '');
      /* The maker's star while it is home keeps it home. */
      await star(0);
      assert.deepEqual((await toastTexts(page)).pop(), ['Закріплено на головній', 'Dalvo Group']);
      assert.equal(await page.getAttribute('#srvList .sCard[data-i="0"] .sStar', 'title'), 'Показується на головній');

      /* Removing the pinned server sends the home card back to the maker's server. */
      await star(1);
      await page.dispatchEvent('#srvList .sCard[data-i="1"] [data-act="del"]', 'click');
      assert.deepEqual((await toastTexts(page)).pop(), ['Сервер прибрано', 'Альфа']);
      assert.deepEqual((await cards(page)).map(c => c.name), ['Dalvo Group', 'Бета']);
      await until(async () => JSON.stringify(await stored()) === JSON.stringify([[{ n: 'Бета', ip: 'b.test', instId: null }], '']), 'stored list');
      assert.equal(await page.getAttribute('#srvList .sCard[data-i="1"] [data-act="edit"]', 'aria-label'), 'Редагувати Бета');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the add dialog probes 550 ms after typing and shows only the newest answer', async () => {
    const p = await suite.open({
      clock: true,
      config: { deploy: DEPLOY },
      init: pings({ 'slow.test': { defer: true }, 'fast.test': { defer: true }, 'dead.test': { defer: true } })
    });
    const { page } = p;
    try {
      await page.clock.pauseAt(new Date(Date.now() + 60000));
      await loaded(page);
      await page.evaluate(() => __fake.hooks.go('servers'));
      /* The press goes to the button itself: on the stopped page clock a pointer's down and up can land on
         two drawings of the page. */
      await page.dispatchEvent('#srvAdd', 'click');
      const probes = () => page.evaluate(() => __fake.callsOf('ping_server').map(a => a.address).filter(a => a.endsWith('.test') && !/proxy|back/.test(a)));
      await page.fill('#asA', 'slo');
      await page.clock.runFor(600);
      assert.equal(await page.isHidden('.asProbe'), true, 'under 4 characters');
      await page.fill('#asA', 'slow.tes');
      await page.clock.runFor(300);
      await page.fill('#asA', 'slow.test');
      await page.clock.runFor(549);
      assert.deepEqual(await probes(), []);
      await page.clock.runFor(2);
      await until(async () => (await probes()).length === 1, 'first probe');
      assert.equal(await page.textContent('.asProbe'), 'Шукаємо сервер…');
      await page.fill('#asA', 'fast.test');
      await page.clock.runFor(600);
      await until(async () => (await probes()).length === 2, 'second probe');
      await page.evaluate(() => __settle('fast.test', { online: 2, max: 10, version: 'x', motd: '§aFast§r §lCraft\nline two', favicon: null, ping_ms: 8, protocol: 767, forge: false }));
      await until(async () => (await page.textContent('.asProbe')).includes('Fast Craft'), 'newest answer shown');
      await page.evaluate(() => __settle('slow.test', { online: 99, max: 99, version: 'x', motd: 'Slow', favicon: null, ping_ms: 1, protocol: 767, forge: false }));
      await page.clock.runFor(100);
      assert.equal(await page.textContent('.asProbe .asTx small'), '2 / 10 гравців • 8 мс');
      assert.equal(await page.textContent('.asProbe .asTx b'), 'Fast Craft');
      assert.equal(await page.getAttribute('#asN', 'placeholder'), 'Fast Craft');

      /* No answer: the suggestion goes, the placeholder comes back. */
      await page.fill('#asA', 'dead.test');
      await page.clock.runFor(600);
      await until(async () => (await probes()).length === 3, 'third probe');
      await page.evaluate(() => __settle('dead.test', null));
      await until(async () => (await page.textContent('.asProbe')) === 'Сервер не відповідає. Додати все одно можна.', 'no answer');
      assert.equal(await page.getAttribute('#asN', 'placeholder'), 'Мій сервер');

      /* An empty address is refused; saving without a name takes the address. */
      await page.fill('#asA', '  ');
      await page.click('#asOk');
      assert.equal(await page.getAttribute('#asA', 'class'), 'bad');
      await page.fill('#asA', 'fast.test');
      assert.equal(await page.getAttribute('#asA', 'class'), '');
      await page.clock.runFor(600);
      await until(async () => (await probes()).length === 4, 'fourth probe');
      /* Saving before the answer, then the answer arrives after the dialog closed: dropped. */
      await page.click('#asOk');
      assert.deepEqual((await toastTexts(page)).pop(), ['Сервер додано', 'fast.test']);
      await page.evaluate(() => __settle('fast.test', { online: 1, max: 1, version: 'x', motd: 'Late', favicon: null, ping_ms: 1, protocol: 767, forge: false }));
      await until(async () => JSON.stringify(await page.evaluate(() => __fake.hooks.settings().servers)) === JSON.stringify([{ n: 'fast.test', ip: 'fast.test', instId: null }]), 'saved');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('suggested names and server pictures', async () => {
    const p = await suite.open({ config: { deploy: DEPLOY }, init: pings() });
    const { page } = p;
    try {
      await loaded(page);
      const names = [
        ['§6Dalvo §lSurvival§r\n§7second line', 'h.test', 'Dalvo Survival'],
        ['A Minecraft Server', 'h.test', 'h.test'],
        ['a MINECRAFT server', 'h.test:25570', 'h.test:25570'],
        ['   \nlater', 'h.test', 'h.test'],
        ['§', 'h.test', 'h.test'],
        ['', 'h.test', 'h.test'],
        [null, 'h.test', 'h.test'],
        ['x'.repeat(60), 'h.test', 'x'.repeat(40)],
        ['  Плюс  ', 'h.test', 'Плюс']
      ];
      for (const [motd, addr, want] of names) {
        assert.equal(await page.evaluate(([m, a]) => __fake.hooks.api.srvNameFrom(m, a), [motd, addr]), want, JSON.stringify(motd));
      }
      const pics = [
        [{ n: 'Png', ip: 'p.test', icon: PNG }, 'pix', null],
        [{ n: 'jpeg', ip: 'j.test', icon: 'data:image/jpeg;base64,AAAA' }, 'let', 'J'],
        [{ n: ' script', ip: 's.test', icon: 'javascript:alert(1)' }, 'let', 'S'],
        [{ n: 'quote', ip: 'q.test', icon: 'data:image/png;base64,AAAA" onerror="window.__pwned=1' }, 'let', 'Q'],
        [{ n: '', ip: 'zz.test', icon: '' }, 'let', 'Z'],
        [{ n: '  ', ip: '', icon: '' }, 'let', '?'],
        [{ n: 'ёлка', ip: 'e.test' }, 'let', 'Ё'],
        [null, 'house', null],
        [{ n: 'Dalvo', ip: 'x', logo: true }, 'logo', null]
      ];
      for (const [srv, kind, letter] of pics) {
        const got = await page.evaluate(s => {
          const t = document.createElement('div');
          t.innerHTML = __fake.hooks.api.srvIcon(s);
          document.body.appendChild(t);
          const el = t.firstElementChild;
          return { cls: el.className, text: el.textContent, imgs: t.querySelectorAll('img').length, bg: el.style.background };
        }, srv);
        assert.ok(got.cls.split(' ').includes(kind), `${JSON.stringify(srv)}: ${got.cls}`);
        if (letter) {
          assert.equal(got.text, letter);
          assert.equal(got.imgs, 0);
          assert.match(got.bg, /linear-gradient/);
        }
      }
      /* The letter tile's colours are the automatic banner colours of an instance whose id is the address. */
      const same = await page.evaluate(() => {
        const a = __fake.hooks.api.srvIcon({ n: 'A', ip: 'same.test' });
        const b = __fake.hooks.api.srvIcon({ n: 'B', ip: 'same.test' });
        const c = __fake.hooks.api.srvIcon({ n: 'A', ip: 'other.test' });
        const bg = s => /background:([^"]*)/.exec(s)[1];
        return [bg(a) === bg(b), bg(a) === bg(c)];
      });
      assert.deepEqual(same, [true, false]);
      await page.waitForTimeout(50);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('the add dialog names an empty address and one already listed in words, and the loaders by their names; a search that finds nothing says so', async () => {
    const inst = (id, name, loader, version) => ({ id, name, version, loader, loader_version: null, created: 1, last_played: 0,
      played_secs: 0, icon: 1, image: null, banner: null, overrides: {} });
    const p = await suite.open({
      config: { deploy: DEPLOY, results: { instances_list: { value: [inst('a', 'Моди', 'fabric', '1.20.1'), inst('b', 'Чиста', 'vanilla', '1.21'), inst('c', 'Кузня', 'neoforge', '1.21.1')] } } },
      init: pings({})
    });
    const { page } = p;
    try {
      await loaded(page);
      await until(() => page.evaluate(() => __fake.callsOf('instances_list').length > 0), 'instances');
      await page.evaluate(() => __fake.hooks.go('servers'));
      for (const [lang, options, mark, twice, none] of [
        ['uk', ['Моди · Fabric · 1.20.1', 'Чиста · Ванілла · 1.21', 'Кузня · NeoForge · 1.21.1'], 'Вкажи адресу сервера',
          'Сервер з такою адресою вже є у списку', 'Нічого не знайшли. Спробуй інше слово.'],
        ['en', ['Моди · Fabric · 1.20.1', 'Чиста · Vanilla · 1.21', 'Кузня · NeoForge · 1.21.1'], 'Enter the server\'s address',
          'A server with this address is already in the list', 'Nothing found. Try another word.']
      ]) {
        await page.evaluate(l => I18N.set(l), lang);
        await page.dispatchEvent('#srvAdd', 'click');
        await until(() => page.$$eval('#asI option', o => o.length === 3), 'instance choices');
        assert.deepEqual(await page.$$eval('#asI option', o => o.map(x => x.textContent)), options, lang);
        assert.equal(await page.isVisible('#modal .asErr'), false);
        await page.click('#asOk');
        assert.equal(await page.isVisible('#modal .asErr'), true, lang);
        assert.equal(await page.textContent('#modal .asErr'), mark);
        assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'asA');
        await page.type('#asA', 'p');
        assert.equal(await page.isVisible('#modal .asErr'), false, 'typing takes the mark away');
        /* An address already listed (the maker's, in other letters and with spaces) is refused in words and
           adds nothing; then an empty one names its own fault again. */
        await page.fill('#asA', ' Proxy.TEST ');
        await page.click('#asOk');
        assert.equal(await page.textContent('#modal .asErr'), twice, lang);
        assert.equal(await page.isVisible('#modal .asErr'), true, lang);
        assert.equal(await page.getAttribute('#asA', 'class'), 'bad');
        assert.deepEqual(await page.evaluate(() => [__fake.hooks.settings().servers, __fake.hooks.api.SRV.length]), [[], 1]);
        await page.fill('#asA', '');
        await page.click('#asOk');
        assert.equal(await page.textContent('#modal .asErr'), mark, lang);
        await page.click('#modal [data-x]');

        await page.fill('#srvQ', 'немаєтакого');
        await until(() => page.$('#srvList .srvNone'), 'nothing found');
        assert.equal(await page.textContent('#srvList'), none);
        await page.fill('#srvQ', '');
        await until(() => page.$('#srvList .sCard'), 'the list again');
        assert.equal(await page.$('#srvList .srvNone'), null);
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('hostile names and MOTDs stay text in the list, the picker, the dialog and the home card', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    /* The current instance has a hostile name too: each card's "зі збірки" line shows it, whole in its title. */
    const inst = { id: 'e', name: evil, version: '1.21', loader: 'vanilla', loader_version: null, created: 1, last_played: 0,
      played_secs: 0, icon: 1, image: null, banner: null, overrides: {} };
    const p = await suite.open({
      config: { deploy: DEPLOY, settings: { servers: [{ n: evil, ip: 'evil.test', instId: null }], home_server: 'evil.test' },
        results: { instances_list: { value: [inst] } } },
      init: pings({ 'evil.test': { value: st({ motd: evil + '\n<script>window.__pwned=2</script>', version: evil }) } })
    });
    const { page } = p;
    try {
      await loaded(page);
      /* The home page's own card and picker, drawn by the servers page. */
      await until(() => page.evaluate(() => !!document.querySelector('#hSrvCard .hsName b') && !!document.querySelector('#hPick .spTx')), 'the home card and picker drawn');
      await page.evaluate(() => __fake.hooks.hooks.call('setPick', 'evil.test'));
      await page.evaluate(() => __fake.hooks.go('servers'));
      await until(async () => ((await cards(page))[1] || {}).msg === evil + '\n<script>window.__pwned=2</script>', 'the MOTD as text');
      assert.equal((await cards(page))[1].name, evil);
      const from = () => page.$$eval('#srvList .sFrom [data-noi18n]', els => els.map(e => [e.textContent, e.title]));
      await until(async () => (await from()).length === 2 && (await from())[0][0] === evil, 'the instance\'s name under the buttons');
      assert.deepEqual(await from(), [[evil, evil], [evil, evil]]);
      assert.equal(await page.textContent('#hSrvCard .hsName b'), evil);
      assert.equal(await page.textContent('#hPick .spTx b'), evil);
      assert.equal(await page.textContent('#hPick .spTx small'), 'Заходимо на сервер');
      await page.evaluate(() => __fake.hooks.go('home'));
      await page.click('#hPick');
      await until(() => page.$('.pkList'), 'picker');
      assert.equal(await page.textContent('#modal h2'), 'Куди заходимо?');
      assert.deepEqual(await page.$$eval('.pkCard .pkTx b', els => els.map(e => e.textContent)), ['Головне меню', 'Dalvo Group', evil]);
      assert.equal(await page.$$eval('.pkCard.on', els => els.length), 1);
      assert.equal(await page.textContent('.pkCard.on .pkTx b'), evil);
      /* Picking the main menu stores "" and redraws the picker. */
      await page.click('.pkCard[data-pick="-1"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('dv-srv')), '');
      assert.equal(await page.evaluate(() => __fake.hooks.hooks.ask('selectedServer', null)), '');
      assert.equal(await page.textContent('#hPick .spTx'), 'Відкриваємо груГоловне меню');
      /* "Керувати серверами" opens the servers page; the edit dialog probes the hostile server at once. */
      await page.click('#hPick');
      await page.click('.pkManage');
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'servers');
      await page.click('#srvList .sCard[data-i="1"] [data-act="edit"]');
      await until(async () => (await page.$('.asProbe.ok')), 'probe answer');
      assert.equal(await page.inputValue('#asN'), evil);
      assert.equal(await page.textContent('.asProbe .asTx b'), evil.slice(0, 40));
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.$$eval('img[src="x"]', els => els.length), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('"▶ Грати" joins with the current instance; during its launch it says why nothing happens and keeps the pick', async () => {
    const inst = { id: 'v', name: 'Ванілька', version: '1.21', loader: 'vanilla', loader_version: null, created: 1, last_played: 0,
      played_secs: 0, icon: 1, image: null, banner: null, overrides: {} };
    const accounts = { active: 'a1', accounts: [{ id: 'a1', kind: 'offline', name: 'Steve', uuid: '00000000000000000000000000000001' }] };
    const p = await suite.open({
      config: { deploy: DEPLOY, settings: { servers: [{ n: 'Альфа', ip: 'a.test', instId: null }, { n: 'Бета', ip: 'b.test', instId: null }] },
        results: { instances_list: { value: [inst] }, accounts_list: { value: accounts }, launch: { hold: true } } },
      storage: { 'dv-srv': '' },
      init: pings({ 'a.test': { value: st() }, 'b.test': { value: st() } })
    });
    const { page } = p;
    try {
      await loaded(page);
      await until(() => page.evaluate(() => !!__fake.hooks.hooks.ask('activeAcc', null)), 'the account');
      const play = async i => {
        await page.evaluate(() => __fake.hooks.go('servers'));
        await until(() => page.$(`#srvList .sCard[data-i="${i}"] [data-act="play"]`), 'the play button');
        await page.dispatchEvent(`#srvList .sCard[data-i="${i}"] [data-act="play"]`, 'click');
      };
      await play(1);
      await until(async () => (await page.evaluate(() => __fake.callsOf('launch'))).length === 1, 'the launch');
      assert.deepEqual((await page.evaluate(() => __fake.callsOf('launch')))[0].server, 'a.test');
      /* Another server's "▶ Грати" while that launch is being prepared: the toast says why, Play is not
         pressed again, and the picker keeps the server the launch joins. */
      await play(2);
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Гра вже запускається'), 'the toast');
      assert.deepEqual((await toastTexts(page)).find(t => t[0] === 'Гра вже запускається'),
        ['Гра вже запускається', 'Скасуй запуск або вийди з гри, щоб зайти на інший сервер']);
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'home');
      assert.equal(await page.evaluate(() => localStorage.getItem('dv-srv')), 'a.test');
      assert.equal(await page.textContent('#hPick .spTx b'), 'Альфа');
      assert.equal((await page.evaluate(() => __fake.callsOf('launch'))).length, 1);
      /* Once the launch has failed, the press joins the other server. */
      await page.evaluate(() => __fake.release(0, { error: 'немає Java' }));
      await until(async () => (await toastTexts(page)).some(t => t[0] === 'Не вдалося запустити'), 'the failure');
      await play(2);
      await until(async () => (await page.evaluate(() => __fake.callsOf('launch'))).length === 2, 'the second launch');
      assert.deepEqual((await page.evaluate(() => __fake.callsOf('launch')))[1].server, 'b.test');
      assert.equal(await page.evaluate(() => localStorage.getItem('dv-srv')), 'b.test');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a card is its address\'s: after an edit the old address\'s late answer is dropped and the new one is pinged at once; another server\'s address is refused', async () => {
    const p = await suite.open({
      config: { deploy: DEPLOY, settings: { servers: [{ n: 'Живий', ip: 'was-live.test' }, { n: 'Мертвий', ip: 'was-dead.test' }] } },
      init: pings({
        'was-live.test': { defer: true }, 'was-dead.test': { defer: true },
        'now-dead.test': { error: 'Сервер не відповідає' }, 'now-live.test': { defer: true }
      })
    });
    const { page } = p;
    try {
      await loaded(page);
      await page.evaluate(() => __fake.hooks.go('servers'));
      const asked = addr => page.evaluate(a => __fake.callsOf('ping_server').filter(x => x.address === a).length, addr);
      const OLD = { online: 7, max: 50, version: 'x', motd: 'Старий', favicon: null, ping_ms: 9, protocol: 767, forge: false };
      await until(async () => (await asked('was-live.test')) >= 1 && (await asked('was-dead.test')) >= 1, 'the first round');
      await page.evaluate(o => { __settle('was-live.test', o); __settle('was-dead.test', null); }, OLD);
      await until(async () => {
        const c = await cards(page);
        return c.length === 3 && c[1].nums[0] === '7 / 50' && c[2].nums[1] === 'не відповідає';
      }, 'the first answers');
      /* The next round asks both old addresses again, and their answers wait. */
      const before = [await asked('was-live.test'), await asked('was-dead.test')];
      await page.evaluate(() => __fake.hooks.hooks.call('pingAll'));
      await until(async () => (await asked('was-live.test')) > before[0] && (await asked('was-dead.test')) > before[1], 'the next round');
      /* Every answer given so far has been written: a timer runs after every waiting microtask. */
      const settled = () => page.evaluate(() => new Promise(r => setTimeout(r, 0)));
      const edit = async (i, addr) => {
        await page.dispatchEvent(`#srvList .sCard[data-i="${i}"] [data-act="edit"]`, 'click');
        await page.fill('#asA', addr);
        await page.click('#asOk');
      };

      /* Another listed server's address is refused; the dialog stays. */
      await edit(2, 'WAS-LIVE.test');
      assert.equal(await page.textContent('#modal .asErr'), 'Сервер з такою адресою вже є у списку');
      await page.click('#modal [data-x]');

      /* The live server edited to a dead address: nothing of the old server stays on the card, and the old
         address's live answer, coming after, is dropped. */
      await edit(1, 'now-dead.test');
      await until(async () => (await cards(page))[1].nums[1] === 'не відповідає', 'the new address\'s answer');
      await page.evaluate(o => __settle('was-live.test', o), OLD);
      await settled();
      assert.deepEqual((await cards(page))[1], { name: 'Живий', addr: 'now-dead.test', msg: 'Пінгуємо…', nums: ['—', 'не відповідає'], star: '☆' });

      /* The dead server edited to a live address: the card starts afresh, the old address's failure is
         dropped, and the new address's answer, asked at once, fills it. */
      await edit(2, 'now-live.test');
      await until(async () => (await asked('now-live.test')) >= 1, 'the new address pinged');
      assert.deepEqual((await cards(page))[2].nums, ['0 / 0', 'пінгуємо…']);
      await page.evaluate(() => __settle('was-dead.test', null));
      await settled();
      assert.deepEqual((await cards(page))[2].nums, ['0 / 0', 'пінгуємо…']);
      await page.evaluate(() => __settle('now-live.test', { online: 2, max: 10, version: 'x', motd: 'Новий', favicon: null, ping_ms: 4, protocol: 767, forge: false }));
      await until(async () => (await cards(page))[2].nums[0] === '2 / 10', 'the new address\'s answer');
      assert.deepEqual((await cards(page))[2], { name: 'Мертвий', addr: 'now-live.test', msg: 'Новий', nums: ['2 / 10', '4 мс'], star: '☆' });
      assert.deepEqual((await page.evaluate(() => __fake.hooks.settings().servers)).map(e => [e.n, e.ip]),
        [['Живий', 'now-dead.test'], ['Мертвий', 'now-live.test']]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a live row is filled while a dead server\'s ping still pends', async () => {
    const p = await suite.open({
      config: { deploy: DEPLOY, settings: { servers: [{ n: 'Мертвий', ip: 'dead.test' }, { n: 'Живий', ip: 'live.test' }] } },
      init: pings({ 'proxy.test': { pending: true }, 'dead.test': { pending: true }, 'live.test': { value: st({ online: 5, max: 20, ping_ms: 12, motd: 'Привіт' }) } })
    });
    const { page } = p;
    try {
      await loaded(page);
      await page.evaluate(() => __fake.hooks.go('servers'));
      await until(async () => {
        const c = await cards(page);
        return c.length === 3 && c[2].nums[0] === '5 / 20';
      }, 'the live row');
      const c = await cards(page);
      assert.deepEqual(c[2], { name: 'Живий', addr: 'live.test', msg: 'Привіт', nums: ['5 / 20', '12 мс'], star: '☆' });
      assert.deepEqual(c[1].nums, ['0 / 0', 'пінгуємо…']);
      assert.equal(c[1].msg, 'Пінгуємо…');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
