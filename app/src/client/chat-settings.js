// Per-chat settings and contact actions: flags, timers, identity changes and profile pictures.
// rt: the client's runtime (see index.js). Returns the actions the screens call.
import { isPictureData } from '../proto/picture.js';
import { getChat, getContact, isKnownPerson, upsertContact } from '../state/chats.js';
import { errorText } from './errors.js';
import { FLAG_TEXTS, setFlag as flagRule } from './rules/flags.js';
import { changeTimer, createExpirySweeper } from './rules/expiry.js';
import { IDENTITY_TEXTS, settleIdentity } from './rules/identity.js';
import { ownCopyDue, ownProfilePayload, pictureOffer, setOwnPicture as ownPictureRule } from './rules/profile.js';
import { isGroupChat } from './rules/common.js';

export const SETTINGS_TEXTS = Object.freeze({
  changedMeanwhile: 'the safety number changed while this screen was open: compare the new one',
  noSession: 'send or receive one message first, then the safety number appears here',
  badPicture: "that picture can't be used",
  accepted: IDENTITY_TEXTS.accepted,
});

const isIdentityChangedError = (e) => /identity_changed|IdentityChangedException/.test(errorText(e));
const isNoIdentityError = (e) => /no identity for /.test(errorText(e));

export function createChatSettings(rt) {
  const { store } = rt;
  const offering = new Set(); // people with a picture offer in flight
  let sweeper = null;
  let onVisible = null;

  const state = () => store.getState();
  const ownId = () => (state().account ? state().account.accountId : '');
  const nameOf = (chatId) => {
    const c = getContact(state(), chatId);
    return c && c.name ? c.name : 'someone';
  };
  const log = (what, e) => rt.log(`settings: ${what}: ${errorText(e)}`);

  // Everyone a chat's payloads go to, the user's own account left out (Note to Self has nobody).
  function recipients(chatId) {
    const own = ownId();
    if (isGroupChat(chatId)) {
      const g = getContact(state(), chatId);
      return g && Array.isArray(g.members) ? g.members.filter((id) => id !== own) : [];
    }
    return chatId === own ? [] : [chatId];
  }

  // Sets one chat flag, copies it to own devices and says what happened. False when refused.
  function setFlag(chatId, name, on) {
    let result = null;
    store.updateState((s) => {
      result = flagRule(s, chatId, name, on);
      return result.refused ? s : result.state;
    });
    if (result.refused) {
      store.showToast(result.refused, result.values);
      return false;
    }
    if (!result.payload) return true;
    rt.sender.syncToOwnDevices(chatId, result.payload);
    const values = { name: nameOf(chatId) };
    if (name === 'blocked' && on) store.showToast(FLAG_TEXTS.blocked, values);
    if (name === 'archived') store.showToast(on ? FLAG_TEXTS.archived : FLAG_TEXTS.unarchived, values);
    if (result.becameBlocked && rt.onBlocked) rt.onBlocked(chatId);
    return true;
  }

  // Only a person can be blocked: not Note to Self, not a group.
  const blockable = (chatId) => !isGroupChat(chatId) && chatId !== ownId() && !!getContact(state(), chatId);
  const block = (chatId) => blockable(chatId) && setFlag(chatId, 'blocked', true);
  const unblock = (chatId) => setFlag(chatId, 'blocked', false);

  // The user changes the chat's disappearing timer: system line, `timer` to everyone in the chat
  // and to own devices. An unchanged timer does nothing.
  function setTimer(chatId, seconds) {
    const current = getChat(state(), chatId);
    if (current && current.timer === seconds) return true;
    const result = changeTimer(state(), chatId, seconds, rt.now());
    if (result.refused) {
      store.showToast(result.refused);
      return false;
    }
    store.updateState(() => result.state);
    for (const r of recipients(chatId)) {
      if (getChat(state(), r)?.blocked) continue;
      rt.sender.sendToAccount(r, result.payload).catch((e) => log('timer', e));
    }
    rt.sender.syncToOwnDevices(chatId, result.payload);
    startExpiry();
    return true;
  }

  // Disappearing messages: the sweep runs every 15 s and whenever the window becomes visible.
  function startExpiry() {
    if (sweeper) return sweeper;
    sweeper = createExpirySweeper({
      getState: () => store.getState(),
      setState: (next) => store.updateState(() => next),
      now: () => rt.now(),
      dropCopy: (id) => {
        if (typeof rt.dropAttachmentCopy === 'function') rt.dropAttachmentCopy(id);
      },
    });
    sweeper.start();
    if (typeof document !== 'undefined') {
      onVisible = () => {
        if (document.visibilityState === 'visible') sweeper.run();
      };
      document.addEventListener('visibilitychange', onVisible);
    }
    sweeper.run();
    return sweeper;
  }

  function stopExpiry() {
    if (!sweeper) return;
    sweeper.stop();
    if (onVisible) document.removeEventListener('visibilitychange', onVisible);
    sweeper = null;
    onVisible = null;
  }

  // The safety number with a person: { digits, scannable, changed }, or { missing: text } before
  // any session, or { error: text }.
  async function safetyNumber(chatId) {
    try {
      const reply = await rt.call('safetyNumber', { name: chatId });
      if (!reply || typeof reply.digits !== 'string') return { error: 'no answer' };
      return { digits: reply.digits, scannable: typeof reply.scannable === 'string' ? reply.scannable : '', changed: reply.changed === true };
    } catch (e) {
      if (isNoIdentityError(e)) return { missing: SETTINGS_TEXTS.noSession };
      return { error: errorText(e) };
    }
  }

  // Tells the engine the user took the number shown (`digits`); 'ok', 'changed' (it changed
  // meanwhile: the user must compare the new one) or 'failed'.
  async function acknowledge(chatId, digits) {
    try {
      await rt.queue(() => rt.call('acknowledgeIdentity', { name: chatId, digits: digits || null }));
      return 'ok';
    } catch (e) {
      if (isIdentityChangedError(e)) {
        store.showToast(SETTINGS_TEXTS.changedMeanwhile);
        return 'changed';
      }
      log('acknowledge', e);
      store.showToast(errorText(e));
      return 'failed';
    }
  }

  // "I compared": the shown number is acknowledged, the chat becomes verified and its
  // identity-change pause ends. Turning it off only clears `verified`.
  async function markVerified(chatId, on, digits) {
    if (!on) {
      store.updateState((s) => settleIdentity(s, chatId, { verified: false }));
      return 'ok';
    }
    const answer = await acknowledge(chatId, digits);
    if (answer === 'ok') store.updateState((s) => settleIdentity(s, chatId, { verified: true }));
    return answer;
  }

  // The new number is taken without comparing: sending resumes, the person stays unverified.
  async function acceptNewNumber(chatId, digits) {
    const answer = await acknowledge(chatId, digits);
    if (answer !== 'ok') return answer;
    store.updateState((s) => settleIdentity(s, chatId, { verified: false }));
    store.showToast(SETTINGS_TEXTS.accepted, { name: nameOf(chatId) });
    return answer;
  }

  // Offers the own picture to one person (not blocked) when they do not have this one yet; one
  // offer per person at a time. Resolves true when an offer went out.
  async function offerPicture(personId) {
    if (offering.has(personId)) return false;
    const s = state();
    const offer = pictureOffer(s.settings, getContact(s, personId), !!getChat(s, personId)?.blocked);
    if (!offer) return false;
    offering.add(personId);
    try {
      await rt.sender.sendToAccount(personId, offer.payload);
      store.updateState((now) => (getContact(now, personId) ? upsertContact(now, { id: personId, avatarSent: offer.print }) : now));
      return true;
    } catch (e) {
      log('picture offer', e);
      return false;
    } finally {
      offering.delete(personId);
    }
  }

  function offerToKnownPeople() {
    const s = state();
    const people = s.contacts.filter((c) => isKnownPerson(s, c));
    return Promise.all(people.map((c) => offerPicture(c.id)));
  }

  // Stores the own picture ('' removes it), copies it to own devices and offers it to everyone known.
  function changeOwnPicture(avatar) {
    if (!isPictureData(avatar)) {
      store.showToast(SETTINGS_TEXTS.badPicture);
      return false;
    }
    store.updateState((s) => ({ ...s, settings: ownPictureRule(s.settings, avatar, rt.now()) }));
    const own = ownId();
    if (own) rt.sender.syncToOwnDevices(own, ownProfilePayload(state().settings));
    offerToKnownPeople();
    return true;
  }

  const setOwnPicture = (dataUrl) => dataUrl !== '' && changeOwnPicture(dataUrl);
  const removeOwnPicture = () => changeOwnPicture('');

  // On connect: a fresh own-device copy of the picture once a day.
  function pictureUpkeep() {
    const s = state();
    const copy = ownCopyDue(s.settings, rt.now());
    if (!copy || !ownId()) return false;
    store.setSettings({ avatarSyncedAt: rt.now() });
    rt.sender.syncToOwnDevices(ownId(), copy);
    return true;
  }

  return {
    setFlag,
    block,
    unblock,
    setTimer,
    startExpiry,
    stopExpiry,
    safetyNumber,
    markVerified,
    acceptNewNumber,
    offerPicture,
    setOwnPicture,
    removeOwnPicture,
    pictureUpkeep,
  };
}
