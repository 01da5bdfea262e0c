// Quitting: a change the page has not saved yet (it saves at most 400 ms after a change) is
// saved before the app ends when its window is closed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appPid, removeDir, until, waitFor } from './lib/harness.mjs';
import { closeWindow, startWindowManager } from './lib/desktop.mjs';
import { startServer } from './lib/server.mjs';
import { fillNewAccount, savedState, screenIs, signUp, startApp } from './lib/people.mjs';

let server;
let app;
let dataDir;
let stopWindowManager = () => {};
before(async () => {
  stopWindowManager = await startWindowManager();
  server = await startServer();
});
after(async () => {
  if (app) await app.close().catch(() => {});
  stopWindowManager();
  if (dataDir) removeDir(dataDir);
  if (server) await server.stop();
});

test('a change made just before the window closes is in the saved state after a restart', async () => {
  app = await startApp(server, { invite: true });
  dataDir = app.dataDir;
  // The form is pre-filled from the host's defaults; typing before that would mix the two.
  await fillNewAccount(app, {});
  await waitFor(app.session, 'document.querySelector(\'input[name="invite"]\') && document.querySelector(\'input[name="invite"]\').value !== ""');
  await signUp(app, { server: server.url, invite: server.firstInvite, handle: 'quitter', name: 'Before' });
  await app.session.click('[data-tab="settings"]');
  await screenIs(app, 'settings');
  await app.session.click('.profile-row');
  await screenIs(app, 'set_profile');
  for (const name of ['Renamed 1', 'Renamed 2', 'Renamed 3']) {
    await app.session.type('input[name="name"]', name);
    await app.session.click('[data-screen="set_profile"] button[type="submit"]');
    await waitFor(app.session, 'document.querySelector(\'[data-screen="set_profile"] button[type="submit"]\').disabled === false');
    // The window closed at once: the page's own save would come up to 400 ms later.
    const pid = appPid(app.driver.pid);
    await closeWindow(pid);
    await until('the app ends', () => !appPid(app.driver.pid), 10000);
    await app.close().catch(() => {});
    app = await startApp(server, { dataDir });
    await screenIs(app, 'chats', 30000);
    assert.equal((await savedState(app)).settings.myName, name);
    await app.session.click('[data-tab="settings"]');
    await screenIs(app, 'settings');
    await app.session.click('.profile-row');
    await screenIs(app, 'set_profile');
  }
});
