// The usual cast of a whole-system test: a real server, its admin (the first account), and two
// members, Alice (A) and Bob (B), who signed up with invites the admin made and know each other's
// accounts. Every app and data folder it starts is closed and removed by stop().
//
//   const pair = await startPair();             // in before()
//   pair.a, pair.b, pair.root                   // running apps
//   pair.alice, pair.bob, pair.rootAccount      // their saved accounts
//   pair.a = await pair.restart(pair.a)         // close and start again on the same data
//   await pair.stop();                          // in after()
import { removeDir, waitFor } from './harness.mjs';
import { startServer } from './server.mjs';
import { account, goBackTo, makeInvite, signUp, startApp } from './people.mjs';

const q = JSON.stringify;

// The admin's second invite: the invite screen first offers the code it made within the hour
// (`offered`); "generate a different code" gives a new one (`code`). Returns to the chat list.
export async function makeAnotherInvite(app, previous) {
  const s = app.session;
  await s.click('[data-action="newchat"]');
  await s.click('[data-action="invite"]');
  await waitFor(s, 'document.querySelector("[data-code]") && document.querySelector("[data-code]").innerText.length === 14');
  const offered = await s.text('[data-code]');
  await s.click('.buttons .btn.ghost');
  await waitFor(s, `document.querySelector("[data-code]").innerText !== ${q(previous)}`);
  const code = await s.text('[data-code]');
  await goBackTo(app, 'chats');
  return { offered, code };
}

class Pair {
  constructor(server) {
    this.server = server;
    this.apps = new Set(); // running apps
    this.dirs = new Set(); // every app data folder, removed at the end whatever became of its app
  }

  // Starts an app on this server (options of startApp); it is closed at the end.
  async start(options) {
    const app = await startApp(this.server, options);
    this.apps.add(app);
    this.dirs.add(app.dataDir);
    return app;
  }

  // Closes an app; its data folder stays until stop().
  async close(app) {
    await app.close();
    this.apps.delete(app);
  }

  // Ends an app with SIGKILL.
  async crash(app) {
    await app.crash();
    this.apps.delete(app);
  }

  // Closes an app (when it runs) and starts it again on the same data folder.
  async restart(app) {
    if (this.apps.has(app)) await this.close(app);
    return this.start({ dataDir: app.dataDir });
  }

  isRunning(app) {
    return this.apps.has(app);
  }

  async stop() {
    for (const app of this.apps) await app.close().catch(() => {});
    this.apps.clear();
    for (const dir of this.dirs) removeDir(dir);
    if (this.server) await this.server.stop();
  }
}

// Starts the server and signs up root, alice and bob. Options: `limits` for the server.
// On a failure part-way, everything started so far is stopped again.
export async function startPair({ limits } = {}) {
  const pair = new Pair(await startServer({ limits }));
  try {
    pair.root = await pair.start({ invite: true });
    await signUp(pair.root, { handle: 'root', name: 'Server Admin' });
    pair.rootAccount = await account(pair.root);
    const forA = await makeInvite(pair.root);
    pair.a = await pair.start();
    await signUp(pair.a, { invite: forA, handle: 'alice', name: 'Alice' });
    const second = await makeAnotherInvite(pair.root, forA);
    pair.invites = { forA, offered: second.offered, forB: second.code };
    pair.b = await pair.start();
    await signUp(pair.b, { invite: second.code, handle: 'bob', name: 'Bob' });
    pair.alice = await account(pair.a);
    pair.bob = await account(pair.b);
    return pair;
  } catch (e) {
    await pair.stop().catch(() => {});
    throw e;
  }
}
