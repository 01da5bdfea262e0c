// Colour themes: four fixed accents and a custom one derived from a hue, saturation and
// lightness so that text stays readable on black.
import { LOCAL_KEYS, readLocal, writeLocal } from '../state/local.js';

export const ALERT_COLOR = '#FF3B3B';
export const MIN_CONTRAST = 4.5;
export const THEME_KEYS = ['A', 'M', 'L', 'D', 'S'];

export const ACCENTS = Object.freeze({
  white: { label: 'MONO', colors: { A: '#F2F2F2', M: '#1A1A1A', L: '#3A3A3A', D: '#A6A6A6', S: '#0D0D0D' } },
  green: { label: 'PHOSPHOR', colors: { A: '#39FF14', M: '#0F2A0A', L: '#1F4A16', D: '#8FBF85', S: '#0A120A' } },
  amber: { label: 'AMBER', colors: { A: '#FFB000', M: '#2A1D00', L: '#4A3500', D: '#C9AA6E', S: '#120D02' } },
  cyan: { label: 'CYAN', colors: { A: '#22D3EE', M: '#062A30', L: '#0E4A52', D: '#86BCC4', S: '#031214' } },
});

export const CUSTOM_PRESETS = Object.freeze([
  { label: 'SOFT GREY', h: 0, s: 0, l: 72 },
  { label: 'WARM WHITE', h: 38, s: 30, l: 84 },
  { label: 'LAVENDER', h: 262, s: 80, l: 76 },
  { label: 'ROSE', h: 340, s: 85, l: 72 },
]);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// HSL (h in degrees, s and l in percent) to [r, g, b] bytes.
export function hslToRgb(h, s, l) {
  const hue = (((h % 360) + 360) % 360) / 360;
  const sat = clamp(s, 0, 100) / 100;
  const lig = clamp(l, 0, 100) / 100;
  if (sat === 0) {
    const v = Math.round(lig * 255);
    return [v, v, v];
  }
  const q = lig < 0.5 ? lig * (1 + sat) : lig + sat - lig * sat;
  const p = 2 * lig - q;
  const channel = (t) => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return [channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)].map((c) => Math.round(c * 255));
}

export function rgbToHex([r, g, b]) {
  return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
}

export function hexToRgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// WCAG relative luminance of a "#RRGGBB" colour.
export function luminance(hex) {
  const [r, g, b] = hexToRgb(hex).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastOnBlack(hex) {
  return (luminance(hex) + 0.05) / 0.05;
}

export function hslHex(h, s, l) {
  return rgbToHex(hslToRgb(h, s, l));
}

// Lightens one lightness step at a time until the colour reaches the contrast (or lightness 100).
export function readableOnBlack(h, s, l) {
  let light = clamp(Math.round(l), 0, 100);
  let hex = hslHex(h, s, light);
  while (contrastOnBlack(hex) < MIN_CONTRAST && light < 100) {
    light += 1;
    hex = hslHex(h, s, light);
  }
  return hex;
}

export function customColors({ h, s, l }) {
  return {
    A: readableOnBlack(h, s, l),
    M: hslHex(h, 0.55 * s, 10),
    L: hslHex(h, 0.45 * s, 22),
    D: readableOnBlack(h, 0.35 * s, Math.max(48, 0.72 * l)),
    S: hslHex(h, 0.4 * s, 5),
  };
}

// The five colours for the settings' accent.
export function themeColors(settings) {
  if (settings && settings.accent === 'custom') {
    const c = settings.customColor || {};
    const h = Number.isFinite(c.h) ? clamp(c.h, 0, 360) : 0;
    const s = Number.isFinite(c.s) ? clamp(c.s, 0, 100) : 0;
    const l = Number.isFinite(c.l) ? clamp(c.l, 40, 92) : 72;
    return customColors({ h, s, l });
  }
  const accent = settings && Object.prototype.hasOwnProperty.call(ACCENTS, settings.accent) ? settings.accent : 'white';
  return { ...ACCENTS[accent].colors };
}

export function isThemeColors(value) {
  return (
    !!value &&
    typeof value === 'object' &&
    THEME_KEYS.every((k) => typeof value[k] === 'string' && /^#[0-9a-fA-F]{6}$/.test(value[k]))
  );
}

// The theme to paint before the state loads: lw-theme, else the older lw-accent, else MONO.
export function storedTheme() {
  try {
    const parsed = JSON.parse(readLocal(LOCAL_KEYS.theme) || 'null');
    if (isThemeColors(parsed)) return Object.fromEntries(THEME_KEYS.map((k) => [k, parsed[k]]));
  } catch {
    // fall through to the older form
  }
  const accent = readLocal(LOCAL_KEYS.accent);
  if (accent && Object.prototype.hasOwnProperty.call(ACCENTS, accent)) return { ...ACCENTS[accent].colors };
  return { ...ACCENTS.white.colors };
}

export function paintTheme(colors, root = typeof document !== 'undefined' ? document.documentElement : null) {
  if (!root) return;
  for (const k of THEME_KEYS) root.style.setProperty(`--${k}`, colors[k]);
  root.style.setProperty('--alert', ALERT_COLOR);
}

export function rememberTheme(colors) {
  writeLocal(LOCAL_KEYS.theme, JSON.stringify(Object.fromEntries(THEME_KEYS.map((k) => [k, colors[k]]))));
}
