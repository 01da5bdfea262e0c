// Test-only: gives an account a new identity, as if its owner had set the app up again on the
// same computer and the server had taken the new installation as the account's next device.
//
// The app's vault is replaced (the host's `wipe`), a new identity is made in it and bound to the
// account as device `device`, and the saved page state is written back with that device number.
// On the server (a test-only write to its database) the account's device row moves to the new
// number and takes the new identity key and registration id, so the account's token stays valid;
// the signed and one-time pre-keys then go up through the ordinary key-upload route.
// The app is killed at the end (so it cannot save its old state over the new one); start it
// again on the same data folder.
import { execFileSync } from 'node:child_process';
import { serverRequest } from './server.mjs';
import { savedState } from './people.mjs';

const PRE_KEYS = 20;

const hex = (base64) => Buffer.from(base64, 'base64').toString('hex');

async function ok(app, method, args) {
  const reply = await app.session.call(method, args);
  if (reply.error !== undefined) throw new Error(`${method}: ${reply.error}`);
  return reply.ok;
}

function writeServer(server, sql) {
  execFileSync('sqlite3', ['-bail', server.db], { input: `.timeout 10000\nPRAGMA foreign_keys=ON;\nBEGIN IMMEDIATE;\n${sql}\nCOMMIT;\n`, encoding: 'utf8', timeout: 20000 });
}

// app: a running app signed in as `accountId`; pair: the fixture (for crash()). Resolves to
// { identityKey, device } once the server serves the new keys.
export async function rekeyAsNewDevice(pair, app, device = 2) {
  const state = await savedState(app);
  const { accountId, token } = state.account;
  const oldDevice = state.account.deviceId;
  if (!/^[0-9a-f-]{1,64}$/i.test(accountId)) throw new Error(`unexpected account id ${accountId}`);
  await ok(app, 'wipe', {});
  const upload = await ok(app, 'createIdentity', { preKeyCount: PRE_KEYS });
  await ok(app, 'setAccountId', { accountId, device });
  state.account = { ...state.account, deviceId: device };
  await ok(app, 'secureSet', { key: 'state/v1', value: JSON.stringify(state) });
  await pair.crash(app);

  const where = `account_id = '${accountId}' AND device_id = ${Number(oldDevice)}`;
  writeServer(
    pair.server,
    `DELETE FROM envelopes WHERE ${where};
     DELETE FROM prekeys WHERE ${where};
     DELETE FROM kyber_prekeys WHERE ${where};
     UPDATE devices SET device_id = ${Number(device)}, identity_key = X'${hex(upload.identityKey)}', registration_id = ${Number(upload.registrationId)} WHERE ${where};
     UPDATE accounts SET next_device = max(next_device, ${Number(device) + 1}) WHERE id = '${accountId}';`,
  );
  const put = await serverRequest(pair.server, 'PUT', '/v2/keys', { token, json: { ...upload, replaceOneTime: true } });
  if (put.status !== 200) throw new Error(`key upload: ${put.status} ${JSON.stringify(put.json)}`);
  return { identityKey: upload.identityKey, device };
}
