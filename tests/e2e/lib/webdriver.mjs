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

  // The first element matching a CSS selector, as a WebDriver element id.
  async element(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  // Clicks like a person: the element is scrolled into view and must be the one hit.
  async click(selector) {
    await this.command('POST', `/element/${await this.element(selector)}/click`, {});
  }

  // Types into a field as key presses; with clear, ctrl+A and Backspace empty it first (so the
  // page sees input events, which WebDriver's own clear does not send).
  async type(selector, text, { clear = true } = {}) {
    const id = await this.element(selector);
    if (clear) await this.command('POST', `/element/${id}/value`, { text: '\uE009a\uE009\uE003' });
    if (text) await this.command('POST', `/element/${id}/value`, { text });
  }

  // The rendered text of the first match, or null when nothing matches.
  text(selector) {
    return this.execute('const el = document.querySelector(arguments[0]); return el ? el.innerText : null;', [selector]);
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
  let res;
  let json;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    json = await res.json();
  } catch (e) {
    if (e && e.name === 'TimeoutError') throw new WebDriverError(`${method} ${path}: no answer within ${timeoutMs} ms`);
    throw e;
  }
  if (!res.ok) {
    throw new WebDriverError(`${method} ${path}: ${json.value?.error} ${json.value?.message ?? ''}`);
  }
  return json.value;
}
