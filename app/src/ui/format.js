// Time, date and size formats, and initials for pictureless avatars.
import { translate } from './i18n.js';

const WEEKDAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const DAY_MS = 86400000;
const CACHE_MAX = 20000;

const formatters = new Map();

// A formatter for the zone; an empty or invalid zone name means the system zone.
function partsFormatter(timeZone) {
  const key = timeZone || '';
  let f = formatters.get(key);
  if (f) return f;
  const options = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', hourCycle: 'h23', weekday: 'short' };
  try {
    f = new Intl.DateTimeFormat('en-US', timeZone ? { ...options, timeZone } : options);
  } catch {
    f = new Intl.DateTimeFormat('en-US', options);
  }
  formatters.set(key, f);
  return f;
}

// Calendar fields of a time in the zone: year, month (1-12), day, hour (0-23), minute, weekday (0-6).
export function zonedParts(ms, timeZone) {
  const out = {};
  for (const p of partsFormatter(timeZone).formatToParts(new Date(ms))) out[p.type] = p.value;
  return {
    year: Number(out.year),
    month: Number(out.month),
    day: Number(out.day),
    hour: Number(out.hour) % 24,
    minute: Number(out.minute),
    weekday: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'].indexOf(out.weekday),
  };
}

function dayNumber(p) {
  return Math.floor(Date.UTC(p.year, p.month - 1, p.day) / DAY_MS);
}

// Caches of formatted dates, per minute; cleared when full, when the style changes, and on demand.
const clockCache = new Map();
const dayCache = new Map();
let cacheStyle = '';

export function clearDateCaches() {
  clockCache.clear();
  dayCache.clear();
  dayNumbers.clear();
}

function cached(cache, key, make) {
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  if (cache.size >= CACHE_MAX) cache.clear();
  const value = make();
  cache.set(key, value);
  return value;
}

function checkStyle(opts) {
  const style = `${opts.timeZone || ''}|${opts.clock24 ? 24 : 12}`;
  if (style !== cacheStyle) {
    cacheStyle = style;
    clearDateCaches();
  }
}

// "3:07 pm" or "15:07".
export function clockTime(ms, opts = {}) {
  checkStyle(opts);
  return cached(clockCache, Math.floor(ms / 60000), () => {
    const p = zonedParts(ms, opts.timeZone);
    const mm = String(p.minute).padStart(2, '0');
    if (opts.clock24) return `${p.hour}:${mm}`;
    const h = p.hour % 12 === 0 ? 12 : p.hour % 12;
    return `${h}:${mm} ${p.hour < 12 ? 'am' : 'pm'}`;
  });
}

// The calendar day of a time in the zone, cached per minute.
const dayNumbers = new Map();
function dayOf(ms, timeZone) {
  const key = `${timeZone || ''}|${Math.floor(ms / 60000)}`;
  let day = dayNumbers.get(key);
  if (day === undefined) {
    if (dayNumbers.size >= CACHE_MAX) dayNumbers.clear();
    day = dayNumber(zonedParts(ms, timeZone));
    dayNumbers.set(key, day);
  }
  return day;
}

// Whole calendar days from ms to now in the zone (0 today, 1 yesterday).
export function daysAgo(ms, now, timeZone) {
  return dayOf(now, timeZone) - dayOf(ms, timeZone);
}

function dayMonth(ms, timeZone, tr) {
  const p = zonedParts(ms, timeZone);
  return `${p.day} ${tr(MONTHS[p.month - 1])}`;
}

// The chat list's time: clock time today, "yesterday", a weekday within 6 days, else day and month.
export function chatListTime(ms, now, opts = {}, tr = translate) {
  const ago = daysAgo(ms, now, opts.timeZone);
  if (ago <= 0) return clockTime(ms, opts);
  if (ago === 1) return tr('yesterday');
  checkStyle(opts);
  const key = `${Math.floor(ms / 60000)}|${Math.floor(now / DAY_MS)}|${tr('jan')}`;
  return cached(dayCache, key, () => {
    if (ago <= 6) return tr(WEEKDAYS[zonedParts(ms, opts.timeZone).weekday]);
    return dayMonth(ms, opts.timeZone, tr);
  });
}

// Day separators in a chat.
export function daySeparator(ms, now, opts = {}, tr = translate) {
  const ago = daysAgo(ms, now, opts.timeZone);
  const label = ago <= 0 ? tr('today') : chatListTime(ms, now, opts, tr);
  return `--- ${label} ---`;
}

// "today", "yesterday", "{n} days ago" within a week, else day and month.
export function relativeDays(ms, now, opts = {}, tr = translate) {
  const ago = daysAgo(ms, now, opts.timeZone);
  if (ago <= 0) return tr('today');
  if (ago === 1) return tr('yesterday');
  if (ago < 7) return tr('{n} days ago', { n: ago });
  return dayMonth(ms, opts.timeZone, tr);
}

export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${Math.floor(n)} B`;
  if (n < 1048576) return `${Math.floor(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(1)} GB`;
}

// Initials for pictureless avatars; groups get "#" in front.
export function initials(name, isGroup = false) {
  const kept = String(name ?? '').replace(/[^\p{L}\p{N} ]/gu, '');
  const words = kept.split(' ').filter(Boolean);
  let out;
  if (words.length === 0) out = '?';
  else if (words.length === 1) out = [...words[0]].slice(0, 2).join('');
  else out = [...words[0]][0] + [...words[1]][0];
  out = out.toUpperCase();
  return isGroup ? `#${out}` : out;
}
