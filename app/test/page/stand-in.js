// Shared pieces of the page tests: Debian's Chromium in its own throw-away profile, and the
// stand-in server's live connection with the sent bodies read back.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.TL_CHROMIUM || '/usr/bin/chromium';

// Starts headless Chromium; `close()` ends it and removes its profile.
export async function launchBrowser(name) {
  const profile = mkdtempSync(join(tmpdir(), `tl-${name}-chromium-`));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', `--disk-cache-dir=${join(profile, 'cache')}`],
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The live connection of the stand-in server: accepts any token, confirms every send and records
// the frames. `live` is the connection handler for acceptWebSockets.
export function createLive() {
  const peers = [];
  const frames = [];
  function live(peer) {
    peers.push(peer);
    peer.onFrame = (frame) => {
      frames.push(frame);
      if (frame.t === 'auth') {
        peer.authed = true;
        peer.send({ t: 'ready' });
      }
      if (frame.t === 'send') peer.send({ t: 'sent', id: frame.id, serverId: `out${frames.length}`, ts: Date.now(), online: true, devices: [1] });
      if (frame.t === 'ping') peer.send({ t: 'pong' });
    };
  }
  return { peers, frames, live };
}

export const encodeBody = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64');

// A sent body read back: padding (0x80 then zeros) removed.
export function decodeBody(body) {
  const bytes = Buffer.from(body, 'base64');
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0) end--;
  if (bytes[end - 1] === 0x80) end--;
  return JSON.parse(bytes.subarray(0, end).toString('utf8'));
}
