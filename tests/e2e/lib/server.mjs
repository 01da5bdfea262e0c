// A real tl-server for whole-system tests: local test certificates, a free port on 127.0.0.1,
// a temporary data folder, stopped and removed at the end of the test file.
//
//   const server = await startServer();   // in before()
//   server.url, server.ca, server.firstInvite, server.hostArgs()
//   await server.stop();                  // in after()
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { removeDir, root, tempDir } from './harness.mjs';

export const serverBinary = process.env.TL_SERVER ?? path.join(root, 'build/release/tl-server/tl-server');

const LISTENING = /^server: listening on \S+ port (\d+)$/m;

// One HTTPS request to the server, trusting only its test CA. Resolves to { status, json }.
export function serverRequest(server, method, urlPath, { token, json } = {}) {
  return new Promise((resolve, reject) => {
    const body = json === undefined ? undefined : JSON.stringify(json);
    const headers = {};
    if (token) headers.authorization = `Bearer ${token}`;
    if (body) headers['content-type'] = 'application/json';
    const req = https.request(
      `${server.url}${urlPath}`,
      { method, headers, ca: server.caPem, timeout: 5000 },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          let parsed;
          try {
            parsed = text ? JSON.parse(text) : undefined;
          } catch {
            parsed = undefined;
          }
          resolve({ status: res.statusCode, json: parsed, headers: res.headers });
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    req.end(body);
  });
}

class RunningServer {
  constructor({ dataDir, binary, limits, ownsDir }) {
    this.dataDir = dataDir;
    this.binary = binary;
    this.limits = limits;
    this.ownsDir = ownsDir;
    this.child = null;
    this.port = 0;
    this.log = '';
  }

  get ca() {
    return path.join(this.dataDir, 'dev-ca.pem');
  }

  get url() {
    return `https://127.0.0.1:${this.port}`;
  }

  get db() {
    return path.join(this.dataDir, 'server.db');
  }

  // The first-account invite while it is unused, else ''.
  get firstInvite() {
    const file = path.join(this.dataDir, 'first-invite');
    return existsSync(file) ? readFileSync(file, 'utf8').trim() : '';
  }

  // Host options for an app instance that should start on this server.
  hostArgs({ invite = this.firstInvite } = {}) {
    const args = ['--default-server', this.url, '--trust-ca', this.ca];
    if (invite) args.push('--setup-invite', invite);
    return args;
  }

  async start(port = this.port) {
    const args = ['--data', this.dataDir, '--listen', `127.0.0.1:${port}`, '--dev-tls'];
    for (const [name, value] of Object.entries(this.limits)) args.push('--limit', `${name}=${value}`);
    const child = spawn(this.binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited = exited;
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => (this.log += d));
    const listening = new Promise((resolve, reject) => {
      child.stderr.on('data', (d) => {
        this.log += d;
        if (this.log.length > 1 << 20) this.log = this.log.slice(-(1 << 19));
        const m = LISTENING.exec(this.log);
        if (m) resolve(Number(m[1]));
      });
      exited.then(({ code, signal }) => reject(new Error(`tl-server exited (${code ?? signal}): ${this.log.trim()}`)));
    });
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('tl-server did not start in 20 s')), 20000).unref());
    try {
      this.port = await Promise.race([listening, timeout]);
      this.caPem = readFileSync(this.ca);
      // Listening is not answering: wait for the first real reply.
      const end = Date.now() + 10000;
      for (;;) {
        try {
          const res = await serverRequest(this, 'GET', '/v2/server');
          if (res.status === 200) break;
        } catch (e) {
          if (Date.now() > end) throw e;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    } catch (e) {
      child.kill('SIGKILL');
      throw e;
    }
    return this;
  }

  // Stops the process (SIGTERM, then SIGKILL after 5 s); keeps the data folder.
  async halt() {
    if (!this.child) return;
    const child = this.child;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(t);
    }
  }

  // Stops and starts again on the same data folder and port.
  async restart() {
    await this.halt();
    return this.start(this.port);
  }

  // Stops and removes the data folder (when this helper made it).
  async stop() {
    await this.halt();
    if (this.ownsDir) removeDir(this.dataDir);
  }

  // Rows of the server's database (read-only, a short query for checks).
  query(sql) {
    const out = execFileSync('sqlite3', ['-readonly', '-json', this.db, sql], { encoding: 'utf8', timeout: 10000 });
    return out.trim() ? JSON.parse(out) : [];
  }
}

// Starts a server; options: { dataDir (kept when given), binary, limits: {name: value} }.
export async function startServer({ dataDir, binary = serverBinary, limits = {} } = {}) {
  const server = new RunningServer({ dataDir: dataDir ?? tempDir('tl-e2e-server-'), binary, limits, ownsDir: !dataDir });
  try {
    return await server.start(0);
  } catch (e) {
    if (!dataDir) removeDir(server.dataDir);
    throw e;
  }
}
