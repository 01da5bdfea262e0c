// The conversation: header, safety-number bar, the message list (drawn in windows from the end),
// the new-messages bar and the compose bar.
import { Component } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { getChat, getContact } from '../../state/chats.js';
import { durationText, isIncoming } from '../../client/messages.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { clockTime, daysAgo, daySeparator, initials } from '../format.js';
import { findLinks, shownLinkText } from '../links.js';
import { openMessageLink } from '../open-link.js';
import { chatName } from '../chat-list.js';

export const WINDOW = 60;
export const MORE = 240;
export const FOLLOW_START_PX = 2;
export const FOLLOW_STOP_PX = 80;

// Ctrl with the mouse wheel zooms the message text by 1.1 per step, between 0.8 and 2.
export function zoomed(scale, deltaY) {
  const current = Number.isFinite(scale) ? scale : 1;
  const next = deltaY < 0 ? current * 1.1 : current / 1.1;
  return Math.round(Math.min(2, Math.max(0.8, next)) * 100) / 100;
}

function Body({ m }) {
  if (m.deleted) return <p class="body deleted">{t('message deleted')}</p>;
  if (m.meme) {
    return (
      <div class="meme" style={{ background: m.meme.bg }}>
        <span>{m.meme.top}</span>
        <span class="meme-e">{m.meme.e}</span>
        <span>{m.meme.bottom}</span>
      </div>
    );
  }
  const text = m.text || '';
  const links = findLinks(text);
  if (!links.length) return <p class="body">{text}</p>;
  const parts = [];
  let at = 0;
  links.forEach((l, i) => {
    if (l.index > at) parts.push(text.slice(at, l.index));
    parts.push(
      <a
        key={i}
        href={l.url}
        class="link"
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          openMessageLink(l.url);
        }}
      >
        {shownLinkText(l.raw)}
      </a>,
    );
    at = l.index + l.raw.length;
  });
  if (at < text.length) parts.push(text.slice(at));
  return <p class="body">{parts}</p>;
}

function statusWord(m, connected) {
  if (m.status === 'failed') return t('failed · tap to retry');
  if (m.status === 'sending' && !connected) return t('waiting for network');
  return t(m.status || 'sending');
}

// One message row; redrawn only when its message or its neighbours' run changes.
class Row extends Component {
  shouldComponentUpdate(next) {
    const p = this.props;
    return (
      p.m !== next.m || p.first !== next.first || p.name !== next.name || p.connected !== next.connected || p.clock24 !== next.clock24 || p.zone !== next.zone || p.quote !== next.quote
    );
  }

  render({ m, first, name, avatar, connected, clock24, zone, quote, onRetry }) {
    const own = m.from === 'me';
    const retry = own && m.status === 'failed' ? () => onRetry(m.id) : undefined;
    let status = clockTime(m.ts, { clock24, timeZone: zone });
    if (m.editedAt && !m.deleted) status += ` · ${t('edited')}`;
    if (own) status += ` · ${statusWord(m, connected)}`;
    const reacts = m.reacts ? Object.entries(m.reacts) : [];
    return (
      <li class={`msg ${own ? 'own' : 'other'} ${first ? 'first' : ''}`} data-msg={m.id} data-status={own ? m.status : undefined}>
        {!own ? (
          <span class="msg-pic" aria-hidden="true">
            {first ? avatar ? <img class="avatar small" src={avatar} alt="" /> : <span class="avatar small">{initials(name)}</span> : null}
          </span>
        ) : null}
        <div
          class={`bubble ${retry ? 'retry' : ''}`}
          tabIndex={0}
          onClick={retry}
          onKeyDown={(e) => {
            if (retry && (e.key === 'Enter' || e.key === ' ')) {
              e.preventDefault();
              retry();
            }
          }}
        >
          {!own && first ? <span class="msg-name">{name}</span> : null}
          {quote ? <p class="quote">{quote}</p> : null}
          <Body m={m} />
          {reacts.length ? (
            <span class="reacts">
              {reacts.map(([emoji, ids]) => (
                <span key={emoji} class={`chip ${ids.includes('me') ? 'on' : ''}`}>{`${emoji} ${ids.length}`}</span>
              ))}
            </span>
          ) : null}
          <span class="status-line">{status}</span>
        </div>
      </li>
    );
  }
}

function Separator({ text }) {
  return <li class="sep">{text}</li>;
}

// The rows with day separators and system lines, for messages[from..].
function rowsFor(state, chatId, msgs, from, now, connected, onRetry) {
  const out = [];
  const clock = { clock24: state.settings.clock24, timeZone: state.settings.timeZone };
  const opts = clock;
  let prevDay = null;
  let prevFrom = null;
  const names = new Map();
  let idSet = null;
  const ids = {
    has: (id) => {
      if (!idSet) idSet = new Set(msgs.map((x) => x.id));
      return idSet.has(id);
    },
  };
  const contactOf = (id) => {
    if (!names.has(id)) names.set(id, getContact(state, id));
    return names.get(id);
  };
  for (let i = from; i < msgs.length; i++) {
    const m = msgs[i];
    const day = daysAgo(m.ts, now, opts.timeZone);
    if (day !== prevDay) {
      out.push(<Separator key={`d${m.id}`} text={daySeparator(m.ts, now, opts, t)} />);
      prevDay = day;
      prevFrom = null;
    }
    if (m.system) {
      out.push(<Separator key={m.id} text={`--- ${m.text} ---`} />);
      prevFrom = null;
      continue;
    }
    const contact = m.from === 'me' ? null : contactOf(m.from);
    let quote;
    if (m.reply) {
      const own = state.account && m.reply.from === state.account.accountId;
      const author = own ? t('you') : contactOf(m.reply.from)?.name || t('someone');
      const present = ids.has(m.reply.id);
      quote = `↳ ${author}: ${present ? m.reply.text || '…' : t('an earlier message')}`;
    }
    out.push(
      <Row
        key={m.id}
        m={m}
        first={m.from !== prevFrom}
        name={contact ? contact.name : m.from === 'me' ? '' : t('someone')}
        avatar={contact ? contact.avatar : undefined}
        connected={connected}
        quote={quote}
        clock24={clock.clock24}
        zone={clock.timeZone}
        onRetry={onRetry}
      />,
    );
    prevFrom = m.from;
  }
  return out;
}

function Compose({ chatId, store, client, state }) {
  const ref = useRef(null);
  const draft = useRef(state.ui.drafts[chatId] || '');
  const [text, setText] = useState(draft.current);
  useEffect(() => {
    draft.current = store.getState().ui.drafts[chatId] || '';
    setText(draft.current);
    return () => {
      const drafts = { ...store.getState().ui.drafts };
      if (draft.current) drafts[chatId] = draft.current;
      else delete drafts[chatId];
      store.setUi({ drafts });
    };
  }, [chatId]);
  const replyTo = state.ui.replyTo;
  const chat = getChat(state, chatId);
  const reply = replyTo && chat ? chat.msgs.find((m) => m.id === replyTo) : null;
  const send = () => {
    const value = ref.current ? ref.current.value : text;
    if (!value.trim()) return;
    const options = {};
    if (reply) options.reply = { id: reply.id, from: reply.from === 'me' ? state.account.accountId : reply.from, text: (reply.text || '').replace(/\s+/g, ' ').slice(0, 200) };
    if (client.sendText(chatId, value, options)) {
      draft.current = '';
      setText('');
      if (ref.current) ref.current.value = '';
      if (reply) store.setUi({ replyTo: '' });
    }
  };
  return (
    <div class="compose">
      {reply ? (
        <div class="reply-bar">
          {`${t('↳ replying to {who}:', { who: reply.from === 'me' ? t('you') : getContact(state, reply.from)?.name || t('someone') })} ${reply.text}`}
          <button type="button" class="link" onClick={() => store.setUi({ replyTo: '' })}>
            X
          </button>
        </div>
      ) : null}
      <div class="compose-row">
        <textarea
          ref={ref}
          rows={1}
          aria-label={t('Message')}
          placeholder={t('> type a message_')}
          value={text}
          onInput={(e) => {
            draft.current = e.currentTarget.value;
            setText(e.currentTarget.value);
            if (draft.current) client.typing(chatId);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              send();
            } else if (e.key === 'Escape' && replyTo) {
              store.setUi({ replyTo: '' });
            }
          }}
        />
        <button type="button" class="btn send" data-action="send" disabled={!text.trim()} onClick={send}>
          {t('SEND')}
        </button>
      </div>
    </div>
  );
}

// Redraws once `until` has passed (typing indicators end by themselves).
export function useRedrawAt(until) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const wait = until - Date.now();
    if (!(wait > 0)) return undefined;
    const timer = setTimeout(() => setTick((n) => n + 1), wait + 10);
    return () => clearTimeout(timer);
  }, [until]);
}

export function Thread({ state, client, store, back, open }) {
  const chatId = state.ui.active;
  const contact = getContact(state, chatId);
  const chat = getChat(state, chatId) || { id: chatId, msgs: [], unread: 0 };
  const msgs = chat.msgs;
  useRedrawAt(chat.typingUntil || 0);
  const listRef = useRef(null);
  const follow = useRef(true);
  const lastY = useRef(0);
  const [start, setStart] = useState(() => Math.max(0, msgs.length - WINDOW));
  const [fresh, setFresh] = useState(0);
  const seen = useRef({ chatId, count: msgs.length, lastId: msgs.length ? msgs[msgs.length - 1].id : '' });
  const keepFrom = useRef(null);

  // A new chat starts at its end.
  const place = useRef('bottom');
  useLayoutEffect(() => {
    setStart(Math.max(0, chat.msgs.length - WINDOW));
    setFresh(0);
    follow.current = true;
    place.current = 'bottom';
    seen.current = { chatId, count: msgs.length, lastId: msgs.length ? msgs[msgs.length - 1].id : '' };
  }, [chatId]);

  // New messages: follow them at the bottom, else count the incoming ones on the bar.
  const lastId = msgs.length ? msgs[msgs.length - 1].id : '';
  if (seen.current.chatId === chatId && lastId !== seen.current.lastId) {
    const index = msgs.findIndex((m) => m.id === seen.current.lastId);
    const added = index < 0 ? msgs.slice(-1) : msgs.slice(index + 1);
    if (added.some((m) => m.from === 'me')) follow.current = true;
    if (follow.current) place.current = 'bottom';
    else {
      const n = added.filter(isIncoming).length;
      if (n) setFresh((x) => x + n);
    }
    seen.current = { chatId, count: msgs.length, lastId };
  }

  // Scrolling happens only when something asked for it, so other redraws cost no layout.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    if (keepFrom.current !== null) {
      el.scrollTop = el.scrollHeight - keepFrom.current;
      keepFrom.current = null;
    } else if (place.current === 'bottom') {
      el.scrollTop = el.scrollHeight;
      lastY.current = el.scrollTop;
    }
    place.current = '';
  });

  useEffect(() => {
    if (typeof performance !== 'undefined') performance.mark('tl-thread-drawn');
  }, [chatId]);

  const onScroll = () => {
    const el = listRef.current;
    if (!el) return;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    const up = el.scrollTop < lastY.current;
    lastY.current = el.scrollTop;
    if (fromBottom <= FOLLOW_START_PX || (!up && fromBottom < FOLLOW_STOP_PX)) {
      follow.current = true;
      if (fresh) setFresh(0);
    } else if (up || fromBottom >= FOLLOW_STOP_PX) {
      follow.current = false;
    }
    if (el.scrollTop < 300 && start > 0) {
      keepFrom.current = el.scrollHeight - el.scrollTop;
      setStart(Math.max(0, start - MORE));
    }
  };

  const jump = () => {
    follow.current = true;
    setFresh(0);
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  const following = follow.current && start > 0 && msgs.length - start > MORE * 2;
  if (following) setStart(msgs.length - MORE);

  if (!contact) {
    return (
      <main class="screen" data-screen="thread">
        <Header title={t('Chat gone')} onBack={back} backLabel="Back to chats" />
        <p class="line dim">{t('> this chat is no longer here')}</p>
      </main>
    );
  }

  const name = t(chatName(contact));
  let subtitle = '';
  let warnSub = false;
  if (contact.kind === 'group') subtitle = t('group · tap for info');
  else if (contact.kind === 'self') subtitle = t('only you · on all your devices');
  else if (chat.verified) subtitle = t('verified');
  else {
    subtitle = t('[not verified] tap to verify');
    warnSub = true;
  }
  const typing = chat.typingUntil > Date.now();
  const now = Date.now();
  const connected = state.ui.connection === 'connected';
  const from = Math.min(start, Math.max(0, msgs.length - WINDOW));
  const banner = `${chat.timer > 0 ? `${t('messages vanish after {time}', { time: t(durationText(chat.timer)) })} · ` : ''}${t('end-to-end encrypted')}`;
  return (
    <main class="screen thread" data-screen="thread" data-chat={chatId}>
      <Header title={name} onBack={back} backLabel="Back to chats">
        <button type="button" class={`sub ${warnSub ? 'alert' : ''}`} onClick={() => open(warnSub ? 'verify' : 'profile')}>
          {typing ? t('typing') : subtitle}
        </button>
      </Header>
      <p class="banner dim">{banner}</p>
      {chat.identityChanged ? (
        <button type="button" class="redbar" onClick={() => open('verify')}>
          {t('! safety number changed. tap to verify before sharing anything sensitive')}
        </button>
      ) : null}
      <ol
        class="messages"
        ref={listRef}
        onScroll={onScroll}
        onWheel={(e) => {
          if (!e.ctrlKey) return;
          e.preventDefault();
          store.setSettings({ chatTextScale: zoomed(state.settings.chatTextScale, e.deltaY) });
        }}
        style={{ '--text-scale': state.settings.chatTextScale || 1 }}
        data-list="messages"
        aria-label={t('Messages')}
      >
        {rowsFor(state, chatId, msgs, from, now, connected, (id) => client.retry(chatId, id))}
        {typing ? <li class="typing">{'■■■ '}{t('typing')}</li> : null}
      </ol>
      {fresh > 0 ? (
        <button type="button" class="newbar" data-action="newest" onClick={jump}>
          {fresh === 1 ? t('1 NEW MESSAGE') : t('{n} NEW MESSAGES', { n: fresh > 99 ? '99+' : fresh })}
        </button>
      ) : null}
      <Compose chatId={chatId} store={store} client={client} state={state} />
    </main>
  );
}
