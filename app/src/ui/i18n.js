// Translation lookup: the English text is the key; other languages come from the table, and a
// text without a row stays English. Placeholders in curly brackets are filled from values.
import { LANGUAGES, ROWS } from './strings.js';

export const APP_NAME = 'Tessaline';

const tables = new Map();
LANGUAGES.forEach((lang, column) => {
  if (column === 0) return;
  tables.set(lang, new Map(ROWS.map((row) => [row[0], row[column]])));
});

let current = 'en';

// The language for a `language` setting and the system's preferred languages.
export function chooseLanguage(setting, preferred = []) {
  if (LANGUAGES.includes(setting)) return setting;
  for (const tag of preferred || []) {
    const primary = String(tag).toLowerCase().split(/[-_]/)[0];
    if (LANGUAGES.includes(primary)) return primary;
  }
  return 'en';
}

export function setLanguage(lang) {
  current = LANGUAGES.includes(lang) ? lang : 'en';
  if (typeof document !== 'undefined') document.documentElement.lang = current;
  return current;
}

export function getLanguage() {
  return current;
}

export function fillPlaceholders(text, values) {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, word) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole,
  );
}

export function translate(text, values, lang = current) {
  let out = text;
  if (lang !== 'en') {
    const table = tables.get(lang);
    if (table && table.has(text)) out = table.get(text);
  }
  return fillPlaceholders(out, { app: APP_NAME, APP: APP_NAME.toUpperCase(), ...values });
}

export const t = translate;
