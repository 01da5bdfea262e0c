// The one request routine every REST call goes through.
import { ApiError, cancelledError, networkError } from './errors.js';

export const BASE_TIMEOUT_MS = 15000;
export const BYTES_PER_MS = 25;

// Time-out for a request; a raw byte body adds one millisecond per 25 bytes (rounded up).
export function requestTimeout(rawBytes = 0) {
  return BASE_TIMEOUT_MS + Math.ceil(rawBytes / BYTES_PER_MS);
}

function isRedirect(response) {
  return response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400);
}

// Aborts when the caller's signal aborts or after timeoutMs. Returns { signal, done }.
export function abortAfter(timeoutMs, callerSignal) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const onAbort = () => controller.abort();
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort();
    else callerSignal.addEventListener('abort', onAbort, { once: true });
  }
  const done = () => {
    clearTimeout(timer);
    if (callerSignal) callerSignal.removeEventListener('abort', onAbort);
  };
  return { signal: controller.signal, done };
}

// options: { origin, method, path, token, json, raw, signal, fetchImpl }
export async function request({ origin, method = 'GET', path, token, json, raw, signal, fetchImpl = globalThis.fetch }) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  let body;
  if (raw !== undefined && raw !== null) {
    body = raw;
  } else if (json !== undefined && json !== null) {
    headers['content-type'] = 'application/json';
    body = JSON.stringify(json);
  }
  const rawBytes = raw ? raw.byteLength ?? raw.size ?? raw.length ?? 0 : 0;
  const abort = abortAfter(requestTimeout(rawBytes), signal);
  let response;
  let text;
  try {
    response = await fetchImpl(origin + path, { method, headers, body, redirect: 'error', signal: abort.signal });
    if (isRedirect(response)) throw new TypeError('redirect refused');
    text = await response.text();
  } catch {
    if (signal && signal.aborted) throw cancelledError();
    throw networkError(origin);
  } finally {
    abort.done();
  }
  let data;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined;
    }
  }
  if (response.status < 200 || response.status > 299) {
    const obj = data && typeof data === 'object' ? data : {};
    const code = typeof obj.error === 'string' && obj.error ? obj.error : 'http_error';
    const message = typeof obj.message === 'string' && obj.message ? obj.message : `server said ${response.status}`;
    throw new ApiError(response.status, code, message);
  }
  return data;
}
