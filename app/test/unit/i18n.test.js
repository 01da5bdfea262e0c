import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseLanguage, translate } from '../../src/ui/i18n.js';
import { LANGUAGES, ROWS } from '../../src/ui/strings.js';

test('translate falls back to English and fills placeholders', () => {
  const cases = [
    ['de', '{n} days ago', { n: 3 }, 'vor 3 Tagen'],
    ['fr', '{n} days ago', { n: 3 }, 'il y a 3 jours'],
    ['en', '{n} days ago', { n: 3 }, '3 days ago'],
    ['de', 'the server said no', undefined, 'the server said no'],
    ['es', 'CHATS', undefined, 'CHATS'],
    ['fr', 'CHATS', undefined, 'DISCUSSIONS'],
    ['pt', 'ON', undefined, 'SIM'],
    ['de', 'OFF', undefined, 'AUS'],
    ['fr', 'today', undefined, 'aujourd’hui'],
    ['es', '{n} of {total}', { n: 1 }, '1 of {total}'],
    ['en', '{who} is typing', {}, '{who} is typing'],
    ['en', 'quit {app}', undefined, 'quit Tessaline'],
    ['de', 'quit {app}', undefined, 'Tessaline beenden'],
    ['en', 'a {b} {b} c', { b: 'x' }, 'a x x c'],
    ['en', '{constructor}', undefined, '{constructor}'],
    ['xx', 'CHATS', undefined, 'CHATS'],
  ];
  for (const [lang, text, values, expected] of cases) assert.equal(translate(text, values, lang), expected, `${lang} ${text}`);
});

test('the language is the setting, else the system preference, else English', () => {
  const cases = [
    ['de', ['fr-FR'], 'de'],
    [undefined, ['pt-BR', 'en'], 'pt'],
    [undefined, ['it-IT', 'es_MX'], 'es'],
    ['it', ['it', 'nl'], 'en'],
    [undefined, [], 'en'],
    [undefined, undefined, 'en'],
  ];
  for (const [setting, preferred, expected] of cases) assert.equal(chooseLanguage(setting, preferred), expected);
});

test('the table has five columns, unique keys and the same placeholders in every column', () => {
  assert.deepEqual(LANGUAGES, ['en', 'es', 'fr', 'de', 'pt']);
  const keys = new Set();
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort().join(',');
  for (const row of ROWS) {
    assert.equal(row.length, 5, row[0]);
    assert.ok(row.every((cell) => typeof cell === 'string' && cell.length > 0), row[0]);
    assert.equal(keys.has(row[0]), false, `duplicate key ${row[0]}`);
    keys.add(row[0]);
    for (const cell of row.slice(1)) assert.equal(placeholders(cell), placeholders(row[0]), `${row[0]} -> ${cell}`);
  }
});
