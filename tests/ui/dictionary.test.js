/* The English dictionary: every Ukrainian text of the page scripts, the page skeleton and the core has a
   row, and every row keeps its values. Needs no browser. */
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { jsStrings, cppStrings, htmlTexts, texts, dictionary, missing, held } = require('./literals');

const ROOT = path.join(__dirname, '..', '..');

describe('English dictionary', () => {
  it('the literal finder reads strings, templates, markup and the core\'s literals, not comments or patterns', () => {
    const js = [
      ['const a = \'Головна\'; // Коментар', ['Головна']],
      ['/* Блок */ x = "Збірки"', ['Збірки']],
      ['h = `<b>Колір ${i + 1}</b><small>${ok ? \'Так\' : "Ні"}</small>`', ['Так', 'Ні', '<b>Колір {}</b><small>{}</small>']],
      ['const UK = /[А-Яа-я"\']/; const b = \'Сайт\'', ['Сайт']],
      ['x = a / b; y = \'Кеш\' / 2', ['Кеш']],
      ['t = `рядок\\`з лапкою`', ['рядок`з лапкою']]
    ];
    for (const [code, want] of js) {
      assert.deepEqual(jsStrings(code).filter(s => /[А-Яа-яІіЇїЄєҐґ]/.test(s)).sort(), want.sort(), code);
    }
    assert.deepEqual(cppStrings('fail("Немає " + x); // "Коментар"\nchar c = \'"\'; auto r = R"(Сирий "рядок")";'),
      ['Немає ', 'Сирий "рядок"']);
    assert.deepEqual(htmlTexts('<button aria-label="Закрити" data-x="Ні">Так</button><script>"Скрипт"</script>'), ['Закрити', 'Так']);
    assert.deepEqual(texts('<b>Фон</b>\n<small>Лише &laquo;x&raquo; і &amp;</small>[А-Я]'), ['Фон', 'Лише &laquo;x&raquo; і &']);
    assert.ok(held('Переносимо', ['Переносимо {}%']));
    assert.ok(held('Колір {}', ['Колір {}']));
    assert.ok(held('Не вдалося', ['Не вдалося {}: {}']));
    assert.ok(!held('Переносимо зараз', ['Переносимо {}%']));
    assert.ok(!held('Лаунчер', ['Лаунчер повністю вимикається']));
    assert.deepEqual(cppStrings('f("Один " \n  "рядок")'), ['Один рядок']);
  });

  it('every row keeps its "{}" values, and the telling rows read as written', () => {
    const dict = dictionary(ROOT);
    /* A value is translated "{}" or kept as written "{=}"; a count's row is a pair [one, other], its count the first value. */
    const slots = s => s.split(/\{=?\}/).length - 1;
    const fits = (k, v) => typeof v === 'string' && slots(v) === k.split('{}').length - 1 && !v.replace(/\{=?\}/g, '').includes('{');
    const bad = Object.entries(dict).filter(([k, v]) => k !== k.trim() ||
      !(Array.isArray(v) ? v.length === 2 && v.every(x => fits(k, x)) : fits(k, v)));
    assert.deepEqual(bad, []);
    const telling = {
      'Головна': 'Home', 'Збірки': 'Instances', 'Налаштування': 'Settings', '{} год тому': '{} h ago', '{} дн. тому': '{} d ago',
      '{} год {} хв': '{} h {} min', '{} ГБ': '{} GB', 'Грав {}': 'Played {}', 'Видалити «{}»?': 'Delete “{=}”?',
      'Вийшла версія {}': 'Version {=} is out', 'Оновлюємо {}/{}…': 'Updating {}/{}…', '{}% • {} з {} МБ': '{}% • {} of {} MB',
      'Гра впала: {} Збірка: {}{} {} Останні рядки логу: {}': 'The game crashed: {} Instance: {}{} {} Last log lines: {}',
      '{}Налаштування': '{}Settings'
    };
    for (const [k, v] of Object.entries(telling)) assert.equal(dict[k], v, k);
  });

  it('every Ukrainian text of ui/src, ui/*.js, index.html and src/ has a row', () => {
    const left = missing(ROOT);
    assert.deepEqual(left.map(([t, file]) => `${file}: ${t}`), [],
      `Ukrainian texts without an English row in ui/i18n-en.js (${left.length}); add a row holding each:\n` +
      left.map(([t, file]) => `  ${file}\t${t}`).join('\n'));
  });
});
