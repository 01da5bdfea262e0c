// Streamed attachment download with a size limit.
import { ApiError, cancelledError, networkError } from './errors.js';
import { abortAfter } from './request.js';

export const DOWNLOAD_TIMEOUT_MS = 120000;

export function tooBigError() {
  return new ApiError(0, 'too_big', 'the file is bigger than the sender said; not opening it');
}

// options: { origin, token, id, limit, onProgress, signal, fetchImpl }. Resolves to a Uint8Array.
export async function download({ origin, token, id, limit, onProgress, signal, fetchImpl = globalThis.fetch }) {
  const abort = abortAfter(DOWNLOAD_TIMEOUT_MS, signal);
  try {
    let response;
    try {
      response = await fetchImpl(`${origin}/v2/attachments/${encodeURIComponent(id)}`, {
        method: 'GET',
        headers: token ? { authorization: `Bearer ${token}` } : {},
        redirect: 'error',
        signal: abort.signal,
      });
    } catch {
      if (signal && signal.aborted) throw cancelledError();
      throw networkError(origin);
    }
    if (response.type === 'opaqueredirect' || response.status < 200 || response.status > 299) {
      throw new ApiError(response.status, 'download_failed', 'file expired or missing on the server');
    }
    if (!response.body) return new Uint8Array(0);
    const reader = response.body.getReader();
    const pieces = [];
    let total = 0;
    for (;;) {
      let step;
      try {
        step = await reader.read();
      } catch {
        if (signal && signal.aborted) throw cancelledError();
        throw networkError(origin);
      }
      if (step.done) break;
      const piece = step.value;
      total += piece.byteLength;
      if (total > limit) {
        await reader.cancel().catch(() => {});
        throw tooBigError();
      }
      pieces.push(piece);
      if (onProgress) onProgress(total);
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.byteLength;
    }
    return out;
  } finally {
    abort.done();
  }
}
