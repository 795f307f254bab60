/* The language switcher over the frame: exact texts, patterns, glued pieces, skipped areas, restoring. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

describe('language switcher', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('translates texts, patterns and glued pieces; leaves players\' own texts alone', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      assert.equal(await page.evaluate(() => I18N.set('en')), 'en');
      const cases = [
        ['Головна', 'Home'],
        ['  Збірки ', '  Instances '],
        ['2 год тому', '2 h ago'],
        ['Грав 3 год тому', 'Played 3 h ago'],
        ['5 год 7 хв', '5 h 7 min'],
        ['Збірки · Налаштування', 'Instances · Settings'],
        ['Моя Головна', 'Моя Головна'],
        ['Головнаа', 'Головнаа'],
        ['Fabric 1.21', 'Fabric 1.21'],
        ['', '']
      ];
      for (const [uk, en] of cases) assert.equal(await page.evaluate(t => I18N.tr(t), uk), en, uk);
      assert.equal(await page.evaluate(() => I18N.locale), 'en-GB');
      assert.equal(await page.textContent('#ttl'), 'Home');
      assert.equal(await page.getAttribute('#wMin', 'aria-label'), 'Minimize');

      /* Texts added later are translated on arrival, except in untranslated areas. */
      await page.evaluate(() => {
        const top = document.querySelector('#top');
        top.insertAdjacentHTML('beforeend', '<span id="a1">Каталог</span><span id="a2" data-noi18n>Каталог</span><input id="a3" placeholder="Сервери">');
      });
      await until(async () => (await page.textContent('#a1')) === 'Catalog', 'added text translated');
      assert.equal(await page.getAttribute('#a3', 'placeholder'), 'Servers');
      assert.equal(await page.textContent('#a2'), 'Каталог');

      /* Back to Ukrainian: everything the page did not change in between comes back. */
      await page.evaluate(() => { document.querySelector('#a1').textContent = 'Змінено'; });
      assert.equal(await page.evaluate(() => I18N.set('uk')), 'uk');
      assert.equal(await page.textContent('#ttl'), 'Головна');
      assert.equal(await page.getAttribute('#wMin', 'aria-label'), 'Згорнути');
      assert.equal(await page.getAttribute('#a3', 'placeholder'), 'Сервери');
      assert.equal(await page.textContent('#a1'), 'Змінено');
      assert.equal(await page.evaluate(() => I18N.tr('Головна')), 'Головна');
    } finally {
      await p.close();
    }
  });

  it('names, titles and addresses inside a sentence stay as written; the page\'s own words in it are translated', async () => {
    const p = await suite.open();
    const { page } = p;
    try {
      await page.evaluate(() => I18N.set('en'));
      const cases = [
        /* Kept as written: names the player gave, titles and addresses from outside. */
        ['Видалити «Моди»?', 'Delete “Моди”?'],
        ['Видалити «Інший мод» з «Моди»?', 'Remove “Інший мод” from “Моди”?'],
        ['Встановлено в «Моди»', 'Installed into “Моди”'],
        ['Видалено з «Головна»', 'Removed from “Головна”'],
        ['Видалити «Мій скін» з шафи?', 'Delete “Мій скін” from the closet?'],
        ['«Налаштування» закрилась з помилкою', '“Налаштування” closed with an error'],
        ['Граєш на сервері Сервери', 'Playing on Сервери'],
        ['Моди потрібен для Каталог', 'Моди is needed by Каталог'],
        ['Вийшла версія 2.0-бета', 'Version 2.0-бета is out'],
        /* One pattern holding both: the name kept, the loader and the kind translated. */
        ['«Моди» — Ванілла. Моди ставляться лише у збірки з лоадером (Fabric, Quilt, Forge, NeoForge).',
          '“Моди” — Vanilla. Mods go only into instances with a loader (Fabric, Quilt, Forge, NeoForge).'],
        /* Translated in turn: times, sizes, error texts, the loader's name. */
        ['Очистити кеш (3 МБ)', 'Clear cache (3 MB)'],
        ['Не вдалося встановити: Немає зв\'язку з Modrinth', 'Could not install: No connection to Modrinth'],
        ['Немає версії для ванілли 1.21', 'No version for vanilla 1.21'],
        ['Як у загальних налаштуваннях • 4 ГБ', 'As in the general settings • 4 GB']
      ];
      for (const [uk, en] of cases) assert.equal(await page.evaluate(t => I18N.tr(t), uk), en, uk);
    } finally {
      await p.close();
    }
  });

  it('counts: the Ukrainian form follows the number (1 мод, 2 моди, 5 модів, 21 мод), English says "1 mod" and "21 mods"', async () => {
    const p = await suite.open();
    const { page } = p;
    const both = (n, kind) => page.evaluate(([n, kind]) => {
      const a = __fake.hooks.api;
      const forms = a.COUNTED[kind] || { player: ['гравець', 'гравці', 'гравців'] }[kind];
      const uk = a.count(n, forms);
      return [uk, I18N.tr(uk)];
    }, [n, kind]);
    try {
      await page.evaluate(() => I18N.set('en'));
      const cases = [
        [1, 'mod', '1 мод', '1 mod'], [2, 'mod', '2 моди', '2 mods'], [4, 'mod', '4 моди', '4 mods'], [5, 'mod', '5 модів', '5 mods'],
        [11, 'mod', '11 модів', '11 mods'], [12, 'mod', '12 модів', '12 mods'], [21, 'mod', '21 мод', '21 mods'],
        [22, 'mod', '22 моди', '22 mods'], [0, 'mod', '0 модів', '0 mods'], [101, 'mod', '101 мод', '101 mods'],
        [111, 'mod', '111 модів', '111 mods'], [1, 'shader', '1 шейдер', '1 shader'], [3, 'shader', '3 шейдери', '3 shaders'],
        [1, 'resourcepack', '1 ресурспак', '1 resource pack'], [25, 'resourcepack', '25 ресурспаків', '25 resource packs'],
        [1, 'player', '1 гравець', '1 player'], [42, 'player', '42 гравці', '42 players']
      ];
      for (const [n, kind, uk, en] of cases) assert.deepEqual(await both(n, kind), [uk, en], `${n} ${kind}`);
      /* The count texts as the pages write them, and a name that only ends like a count. */
      const texts = [
        ['1 мод • увімкнено 1', '1 mod • 1 enabled'],
        ['21 мод • увімкнено 3', '21 mods • 3 enabled'],
        ['1 скін', '1 skin'],
        ['12 скінів', '12 skins'],
        ['1 файл', '1 file'],
        ['/ 1 гравець', '/ 1 player'],
        ['0 / 1 гравець • 9 мс', '0 / 1 player • 9 ms'],
        ['3 / 21 гравець • 9 мс', '3 / 21 players • 9 ms'],
        ['1 гравець за 7 днів', '1 player in 7 days'],
        ['1 вх. • 2 год тому', '1 join • 2 h ago'],
        ['Крутий скін', 'Крутий скін']
      ];
      for (const [uk, en] of texts) assert.equal(await page.evaluate(t => I18N.tr(t), uk), en, uk);
    } finally {
      await p.close();
    }
  });

  it('numbers take the interface language\'s decimal mark: a comma in Ukrainian, a point in English, drawn ones too', async () => {
    const inst = {
      id: 'i1', name: 'Збірка', version: '1.21', loader: 'vanilla', loader_version: null, created: 1, last_played: 0,
      played_secs: 615240, icon: 1, image: null, banner: null, overrides: {}
    };
    const p = await suite.open({ config: { results: { instances_list: { value: [inst] } } } });
    const { page } = p;
    const MIB = 1048576;
    const helpers = () => page.evaluate(m => {
      const a = __fake.hooks.api;
      return [a.playedTxt(615240), a.playedTxt(5400), a.playedTxt(3600), a.kb(3.4 * m), a.kb(1500 * m), a.nfmt(12400000), a.nfmt(9000000)];
    }, MIB);
    const chips = () => page.$$eval('#hChips .chip', c => c.map(x => x.textContent));
    try {
      await until(async () => (await chips(page)).length === 3, 'the hero chips');
      assert.deepEqual(await helpers(), ['170,9 год', '1,5 год', '1 год', '3,4 МБ', '1\u00a0500,0 МБ', '12,4 млн', '9 млн']);
      assert.equal((await chips())[2], '170,9 год у грі');
      await page.evaluate(() => __fake.hooks.setS('language', 'en'));
      assert.deepEqual(await helpers(), ['170.9 год', '1.5 год', '1 год', '3.4 МБ', '1,500.0 МБ', '12.4 млн', '9 млн']);
      /* What was drawn before the switch is drawn again with the point. */
      await until(async () => (await chips())[2] === '170.9 h in game', `the chip redrawn: ${JSON.stringify(await chips())}`);
    } finally {
      await p.close();
    }
  });

  it('"system" follows the browser\'s first language', async () => {
    for (const [locale, lang] of [['uk-UA', 'uk'], ['uk', 'uk'], ['ru-RU', 'en'], ['pl-PL', 'en'], ['en-US', 'en']]) {
      const p = await suite.open({ locale, config: { settings: { language: 'system' } } });
      try {
        await until(() => p.page.evaluate(() => __fake.callsOf('tray_language').length === 1), 'tray_language');
        assert.deepEqual(await p.page.evaluate(() => __fake.callsOf('tray_language')), [{ lang }], locale);
        assert.equal(await p.page.textContent('#ttl'), lang === 'en' ? 'Home' : 'Головна', locale);
      } finally {
        await p.close();
      }
    }
  });
});
