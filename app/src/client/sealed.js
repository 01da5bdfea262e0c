// Sealed sending's on-connect work: does the server seal, the own profile key, the access
// verifier published to the server, and the profile key shared with own devices and contacts.
import { isKnownPerson } from '../state/chats.js';
import { LOCAL_KEYS, readLocal, writeLocal } from '../state/local.js';
import { isProfileKey } from '../proto/validate.js';
import { dayNumber, newProfileKey, verifierForProfileKey } from './access.js';
import { errorCode, errorText } from './errors.js';

// rt: { store, session(), sealed, sender, now(), log() }
export function createSealedUpkeep(rt) {
  const { store, sender } = rt;

  async function tellContacts(verifier, key) {
    if (readLocal(LOCAL_KEYS.profileKeyTell) !== verifier) return;
    let told;
    try {
      const parsed = JSON.parse(readLocal(LOCAL_KEYS.profileKeyTold) || 'null');
      told = parsed && parsed.v === verifier && Array.isArray(parsed.ids) ? parsed.ids : [];
    } catch {
      told = [];
    }
    const state = store.getState();
    const people = state.contacts.filter((c) => isKnownPerson(state, c) || (c.kind === 'dm' && state.chats[c.id]?.blocked && c.known));
    for (const person of people) {
      if (told.includes(person.id)) continue;
      const blocked = !!state.chats[person.id]?.blocked;
      try {
        await sender.sendToAccount(person.id, { v: 1, t: 'pk', key: blocked ? newProfileKey() : key });
        told.push(person.id);
      } catch (e) {
        if (errorCode(e) === 'no_recipient' || errorCode(e) === 'not_found') told.push(person.id);
      }
      writeLocal(LOCAL_KEYS.profileKeyTold, JSON.stringify({ v: verifier, ids: told }));
    }
    if (people.every((p) => told.includes(p.id))) {
      writeLocal(LOCAL_KEYS.profileKeyTell, '');
      writeLocal(LOCAL_KEYS.profileKeyTold, '');
    }
  }

  async function publish(session) {
    let key = store.getState().settings.profileKey;
    if (!isProfileKey(key)) {
      key = newProfileKey();
      store.setSettings({ profileKey: key });
      await store.saveNow();
    }
    const verifier = await verifierForProfileKey(key);
    const day = dayNumber(rt.now());
    const told = `${day}:${verifier}`;
    if (readLocal(LOCAL_KEYS.accessTold) !== told) {
      await session.api.setAccess(verifier);
      writeLocal(LOCAL_KEYS.accessTold, told);
    }
    const own = store.getState().account;
    const others = (await session.devices.lookup(own.accountId)).devices.filter((d) => d !== own.deviceId);
    const shared = `${day}:${others.join(',')}:${verifier}`;
    if (others.length && readLocal(LOCAL_KEYS.profileKeyShared) !== shared) {
      sender.syncToOwnDevices(own.accountId, { v: 1, t: 'pk', key });
      writeLocal(LOCAL_KEYS.profileKeyShared, shared);
    }
    await tellContacts(verifier, key);
  }

  // On connect: the server's sealed-sender support, the primary device's profile key steps,
  // then the sender certificate.
  async function onConnect(session) {
    try {
      const info = await session.api.serverInfo();
      rt.sealed.serverSeals = !!info && info.sealedSender === true;
    } catch (e) {
      rt.log(`sealed: server info failed: ${errorText(e)}`);
    }
    if (!rt.sealed.serverSeals) return;
    const own = store.getState().account;
    if (own && own.deviceId === 1) {
      try {
        await publish(session);
      } catch (e) {
        rt.log(`sealed: profile key upkeep failed: ${errorText(e)}`);
      }
    }
    try {
      await session.certificates.get();
    } catch (e) {
      rt.log(`sealed: sender certificate failed: ${errorText(e)}`);
    }
  }

  // A chat became blocked: the primary device makes a new key and tells it to everyone else.
  async function rotate() {
    const own = store.getState().account;
    if (!own || own.deviceId !== 1) return;
    const key = newProfileKey();
    store.setSettings({ profileKey: key });
    await store.saveNow();
    writeLocal(LOCAL_KEYS.profileKeyTell, await verifierForProfileKey(key));
    const session = rt.session();
    if (session && session.connection.isOpen() && rt.sealed.serverSeals) {
      try {
        await publish(session);
      } catch (e) {
        rt.log(`sealed: profile key upkeep failed: ${errorText(e)}`);
      }
    }
  }

  return { onConnect, rotate };
}
