import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chatListTime, clockTime, daySeparator, formatSize, initials, relativeDays } from '../../src/ui/format.js';
import { translate } from '../../src/ui/i18n.js';

const UTC = { timeZone: 'UTC' };
const at = (d, h, min = 0) => Date.UTC(2026, 11, d, h, min);
const NOW = at(15, 12); // Tuesday 15 Dec 2026, 12:00 UTC

test('clock times in 12 and 24 hour styles', () => {
  const cases = [
    [at(15, 15, 7), false, '3:07 pm'],
    [at(15, 0, 5), false, '12:05 am'],
    [at(15, 12, 30), false, '12:30 pm'],
    [at(15, 11, 59), false, '11:59 am'],
    [at(15, 15, 7), true, '15:07'],
    [at(15, 0, 5), true, '0:05'],
  ];
  for (const [ms, clock24, expected] of cases) assert.equal(clockTime(ms, { ...UTC, clock24 }), expected, expected);
  assert.equal(clockTime(at(15, 15, 7), { timeZone: 'Asia/Tokyo' }), '12:07 am');
  assert.equal(clockTime(at(15, 15, 7), { timeZone: 'Not/AZone' }), clockTime(at(15, 15, 7), {}), 'an invalid zone is the system zone');
});

test('chat-list times by distance in days', () => {
  const cases = [
    [at(15, 9, 5), UTC, '9:05 am'],
    [at(14, 23, 59), UTC, 'yesterday'],
    [at(13, 10), UTC, 'sun'],
    [at(9, 10), UTC, 'wed'],
    [at(8, 10), UTC, '8 dec'],
    [Date.UTC(2026, 0, 2), UTC, '2 jan'],
    [at(14, 23, 30), { timeZone: 'Asia/Tokyo' }, '8:30 am'],
  ];
  for (const [ms, opts, expected] of cases) assert.equal(chatListTime(ms, NOW, opts), expected, expected);
  const de = (text, values) => translate(text, values, 'de');
  assert.equal(chatListTime(at(8, 10), NOW, UTC, de), '8 Dez.');
  assert.equal(chatListTime(at(13, 10), NOW, UTC, de), 'So');
  assert.equal(chatListTime(at(14, 10), NOW, UTC, de), 'gestern');
});

test('day separators and relative days', () => {
  assert.equal(daySeparator(at(15, 1), NOW, UTC), '--- today ---');
  assert.equal(daySeparator(at(14, 1), NOW, UTC), '--- yesterday ---');
  assert.equal(daySeparator(at(12, 1), NOW, UTC), '--- sat ---');
  const cases = [
    [at(15, 1), 'today'],
    [at(14, 1), 'yesterday'],
    [at(12, 1), '3 days ago'],
    [at(9, 1), '6 days ago'],
    [at(8, 1), '8 dec'],
  ];
  for (const [ms, expected] of cases) assert.equal(relativeDays(ms, NOW, UTC), expected);
  assert.equal(relativeDays(at(12, 1), NOW, UTC, (t, v) => translate(t, v, 'de')), 'vor 3 Tagen');
});

test('changing the clock style is not answered from the cache', () => {
  const ms = at(15, 18, 45);
  assert.equal(clockTime(ms, { ...UTC, clock24: false }), '6:45 pm');
  assert.equal(clockTime(ms, { ...UTC, clock24: true }), '18:45');
  assert.equal(clockTime(ms, { timeZone: 'Asia/Tokyo', clock24: true }), '3:45');
});

test('sizes', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1048575, '1023 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [5.5 * 1024 ** 3, '5.5 GB'],
    [-5, '0 B'],
    ['x', '0 B'],
  ];
  for (const [bytes, expected] of cases) assert.equal(formatSize(bytes), expected, String(bytes));
});

test('initials', () => {
  const cases = [
    ['Ada Lovelace', false, 'AL'],
    ['ada', false, 'AD'],
    ['x', false, 'X'],
    ['émile zola', false, 'ÉZ'],
    ['Team 42 rocks', false, 'T4'],
    ['🎉 Party', false, 'PA'],
    ['@#!', false, '?'],
    ['', false, '?'],
    [null, false, '?'],
    ['Friends', true, '#FR'],
    ['', true, '#?'],
  ];
  for (const [name, group, expected] of cases) assert.equal(initials(name, group), expected, String(name));
});
