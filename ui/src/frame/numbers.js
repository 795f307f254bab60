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
