/* Numbers as the page shows them, in the interface's locale: a decimal comma and spaces between
   thousands in Ukrainian, a decimal point and commas in English. */
export const uiLocale = () => (window.I18N && typeof window.I18N.locale === 'string' ? window.I18N.locale : 'uk-UA');

const formats = new Map();
/* n with `digits` decimals; trim: drop the decimals of a whole number ("2" rather than "2,0"). */
export function fmtNum(n, digits = 0, trim = false) {
  const v = Number(n);
  const key = `${uiLocale()}|${digits}|${trim}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(uiLocale(), { minimumFractionDigits: trim ? 0 : digits, maximumFractionDigits: digits });
    formats.set(key, f);
  }
  return f.format(Number.isFinite(v) ? v : 0);
}

/* The page is written in Ukrainian, so a count's word takes its Ukrainian form whatever the language:
   forms are [one, few, many], as in 1 мод, 2 моди, 5 модів (21 мод, 22 моди, 11 модів). The language
   switcher's count rows give the English (1 mod, 21 mods). */
const ukPlural = new Intl.PluralRules('uk-UA');
export function plural(n, forms) {
  const v = Math.abs(Number(n));
  const kind = ukPlural.select(Number.isFinite(v) ? v : 0);
  return kind === 'one' ? forms[0] : kind === 'few' ? forms[1] : forms[2];
}
/* "21 мод": the number in the interface's locale and its word. */
export const count = (n, forms) => `${fmtNum(n)} ${plural(n, forms)}`;
