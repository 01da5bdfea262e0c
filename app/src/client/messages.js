// Message-level rules shared by sending, receiving and the screens.
import { statusRank } from '../state/chats.js';

export const SENT_RANK = statusRank('sent');

// The one status rule: once a message is sent or later its status never goes back; asking for
// `sending` then marks it `pending` instead, and asking for anything else clears `pending`.
export function applyStatus(message, status, { pending = false } = {}) {
  let next;
  if (statusRank(message.status) >= SENT_RANK) {
    if (status === 'sending') {
      if (message.pending === true) return message;
      return { ...message, pending: true };
    }
    const raised = statusRank(status) > statusRank(message.status) ? status : message.status;
    next = { ...message, status: raised };
  } else {
    next = { ...message, status };
  }
  if (pending && statusRank(next.status) >= SENT_RANK) next.pending = true;
  else delete next.pending;
  if (next.status === message.status && next.pending === message.pending) return message;
  return next;
}

export const isIncoming = (m) => m.from !== 'me' && m.from !== 'system' && !m.system;

const PGP_BLOCK = /-----BEGIN PGP MESSAGE-----/;

export function hasPgpBlock(text) {
  return typeof text === 'string' && PGP_BLOCK.test(text);
}

// The preview line of a message for the chat list and alerts.
export function previewLine(m) {
  if (!m) return '';
  if (m.meme && !m.att) {
    const lines = [m.meme.top, m.meme.bottom].filter((s) => typeof s === 'string' && s.trim());
    return lines.length ? `[meme] ${lines.join(' / ')}` : '[meme]';
  }
  if (m.att) {
    const kind = m.att.kind === 'photo' ? '[photo] ' : '[file] ';
    if (typeof m.att.name === 'string' && m.att.name.startsWith('voice-message-')) return '[voice message]';
    const caption = typeof m.text === 'string' && !m.text.startsWith('[photo] ') && !m.text.startsWith('[file] ') ? m.text : '';
    return kind + (caption || m.att.name || '');
  }
  if (hasPgpBlock(m.text)) return '[OpenPGP message]';
  return m.text ? m.text : '[message]';
}

// "1 hour", "1 day", "1 week", else seconds, minutes, hours or days.
export function durationText(seconds) {
  if (seconds === 3600) return '1 hour';
  if (seconds === 86400) return '1 day';
  if (seconds === 604800) return '1 week';
  if (seconds < 60) return `${seconds} s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h`;
  return `${Math.round(seconds / 86400)} days`;
}

export function timerLine(seconds) {
  return seconds === 0 ? 'disappearing messages off' : `messages now vanish after ${durationText(seconds)}`;
}

export const CLAMP_BEFORE_MS = 2678400000;
export const CLAMP_AFTER_MS = 60000;

// A received message's time, kept within 31 days before and a minute after the server's time.
export function clampTs(ts, serverTs) {
  return Math.min(Math.max(ts, serverTs - CLAMP_BEFORE_MS), serverTs + CLAMP_AFTER_MS);
}

// The smaller positive of the message's own expiry and the chat timer, in seconds (0: none).
export function expirySeconds(expire, timer) {
  const options = [expire, timer].filter((n) => Number.isFinite(n) && n > 0);
  return options.length ? Math.min(...options) : 0;
}

export function systemMessage(text, ts) {
  return { id: crypto.randomUUID(), from: 'system', ts, text, system: true };
}
