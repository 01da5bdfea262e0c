// Cleaning of names and texts that come from other people: control, invisible and
// direction-changing characters are removed, the text is trimmed and cut to a limit.

const REMOVED =
  /[\u0000-\u001F\u007F-\u009F\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180E\u200B\u200E\u200F\u2028-\u202E\u2060-\u2064\u2066-\u2069\u2800\u3164\uFEFF\uFFA0]/g;

// Cuts to at most `limit` UTF-16 code units without splitting a surrogate pair.
export function cutText(text, limit) {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export function cleanText(text, limit) {
  if (typeof text !== 'string') return '';
  return cutText(text.replace(REMOVED, '').trim(), limit);
}

// Whitespace runs collapsed to one space, then cleaned (used for reply quotes).
export function collapseAndClean(text, limit) {
  if (typeof text !== 'string') return '';
  return cleanText(text.replace(/\s+/g, ' '), limit);
}
