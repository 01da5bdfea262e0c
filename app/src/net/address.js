// Server addresses as the user types them, reduced to an origin (scheme, host and port).

export const BAD_ADDRESS = 'that server address does not look right';

// The origin for a typed address; '' for empty input. Throws Error(BAD_ADDRESS) when unparsable.
export function normalizeServer(input) {
  let text = String(input ?? '').trim().replace(/\/+$/, '');
  if (text === '') return '';
  if (!/^https?:\/\//i.test(text)) text = `https://${text}`;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(BAD_ADDRESS);
  }
  if (!url.hostname || (url.protocol !== 'http:' && url.protocol !== 'https:')) throw new Error(BAD_ADDRESS);
  return url.origin;
}

// The host (with port) to show for an origin, or the raw text when it cannot be parsed.
export function displayHost(origin) {
  try {
    const host = new URL(origin).host;
    return host || String(origin ?? '');
  } catch {
    return String(origin ?? '');
  }
}
