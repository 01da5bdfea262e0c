// A small WebSocket endpoint for page tests (text frames only), standing in for the server's
// live connection on the page's own origin.
import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function encode(text) {
  const data = Buffer.from(text, 'utf8');
  let head;
  if (data.length < 126) head = Buffer.from([0x81, data.length]);
  else if (data.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 126;
    head.writeUInt16BE(data.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  return Buffer.concat([head, data]);
}

// Calls onConnection(peer) for each socket; peer: { send(obj), close(), onFrame }.
export function acceptWebSockets(httpServer, path, onConnection) {
  httpServer.on('upgrade', (req, socket) => {
    if (!req.url.startsWith(path)) {
      socket.destroy();
      return;
    }
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + GUID).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const peer = {
      open: true,
      onFrame: () => {},
      send: (obj) => peer.open && socket.write(encode(typeof obj === 'string' ? obj : JSON.stringify(obj))),
      close: () => {
        peer.open = false;
        socket.end(Buffer.from([0x88, 0]));
      },
    };
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (buffer.length < 2) return;
        const op = buffer[0] & 0x0f;
        let len = buffer[1] & 0x7f;
        let at = 2;
        if (len === 126) {
          if (buffer.length < 4) return;
          len = buffer.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          if (buffer.length < 10) return;
          len = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + 4 + len) return;
        const mask = buffer.subarray(at, at + 4);
        const data = Buffer.from(buffer.subarray(at + 4, at + 4 + len));
        for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
        buffer = buffer.subarray(at + 4 + len);
        if (op === 8) {
          peer.open = false;
          socket.end();
          return;
        }
        if (op === 1) {
          try {
            peer.onFrame(JSON.parse(data.toString('utf8')));
          } catch {
            // not JSON: ignored like the server would
          }
        }
      }
    });
    socket.on('error', () => {
      peer.open = false;
    });
    socket.on('close', () => {
      peer.open = false;
    });
    onConnection(peer);
  });
}
