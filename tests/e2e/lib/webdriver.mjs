// A small W3C WebDriver client over fetch: just what the whole-system tests need.

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeoutMs = 30000) {
    const value = await request(base, 'POST', '/session', { capabilities }, timeoutMs);
    return new Session(base, value.sessionId);
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs an async script; the last argument of the script is the callback.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  url() {
    return this.command('GET', '/url');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  screenshot() {
    return this.command('GET', '/screenshot');
  }

  async delete() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000);
    } catch {
      // the app may already be gone
    }
  }

  // Calls lwDesktop in the page; resolves to {ok: value} or {error: text}.
  call(method, args = {}) {
    return this.executeAsync(
      `const [method, args, done] = arguments;
       window.lwDesktop.call(method, args).then((v) => done({ ok: v }), (e) => done({ error: e.message }));`,
      [method, args],
    );
  }
}

async function request(base, method, path, body, timeoutMs = 30000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) {
    throw new WebDriverError(`${method} ${path}: ${json.value?.error} ${json.value?.message ?? ''}`);
  }
  return json.value;
}
