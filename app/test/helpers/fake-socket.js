// A WebSocket stand-in: records what the client writes and lets tests play the server.
export function fakeSocketClass() {
  const sockets = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.closed = false;
      sockets.push(this);
    }
    send(text) {
      this.sent.push(text);
    }
    close() {
      this.closed = true;
      this.readyState = 3;
    }
    // server side
    open() {
      this.readyState = 1;
      this.onopen && this.onopen({});
    }
    frame(obj) {
      this.onmessage && this.onmessage({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) });
    }
    drop(code = 1006) {
      this.readyState = 3;
      this.onclose && this.onclose({ code });
    }
    frames() {
      return this.sent.map((s) => JSON.parse(s));
    }
  }
  return { FakeSocket, sockets };
}
