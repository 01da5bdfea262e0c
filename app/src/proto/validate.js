// Validation of received payloads. Every payload is checked against its kind's limits and then
// rebuilt from the checked fields only; anything that fails makes the whole payload invalid.
import { cleanText, collapseAndClean } from './clean.js';
import { isJpegDataUrl, isPictureData, PREVIEW_IMAGE_MAX_CHARS } from './picture.js';
import { findLinks, normalizeLink } from '../ui/links.js';

export const LIMITS = Object.freeze({
  id: 64,
  text: 20000,
  name: 64,
  expireMax: 2419200,
  groupMembers: 50,
  mentions: 50,
  receiptIds: 500,
  attName: 200,
  attMaxSize: 5368709120,
  attMime: 100,
  chunkMin: 65536,
  chunkMax: 16777216,
  replyText: 200,
  previewTitle: 200,
  previewDesc: 300,
  memeEmoji: 16,
  memeLine: 80,
  pgpKey: 16000,
  pgpSignature: 4000,
  syncChat: 80,
});

export const CALL_OPS = ['offer', 'answer', 'reject', 'busy', 'cancel', 'hangup', 'shareOn', 'shareOff'];
const FLAG_NAMES = ['blocked', 'muted', 'silent', 'pinned', 'archived'];

class Invalid extends Error {}
function fail() {
  throw new Invalid();
}

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const get = (o, k) => (has(o, k) ? o[k] : undefined);

export function isPlainObject(v) {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}
export const isText = (v, max) => typeof v === 'string' && v.length <= max;
export const isAccountId = (v) => typeof v === 'string' && /^[0-9a-fA-F-]{8,64}$/.test(v);
export const isUuid = (v) =>
  typeof v === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(v);
export const isProfileKey = (v) => typeof v === 'string' && /^[A-Za-z0-9+/]{43}=$/.test(v);
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isIntIn = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
const isBool = (v) => typeof v === 'boolean';

function text(o, k, max) {
  const v = get(o, k);
  if (!isText(v, max)) fail();
  return v;
}
function optional(o, k) {
  return has(o, k) && o[k] !== undefined;
}

// Group descriptors: the full check validates every field, the light one only the id.
export function checkGroup(value, full) {
  if (!isPlainObject(value)) fail();
  const id = text(value, 'id', LIMITS.id);
  if (!full) return { id };
  const out = { id };
  if (optional(value, 'name')) out.name = text(value, 'name', LIMITS.name);
  const members = get(value, 'members');
  if (!Array.isArray(members) || members.length > LIMITS.groupMembers || !members.every(isAccountId)) fail();
  out.members = members.slice();
  if (optional(value, 'owner')) {
    const owner = value.owner;
    if (!members.includes(owner)) fail();
    out.owner = owner;
  }
  if (optional(value, 'pending')) {
    const pending = value.pending;
    if (!Array.isArray(pending) || pending.length > LIMITS.groupMembers) fail();
    if (!pending.every((p) => typeof p === 'string' && members.includes(p))) fail();
    out.pending = pending.slice();
  }
  return out;
}

function optionalGroup(o, full) {
  return optional(o, 'group') ? checkGroup(o.group, full) : undefined;
}

export function checkAttachment(value) {
  if (!isPlainObject(value)) fail();
  const id = get(value, 'id');
  if (!isUuid(id)) fail();
  const key = text(value, 'key', 64);
  const iv = text(value, 'iv', 32);
  const name = cleanText(text(value, 'name', LIMITS.attName), LIMITS.attName) || 'file';
  const size = get(value, 'size');
  if (!isIntIn(size, 0, LIMITS.attMaxSize)) fail();
  const mime = text(value, 'mime', LIMITS.attMime);
  const kind = get(value, 'kind');
  if (kind !== 'photo' && kind !== 'file') fail();
  const out = { id, key, iv, name, size, mime, kind };
  if (optional(value, 'chunk')) {
    if (!isIntIn(value.chunk, LIMITS.chunkMin, LIMITS.chunkMax)) fail();
    out.chunk = value.chunk;
  }
  return out;
}

function checkReply(value) {
  if (!isPlainObject(value)) fail();
  const id = text(value, 'id', LIMITS.id);
  const from = get(value, 'from');
  if (!isAccountId(from)) fail();
  const quoted = text(value, 'text', LIMITS.replyText);
  return { id, from, text: collapseAndClean(quoted, LIMITS.replyText) };
}

function checkMeme(value) {
  if (!isPlainObject(value)) fail();
  const e = text(value, 'e', LIMITS.memeEmoji);
  const bg = get(value, 'bg');
  if (typeof bg !== 'string' || !/^#[0-9a-fA-F]{3,8}$/.test(bg)) fail();
  return { e, bg, top: text(value, 'top', LIMITS.memeLine), bottom: text(value, 'bottom', LIMITS.memeLine) };
}

// A preview is checked strictly; a url that is not among the message's links or an image that
// is not a valid small JPEG only removes the preview or its image. Returns null to drop it.
function checkPreview(value, messageText) {
  if (!isPlainObject(value)) fail();
  const url = get(value, 'url');
  if (typeof url !== 'string') fail();
  const title = get(value, 'title');
  if (!isText(title, LIMITS.previewTitle) || title.trim() === '') fail();
  let desc;
  if (optional(value, 'desc')) desc = text(value, 'desc', LIMITS.previewDesc);
  let image;
  if (optional(value, 'image')) {
    image = get(value, 'image');
    if (typeof image !== 'string' || image.length > PREVIEW_IMAGE_MAX_CHARS) fail();
  }
  const normal = normalizeLink(url);
  if (!normal || !findLinks(messageText).some((l) => l.url === normal)) return null;
  const out = { url: normal, title: cleanText(title, LIMITS.previewTitle) };
  if (!out.title) return null;
  const cleanDesc = desc === undefined ? '' : cleanText(desc, LIMITS.previewDesc);
  if (cleanDesc) out.desc = cleanDesc;
  if (image !== undefined && isJpegDataUrl(image, PREVIEW_IMAGE_MAX_CHARS)) out.image = image;
  return out;
}

function checkMentions(value) {
  if (!Array.isArray(value)) fail();
  const out = [];
  for (const m of value) {
    if (out.length >= LIMITS.mentions) break;
    if (isAccountId(m) && !out.includes(m)) out.push(m);
  }
  return out;
}

function checkEmoji(value) {
  return typeof value === 'string' && value.length >= 1 && value.length <= 16 && !/[A-Za-z_$]/.test(value);
}

const KINDS = {
  msg: {
    top: true,
    sync: true,
    check(p) {
      const id = text(p, 'id', LIMITS.id);
      const ts = get(p, 'ts');
      if (!isFiniteNumber(ts)) fail();
      const body = text(p, 'text', LIMITS.text);
      const out = { id, ts, text: body };
      if (optional(p, 'meme')) out.meme = checkMeme(p.meme);
      if (optional(p, 'att')) out.att = checkAttachment(p.att);
      if (optional(p, 'group')) out.group = checkGroup(p.group, true);
      if (optional(p, 'expire')) {
        if (!isIntIn(p.expire, 1, LIMITS.expireMax)) fail();
        out.expire = p.expire;
      }
      if (optional(p, 'name')) out.name = text(p, 'name', LIMITS.name);
      if (optional(p, 'reply')) out.reply = checkReply(p.reply);
      if (optional(p, 'preview')) {
        const preview = checkPreview(p.preview, body);
        if (preview) out.preview = preview;
      }
      if (optional(p, 'mentions')) {
        const mentions = checkMentions(p.mentions);
        if (out.group) out.mentions = mentions;
      }
      if (optional(p, 'pk') && isProfileKey(p.pk)) out.pk = p.pk;
      return out;
    },
  },
  pk: {
    top: true,
    sync: true,
    check(p) {
      const key = get(p, 'key');
      if (!isProfileKey(key)) fail();
      return { key };
    },
  },
  flags: {
    top: false,
    sync: true,
    check(p) {
      const out = {};
      for (const name of FLAG_NAMES) {
        if (!optional(p, name)) continue;
        if (!isBool(p[name])) fail();
        out[name] = p[name];
      }
      if (Object.keys(out).length === 0) fail();
      return out;
    },
  },
  react: {
    top: true,
    sync: true,
    check(p) {
      const target = text(p, 'target', LIMITS.id);
      const emoji = get(p, 'emoji');
      if (!checkEmoji(emoji)) fail();
      const on = get(p, 'on');
      if (!isBool(on)) fail();
      const out = { target, emoji, on };
      const group = optionalGroup(p, false);
      if (group) out.group = group;
      return out;
    },
  },
  receipt: {
    top: true,
    sync: true,
    check(p) {
      const ids = get(p, 'ids');
      if (!Array.isArray(ids) || ids.length > LIMITS.receiptIds || !ids.every((i) => isText(i, LIMITS.id))) fail();
      const status = get(p, 'status');
      if (status !== 'delivered' && status !== 'read') fail();
      return { ids: ids.slice(), status };
    },
  },
  typing: {
    top: true,
    sync: false,
    check(p) {
      const group = optionalGroup(p, false);
      return group ? { group } : {};
    },
  },
  timer: {
    top: true,
    sync: true,
    check(p) {
      const seconds = get(p, 'seconds');
      if (!isIntIn(seconds, 0, LIMITS.expireMax)) fail();
      const group = optionalGroup(p, false);
      return group ? { seconds, group } : { seconds };
    },
  },
  group: {
    top: true,
    sync: true,
    check(p) {
      return { group: checkGroup(get(p, 'group'), true) };
    },
  },
  delete: {
    top: true,
    sync: true,
    check(p) {
      const target = text(p, 'target', LIMITS.id);
      const group = optionalGroup(p, false);
      return group ? { target, group } : { target };
    },
  },
  edit: {
    top: true,
    sync: true,
    check(p) {
      const target = text(p, 'target', LIMITS.id);
      const body = text(p, 'text', LIMITS.text);
      if (body.trim() === '') fail();
      const at = get(p, 'at');
      if (!isFiniteNumber(at)) fail();
      const out = { target, text: body, at };
      const group = optionalGroup(p, false);
      if (group) out.group = group;
      return out;
    },
  },
  leave: { top: true, sync: true, check: (p) => ({ group: checkGroup(get(p, 'group'), false) }) },
  groupEnd: { top: true, sync: false, check: (p) => ({ group: checkGroup(get(p, 'group'), false) }) },
  groupJoin: { top: true, sync: false, check: (p) => ({ group: checkGroup(get(p, 'group'), false) }) },
  hide: { top: false, sync: true, check: (p) => ({ target: text(p, 'target', LIMITS.id) }) },
  pgp: {
    top: true,
    sync: false,
    check: (p) => ({
      publicKey: text(p, 'publicKey', LIMITS.pgpKey),
      signature: text(p, 'signature', LIMITS.pgpSignature),
    }),
  },
  profile: {
    top: true,
    sync: true,
    check(p) {
      const avatar = get(p, 'avatar');
      if (!isPictureData(avatar)) fail();
      if (!optional(p, 'at')) return { avatar };
      if (!isFiniteNumber(p.at) || p.at < 0) fail();
      return { avatar, at: p.at };
    },
  },
  groupAvatar: {
    top: true,
    sync: true,
    check(p) {
      const group = checkGroup(get(p, 'group'), false);
      const avatar = get(p, 'avatar');
      if (!isPictureData(avatar)) fail();
      const out = { group, avatar };
      if (optional(p, 'owner')) {
        if (!isAccountId(p.owner)) fail();
        out.owner = p.owner;
      }
      return out;
    },
  },
  call: {
    top: true,
    sync: true,
    check(p) {
      const op = get(p, 'op');
      if (!CALL_OPS.includes(op)) fail();
      const call = get(p, 'call');
      if (typeof call !== 'string' || !/^[0-9a-f]{32}$/.test(call)) fail();
      const at = get(p, 'at');
      if (!isFiniteNumber(at)) fail();
      const out = { op, call, at };
      if (op === 'offer') {
        if (!isProfileKey(get(p, 'key'))) fail();
        out.key = p.key;
      } else if (optional(p, 'key')) {
        fail();
      }
      return out;
    },
  },
  sync: {
    top: true,
    sync: false,
    check(p) {
      const chat = text(p, 'chat', LIMITS.syncChat);
      const inner = rebuild(get(p, 'inner'), 'sync');
      return { chat, inner };
    },
  },
};

export const PAYLOAD_KINDS = Object.freeze(Object.keys(KINDS));

function rebuild(value, where) {
  if (!isPlainObject(value) || get(value, 'v') !== 1) fail();
  const t = get(value, 't');
  if (typeof t !== 'string' || !has(KINDS, t)) fail();
  const kind = KINDS[t];
  if (!kind[where]) fail();
  return { v: 1, t, ...kind.check(value) };
}

// The rebuilt payload, or null when it must be dropped.
export function validatePayload(value) {
  try {
    return rebuild(value, 'top');
  } catch (e) {
    if (e instanceof Invalid) return null;
    throw e;
  }
}
