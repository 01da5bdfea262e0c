// The server's REST API: one operation per endpoint, for one origin and (optionally) one token.
import { request } from './request.js';
import { download } from './download.js';

const enc = encodeURIComponent;
const dec = (n) => String(Math.trunc(Number(n)));
const seconds = (s) => Math.round(Number(s));

export function makeApi(origin, token, { fetchImpl } = {}) {
  const call = (method, path, { auth = true, json, raw, signal } = {}) =>
    request({ origin, method, path, token: auth ? token : undefined, json, raw, signal, fetchImpl });
  const open = (method, path, options = {}) => call(method, path, { ...options, auth: false });

  return {
    origin,
    token,
    // Without authorization.
    serverInfo: () => open('GET', '/v2/server'),
    updateManifest: () => open('GET', '/v2/update'),
    roadmap: () => open('GET', '/v2/roadmap'),
    checkInvite: (invite) => open('POST', '/v2/invites/check', { json: { invite } }),
    register: ({ handle, displayName, invite, keys }) =>
      open('POST', '/v2/register', { json: { ...keys, handle, displayName, invite } }),
    linkCodeOwner: (linkCode) => open('POST', '/v2/devices/link-code/owner', { json: { linkCode } }),
    linkDevice: ({ linkCode, name, keys }) => open('POST', '/v2/devices', { json: { ...keys, linkCode, name } }),
    sealedSend: ({ to, device, accessKey, body, ephemeral, alert }) =>
      open('POST', '/v2/sealed', { json: { to, device, type: 6, accessKey, body, ephemeral, alert } }),
    // With the account's token.
    me: () => call('GET', '/v2/me'),
    updateMe: (displayName) => call('PUT', '/v2/me', { json: { displayName } }),
    deleteMe: () => call('DELETE', '/v2/me'),
    keyCount: () => call('GET', '/v2/keys'),
    uploadKeys: (upload, replaceOneTime = false) =>
      call('PUT', '/v2/keys', { json: replaceOneTime ? { ...upload, replaceOneTime: true } : upload }),
    bundle: (account, device) => call('GET', `/v2/keys/${enc(account)}/${dec(device)}`),
    devicesOf: (account) => call('GET', `/v2/users/${enc(account)}/devices`),
    certificate: () => call('GET', '/v2/certificate'),
    setAccess: (verifier) => call('PUT', '/v2/access', { json: { verifier } }),
    myDevices: () => call('GET', '/v2/devices'),
    unlinkDevice: (device) => call('DELETE', `/v2/devices/${dec(device)}`),
    newLinkCode: () => call('POST', '/v2/devices/link-code', { json: {} }),
    provision: (address, body) => call('POST', `/v2/provision/${enc(address)}`, { json: { body } }),
    userByHandle: (handle) => call('GET', `/v2/users/by-handle/${enc(handle)}`),
    user: (account) => call('GET', `/v2/users/${enc(account)}`),
    users: () => call('GET', '/v2/users'),
    createInvite: ({ uses = 1, expiresInHours = 24 } = {}) => call('POST', '/v2/invites', { json: { uses, expiresInHours } }),
    invites: () => call('GET', '/v2/invites'),
    revokeInvite: (code) => call('DELETE', `/v2/invites/${enc(code)}`),
    uploadSmall: (bytes, { expires, signal } = {}) =>
      call('POST', expires ? `/v2/attachments?expires=${seconds(expires)}` : '/v2/attachments', { raw: bytes, signal }),
    deleteAttachment: (id) => call('DELETE', `/v2/attachments/${enc(id)}`),
    startUpload: (size, expires) =>
      call('POST', '/v2/uploads', { json: expires ? { size, expires: seconds(expires) } : { size } }),
    uploadStatus: (id) => call('GET', `/v2/uploads/${enc(id)}`),
    uploadPiece: (id, offset, bytes, signal) =>
      call('PUT', `/v2/uploads/${enc(id)}?offset=${dec(offset)}`, { raw: bytes, signal }),
    cancelUpload: (id) => call('DELETE', `/v2/uploads/${enc(id)}`),
    finishUpload: (id) => call('POST', `/v2/uploads/${enc(id)}/finish`, { json: {} }),
    admin: (method, subpath, json) => call(method, `/v2/admin/${subpath}`, { json }),
    download: (id, limit, onProgress, signal) => download({ origin, token, id, limit, onProgress, signal, fetchImpl }),
  };
}
