// Profile pictures: making the own picture, taking pictures from people and own devices, and
// deciding when a picture is offered.
import { isJpegDataUrl, isPictureData, PICTURE_MAX_CHARS } from '../../proto/picture.js';
import { getContact, upsertContact } from '../../state/chats.js';
import { pictureFingerprint } from '../../state/fingerprint.js';

export const PICTURE_SIDE = 256;
export const PICTURE_QUALITIES = Object.freeze([0.85, 0.72, 0.6, 0.45]);
export const OWN_COPY_EVERY_MS = 86400000;

// The centred square of a w x h image, as a source rectangle for drawing into 256 x 256.
export function centredSquare(width, height) {
  const side = Math.min(width, height);
  return { sx: Math.floor((width - side) / 2), sy: Math.floor((height - side) / 2), side };
}

// Encodes at each quality in turn (`encode(quality)` gives a data URL) and returns the first
// result that passes the picture check, or null when none does (the picture is refused).
export async function choosePicture(encode) {
  for (const quality of PICTURE_QUALITIES) {
    const url = await encode(quality);
    if (isJpegDataUrl(url, PICTURE_MAX_CHARS)) return url;
  }
  return null;
}

// The settings holding `avatar` as the own picture; the empty text removes the field.
function withOwnAvatar(settings, avatar, at) {
  const next = { ...settings, myAvatarAt: at };
  if (avatar === '') delete next.myAvatar;
  else next.myAvatar = avatar;
  return next;
}

// Settings after the user chooses (or removes, with '') the own picture.
export function setOwnPicture(settings, avatar, now) {
  return { ...withOwnAvatar(settings, avatar, now), avatarSyncedAt: now };
}

// The time of the current own picture: its time, 0 when it has none, -1 when there is no picture.
export function ownPictureTime(settings) {
  if (typeof settings.myAvatarAt === 'number') return settings.myAvatarAt;
  return typeof settings.myAvatar === 'string' && settings.myAvatar !== '' ? 0 : -1;
}

// A `profile` from an own device: taken only when newer than the current picture; without `at`
// it counts as new. Returns the same settings when refused.
export function applyOwnProfile(settings, payload, now) {
  if (!isPictureData(payload.avatar)) return settings;
  const hasAt = typeof payload.at === 'number' && Number.isFinite(payload.at);
  if (hasAt && !(payload.at > ownPictureTime(settings))) return settings;
  return withOwnAvatar(settings, payload.avatar, hasAt ? payload.at : now);
}

// A `profile` from a person sets their picture; the empty text removes it.
export function applyPersonProfile(state, from, payload) {
  const contact = getContact(state, from);
  if (!contact || contact.kind !== 'dm' || !isPictureData(payload.avatar)) return state;
  if (payload.avatar === '') {
    if (contact.avatar === undefined) return state;
    const contacts = state.contacts.map((c) => {
      if (c.id !== from) return c;
      const next = { ...c };
      delete next.avatar;
      return next;
    });
    return { ...state, contacts };
  }
  return upsertContact(state, { id: from, avatar: payload.avatar });
}

// The fingerprint of the current own picture ("none" when there is none).
export function ownPictureFingerprint(settings) {
  return typeof settings.myAvatar === 'string' && settings.myAvatar !== '' ? pictureFingerprint(settings.myAvatar) : 'none';
}

// The offer a person is due: a `profile` payload without `at`, or null when they have it.
export function pictureOffer(settings, contact, blocked) {
  if (!contact || contact.kind !== 'dm' || blocked) return null;
  const print = ownPictureFingerprint(settings);
  if (contact.avatarSent === print) return null;
  return { print, payload: { v: 1, t: 'profile', avatar: print === 'none' ? '' : settings.myAvatar } };
}

// The own-device copy queued on connect when a picture was ever set and the last copy is a day old.
export function ownCopyDue(settings, now) {
  if (settings.myAvatar === undefined && settings.myAvatarAt === undefined) return null;
  const last = typeof settings.avatarSyncedAt === 'number' ? settings.avatarSyncedAt : -Infinity;
  if (now - last < OWN_COPY_EVERY_MS) return null;
  const at = typeof settings.myAvatarAt === 'number' ? settings.myAvatarAt : 0;
  return { v: 1, t: 'profile', avatar: typeof settings.myAvatar === 'string' ? settings.myAvatar : '', at };
}

export const ownProfilePayload = (settings) => ({
  v: 1,
  t: 'profile',
  avatar: typeof settings.myAvatar === 'string' ? settings.myAvatar : '',
  at: typeof settings.myAvatarAt === 'number' ? settings.myAvatarAt : 0,
});
