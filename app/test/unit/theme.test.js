import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ACCENTS, CUSTOM_PRESETS, contrastOnBlack, customColors, hslToRgb, isThemeColors, themeColors } from '../../src/ui/theme.js';

test('the four accents have their fixed colours', () => {
  const cases = [
    ['white', 'MONO', ['#F2F2F2', '#1A1A1A', '#3A3A3A', '#A6A6A6', '#0D0D0D']],
    ['green', 'PHOSPHOR', ['#39FF14', '#0F2A0A', '#1F4A16', '#8FBF85', '#0A120A']],
    ['amber', 'AMBER', ['#FFB000', '#2A1D00', '#4A3500', '#C9AA6E', '#120D02']],
    ['cyan', 'CYAN', ['#22D3EE', '#062A30', '#0E4A52', '#86BCC4', '#031214']],
  ];
  for (const [accent, label, colors] of cases) {
    assert.equal(ACCENTS[accent].label, label);
    const t = themeColors({ accent });
    assert.deepEqual(['A', 'M', 'L', 'D', 'S'].map((k) => t[k]), colors, accent);
  }
  assert.deepEqual(themeColors({ accent: 'nonsense' }), themeColors({ accent: 'white' }));
  assert.deepEqual(themeColors({ accent: '__proto__' }), themeColors({ accent: 'white' }));
});

test('HSL conversion', () => {
  const cases = [
    [[0, 0, 0], [0, 0, 0]],
    [[0, 0, 100], [255, 255, 255]],
    [[0, 100, 50], [255, 0, 0]],
    [[120, 100, 50], [0, 255, 0]],
    [[240, 100, 50], [0, 0, 255]],
    [[0, 0, 72], [184, 184, 184]],
  ];
  for (const [[h, s, l], rgb] of cases) assert.deepEqual(hslToRgb(h, s, l), rgb, `${h} ${s} ${l}`);
});

test('custom colours keep accent and dim text readable on black', () => {
  const cases = [
    { h: 0, s: 0, l: 40 },
    { h: 240, s: 100, l: 40 },
    { h: 0, s: 100, l: 40 },
    { h: 300, s: 90, l: 41 },
    ...CUSTOM_PRESETS,
  ];
  for (const c of cases) {
    const colors = customColors(c);
    assert.ok(isThemeColors(colors), JSON.stringify(c));
    for (const k of ['A', 'M', 'L', 'D', 'S']) assert.match(colors[k], /^#[0-9A-F]{6}$/);
    assert.ok(contrastOnBlack(colors.A) >= 4.5, `A of ${JSON.stringify(c)}: ${colors.A}`);
    assert.ok(contrastOnBlack(colors.D) >= 4.5, `D of ${JSON.stringify(c)}: ${colors.D}`);
  }
});

test('the accent search lightens one step at a time and stops at the first readable lightness', () => {
  // Grey at lightness 40 is too dark; the answer is the first lightness from 40 up that is readable.
  for (const [h, s] of [[0, 0], [240, 100], [0, 100]]) {
    const a = customColors({ h, s, l: 40 }).A;
    const l = [...Array(61).keys()].map((i) => 40 + i).find((x) => hex(h, s, x) === a);
    assert.ok(l > 40, `${h}/${s} was lightened`);
    assert.ok(contrastOnBlack(hex(h, s, l)) >= 4.5);
    assert.ok(contrastOnBlack(hex(h, s, l - 1)) < 4.5, `${h}/${s}: one step darker is not readable`);
  }
  // Already readable colours stay as they are.
  assert.equal(customColors({ h: 0, s: 0, l: 72 }).A, '#B8B8B8');
  // Derived shades.
  const rose = customColors({ h: 340, s: 85, l: 72 });
  assert.equal(rose.M, hex(340, 0.55 * 85, 10));
  assert.equal(rose.L, hex(340, 0.45 * 85, 22));
  assert.equal(rose.S, hex(340, 0.4 * 85, 5));
});

function hex(h, s, l) {
  return `#${hslToRgb(h, s, l).map((c) => c.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
}

test('custom settings are clamped into range', () => {
  assert.deepEqual(themeColors({ accent: 'custom', customColor: { h: 0, s: 0, l: 10 } }), customColors({ h: 0, s: 0, l: 40 }));
  assert.deepEqual(themeColors({ accent: 'custom', customColor: { h: 'x', s: null, l: 200 } }), customColors({ h: 0, s: 0, l: 92 }));
});

test('stored themes must hold five colours', () => {
  const cases = [
    [{ A: '#000000', M: '#111111', L: '#222222', D: '#333333', S: '#444444' }, true],
    [{ A: '#000000', M: '#111111', L: '#222222', D: '#333333' }, false],
    [{ A: 'red', M: '#111111', L: '#222222', D: '#333333', S: '#444444' }, false],
    [{ A: '#0000001', M: '#111111', L: '#222222', D: '#333333', S: '#444444' }, false],
    [null, false],
    ['#000000', false],
  ];
  for (const [value, ok] of cases) assert.equal(isThemeColors(value), ok, JSON.stringify(value));
});
