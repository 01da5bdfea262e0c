// The live connection: one WebSocket to the server with authentication, per-send confirmation,
// keep-alive, reconnection with back-off, and checks of every frame the server sends.

export const CONFIRM_TIMEOUT_MS = 15000;
export const PING_INTERVAL_MS = 25000;
export const PONG_WAIT_MS = 6000;
export const CONNECT_TIMEOUT_MS = 15000;
export const BACKOFF_START_MS = 1000;
export const BACKOFF_MAX_MS = 30000;
export const LOGIN_REJECTED_CODES = [4001, 4003];
export const CLIENT_CAPS = ['sealed', 'pad'];
export const PRESENCE_MAX = 64;
export const SEND_ALERTS = ['none', 'message', 'call', 'callEnd', 'read', 'reaction'];

const OPEN = 1;
const CONNECTING = 0;

export class SendError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'SendError';
    this.code = code;
  }
}

export function isVersionText(v) {
  return typeof v === 'string' && /^\d{1,4}\.\d{1,4}\.\d{1,6}$/.test(v);
}

export function wsUrl(origin) {
  return `${origin.replace(/^http/, 'ws')}/v2/ws`;
}

// Checks a `msg` frame. Returns { deliver } for a valid envelope, { ack } for one the server must
// drop, or null for a frame to ignore.
export function checkMsgFrame(frame, now) {
  if (typeof frame.serverId !== 'string') return null;
  const badDevice = frame.fromDevice !== undefined && !Number.isInteger(frame.fromDevice);
  if (typeof frame.from !== 'string' || typeof frame.body !== 'string' || typeof frame.type !== 'number' || badDevice) {
    return { ack: frame.serverId };
  }
  const envelope = {
    serverId: frame.serverId,
    from: frame.from,
    type: frame.type,
    body: frame.body,
    ts: typeof frame.ts === 'number' && Number.isFinite(frame.ts) ? frame.ts : now,
    ephemeral: frame.ephemeral === true,
  };
  if (frame.fromDevice !== undefined) envelope.fromDevice = frame.fromDevice;
  return { deliver: envelope };
}

// Filters a `presence` frame to { online, apps }.
export function checkPresenceFrame(frame) {
  const online = Array.isArray(frame.online)
    ? frame.online.filter((n) => Number.isInteger(n) && n > 0).slice(0, PRESENCE_MAX)
    : [];
  const apps = {};
  const source = frame.apps;
  if (source && typeof source === 'object' && !Array.isArray(source)) {
    let kept = 0;
    for (const [key, value] of Object.entries(source)) {
      if (kept >= PRESENCE_MAX) break;
      if (/^[1-9]\d{0,8}$/.test(key) && isVersionText(value)) {
        apps[key] = value;
        kept++;
      }
    }
  }
  return { online, apps };
}

export class Connection {
  // handlers: envelope(env), state(s), loginRejected(), presence({online, apps}), update()
  constructor({ origin, token, version, handlers = {}, WebSocketImpl = globalThis.WebSocket, now = () => Date.now() }) {
    this.url = wsUrl(origin);
    this.token = token;
    this.version = isVersionText(version) ? version : null;
    this.handlers = handlers;
    this.WebSocketImpl = WebSocketImpl;
    this.now = now;
    this.socket = null;
    this.pending = new Map();
    this.backoff = BACKOFF_START_MS;
    this.stopped = true;
    this.ready = false;
    this.pingTimer = null;
    this.pongTimer = null;
    this.retryTimer = null;
    this.connectTimer = null;
  }

  report(state) {
    if (this.handlers.state) this.handlers.state(state);
  }

  start() {
    if (!this.stopped) return;
    this.stopped = false;
    this.open();
  }

  stop() {
    this.stopped = true;
    this.cancelRetry();
    this.teardown();
    this.report('offline');
  }

  isOpen() {
    return this.ready && !!this.socket && this.socket.readyState === OPEN;
  }

  open() {
    this.teardown();
    this.report('connecting');
    const ws = new this.WebSocketImpl(this.url);
    this.socket = ws;
    this.connectTimer = setTimeout(() => {
      this.connectTimer = null;
      if (this.socket === ws && !this.ready) this.onClose(ws, 1006);
    }, CONNECT_TIMEOUT_MS);
    ws.onopen = () => {
      if (this.socket !== ws) return;
      const auth = { t: 'auth', token: this.token, caps: CLIENT_CAPS.slice() };
      if (this.version) auth.app = this.version;
      ws.send(JSON.stringify(auth));
    };
    ws.onmessage = (event) => {
      if (this.socket === ws) this.onFrame(event.data);
    };
    ws.onclose = (event) => this.onClose(ws, event ? event.code : 1006);
    ws.onerror = () => {};
  }

  onClose(ws, code) {
    if (this.socket !== ws) return;
    this.teardown();
    this.report('offline');
    if (LOGIN_REJECTED_CODES.includes(code)) {
      this.stopped = true;
      this.cancelRetry();
      if (this.handlers.loginRejected) this.handlers.loginRejected();
      return;
    }
    if (this.stopped) return;
    this.cancelRetry();
    const delay = this.backoff;
    this.backoff = Math.min(this.backoff * 2, BACKOFF_MAX_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (!this.stopped) this.open();
    }, delay);
  }

  onFrame(data) {
    if (typeof data !== 'string') return;
    let frame;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!frame || typeof frame !== 'object' || Array.isArray(frame)) return;
    switch (frame.t) {
      case 'ready':
        this.ready = true;
        clearTimeout(this.connectTimer);
        this.connectTimer = null;
        this.backoff = BACKOFF_START_MS;
        clearInterval(this.pingTimer);
        this.pingTimer = setInterval(() => this.liveness(), PING_INTERVAL_MS);
        this.report('connected');
        return;
      case 'pong':
        clearTimeout(this.pongTimer);
        this.pongTimer = null;
        return;
      case 'msg': {
        const checked = checkMsgFrame(frame, this.now());
        if (!checked) return;
        if (checked.ack) this.ack([checked.ack]);
        else if (this.handlers.envelope) this.handlers.envelope(checked.deliver);
        return;
      }
      case 'presence':
        if (this.handlers.presence) this.handlers.presence(checkPresenceFrame(frame));
        return;
      case 'update':
        if (this.handlers.update) this.handlers.update();
        return;
      case 'sent': {
        const entry = this.takePending(frame.id);
        if (!entry) return;
        entry.resolve({
          serverId: String(frame.serverId ?? ''),
          ts: Number(frame.ts),
          online: frame.online === true,
          devices: Array.isArray(frame.devices) ? frame.devices.filter((d) => typeof d === 'number') : undefined,
        });
        return;
      }
      default: {
        const entry = this.takePending(frame.id);
        if (!entry) return;
        const code = typeof frame.code === 'string' && frame.code ? frame.code : 'error';
        const message = typeof frame.message === 'string' && frame.message ? frame.message : 'send failed';
        entry.reject(new SendError(code, message));
      }
    }
  }

  takePending(id) {
    if (typeof id !== 'string' || !this.pending.has(id)) return null;
    const entry = this.pending.get(id);
    this.pending.delete(id);
    clearTimeout(entry.timer);
    return entry;
  }

  send(to, type, body, ephemeral, device, alert) {
    if (!this.isOpen()) return Promise.reject(new SendError('offline', 'not connected to the server'));
    const id = crypto.randomUUID();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (!this.pending.has(id)) return;
        this.pending.delete(id);
        reject(new SendError('timeout', 'server did not confirm in time'));
        this.reconnectNow();
      }, CONFIRM_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.socket.send(
        JSON.stringify({ t: 'send', id, to, device, type, body, ephemeral: ephemeral === true, alert: SEND_ALERTS.includes(alert) ? alert : 'none' }),
      );
    });
  }

  ack(ids) {
    if (!Array.isArray(ids) || ids.length === 0 || !this.isOpen()) return;
    this.socket.send(JSON.stringify({ t: 'ack', ids }));
  }

  poke() {
    if (this.isOpen()) {
      this.liveness();
      return;
    }
    if (this.socket && this.socket.readyState === CONNECTING) return;
    this.reconnectNow();
  }

  liveness() {
    if (this.pongTimer || !this.socket) return;
    this.socket.send('{"t":"ping"}');
    this.pongTimer = setTimeout(() => {
      this.pongTimer = null;
      this.reconnectNow();
    }, PONG_WAIT_MS);
  }

  reconnectNow() {
    if (this.stopped) return;
    this.cancelRetry();
    this.backoff = BACKOFF_START_MS;
    this.open();
  }

  cancelRetry() {
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  teardown() {
    this.ready = false;
    clearTimeout(this.connectTimer);
    clearInterval(this.pingTimer);
    clearTimeout(this.pongTimer);
    this.connectTimer = this.pingTimer = this.pongTimer = null;
    const ws = this.socket;
    this.socket = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const entry of pending) {
      clearTimeout(entry.timer);
      entry.reject(new SendError('offline', 'connection lost'));
    }
  }
}
