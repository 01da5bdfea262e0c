// Links in message texts: finding, trimming, normalising, and the cases that ask before opening.

export const MAX_LINKS = 20;
export const MAX_FOUND_CHARS = 2112;
export const MAX_LINK_CHARS = 2048;

const CANDIDATE = /(?:https?:\/\/|www\.)[^\s<>"]+/gi;
const TRAILING = /[.,;:!?'"*]+$/;
const PAIRS = { ')': '(', ']': '[', '}': '{' };

function count(text, ch) {
  let n = 0;
  for (const c of text) if (c === ch) n++;
  return n;
}

// Removes trailing punctuation and unbalanced closing brackets, in up to 4 passes.
export function trimLink(raw) {
  let text = raw;
  for (let pass = 0; pass < 4; pass++) {
    const before = text;
    text = text.replace(TRAILING, '');
    const last = text[text.length - 1];
    const open = PAIRS[last];
    if (open && count(text, last) > count(text, open)) text = text.slice(0, -1);
    if (text === before) break;
  }
  return text;
}

// The canonical form of a link, or null when it is not an acceptable web link.
export function normalizeLink(raw) {
  if (typeof raw !== 'string' || raw.length === 0) return null;
  const text = /^www\./i.test(raw) ? `https://${raw}` : raw;
  if (text.length > MAX_LINK_CHARS) return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username || url.password) return null;
  const host = url.hostname;
  if (!host || (host !== 'localhost' && !host.includes('.'))) return null;
  if (url.href.length > MAX_LINK_CHARS) return null;
  return url.href;
}

// Every acceptable link of a text, in order, at most 20, as { raw, url, index }.
export function findLinks(text) {
  const found = [];
  if (typeof text !== 'string') return found;
  for (const match of text.matchAll(CANDIDATE)) {
    if (found.length >= MAX_LINKS) break;
    if (match[0].length > MAX_FOUND_CHARS) continue;
    const raw = trimLink(match[0]);
    const url = normalizeLink(raw);
    if (url) found.push({ raw, url, index: match.index });
  }
  return found;
}

const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

function hasPunycodeLabel(host) {
  return host.split('.').some((label) => label.startsWith('xn--'));
}

// The link text as shown: direction controls removed unless the host is written in punycode.
export function shownLinkText(raw) {
  const url = normalizeLink(raw);
  if (url && hasPunycodeLabel(new URL(url).hostname)) return raw;
  return raw.replace(DIRECTION_CONTROLS, '');
}

const IPV4 = /^\d{1,3}(\.\d{1,3}){3}$/;

// Why opening this link asks first, or null when it opens directly.
export function asksFirstReason(link) {
  let url;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase();
  if (host === 'localhost' || host.endsWith('.localhost')) return 'a program on this device';
  if (IPV4.test(host) || host.startsWith('[')) return 'a bare IP address (it could be a device on your network)';
  if (hasPunycodeLabel(host)) return 'a name written with look-alike letters';
  if (url.protocol === 'http:') return 'an unencrypted (http) site';
  return null;
}

// The question asked before opening, built from translated parts.
export function asksFirstQuestion(link, reason, translate = (s) => s) {
  return `${translate('This link goes to ')}${translate(reason)}:\n\n${link}\n\n${translate('Open it?')}`;
}

// Opens a link through the host, asking first where the rules say so. Returns true when opened.
export async function openLink(link, { confirm, call, translate }) {
  const url = normalizeLink(link);
  if (!url) return false;
  const reason = asksFirstReason(url);
  if (reason && !(await confirm(asksFirstQuestion(url, reason, translate)))) return false;
  await call('openLink', { url });
  return true;
}
