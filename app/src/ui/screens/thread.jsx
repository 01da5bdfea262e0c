// The conversation: header with the in-chat search, safety-number bar, the message list (drawn in
// windows from the end) with reactions and reply quotes, the new-messages bar, the compose bar
// with its reply and edit bars and composing helpers, and the actions and emoji sheets.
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
import { ActionsSheet, EmojiSheet } from '../thread/sheets.jsx';
import { replaceEmoticon, searchMessages, shortNameOffer, stepMatch, takeOffer } from '../thread/helpers.js';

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
      <div class="body meme" data-meme-card="" style={{ background: m.meme.bg }}>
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

// One message row; redrawn only when its message, its neighbours' run or the search hit changes.
// `actions` is one stable object for every row (open the actions sheet, retry, react).
class Row extends Component {
  shouldComponentUpdate(next, nextState) {
    const p = this.props;
    return (
      this.state.quoteOpen !== nextState.quoteOpen ||
      p.m !== next.m ||
      p.first !== next.first ||
      p.name !== next.name ||
      p.connected !== next.connected ||
      p.clock24 !== next.clock24 ||
      p.zone !== next.zone ||
      p.quote !== next.quote ||
      p.hit !== next.hit
    );
  }

  render({ m, first, name, avatar, connected, clock24, zone, quote, hit, actions }) {
    const own = m.from === 'me';
    const failed = own && m.status === 'failed';
    let status = clockTime(m.ts, { clock24, timeZone: zone });
    if (m.editedAt && !m.deleted) status += ` · ${t('edited')}`;
    if (own) status += ` · ${statusWord(m, connected)}`;
    const reacts = m.reacts ? Object.entries(m.reacts) : [];
    const press = () => {
      if (failed) actions.retry(m.id);
      else if (!m.deleted) actions.open(m.id);
    };
    return (
      <li
        class={`msg ${own ? 'own' : 'other'} ${first ? 'first' : ''} ${m.deleted ? 'deleted' : ''} ${hit ? 'hit' : ''}`}
        data-msg={m.id}
        data-status={own ? m.status : undefined}
      >
        {!own ? (
          <span class="msg-pic" aria-hidden="true">
            {first ? avatar ? <img class="avatar small" src={avatar} alt="" /> : <span class="avatar small">{initials(name)}</span> : null}
          </span>
        ) : null}
        <div
          class={`bubble ${failed ? 'retry' : ''}`}
          tabIndex={0}
          onClick={(e) => {
            // a click that ends a text selection keeps the selection
            const sel = window.getSelection && window.getSelection();
            if (sel && !sel.isCollapsed && e.currentTarget.contains(sel.anchorNode)) return;
            press();
          }}
          onContextMenu={(e) => {
            if (m.deleted) return;
            e.preventDefault();
            actions.open(m.id);
          }}
          onKeyDown={(e) => {
            if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
              e.preventDefault();
              press();
            }
          }}
        >
          {!own && first ? <span class="msg-name">{name}</span> : null}
          {quote ? (
            <p
              class={`quote reply-quote ${this.state.quoteOpen ? 'open' : ''}`}
              data-reply-to={m.reply.id}
              onClick={(e) => {
                e.stopPropagation();
                this.setState({ quoteOpen: !this.state.quoteOpen });
              }}
            >
              {quote}
            </p>
          ) : null}
          {quote && this.state.quoteOpen ? (
            <button
              type="button"
              class="link show-quoted"
              data-action="show-quoted"
              onClick={(e) => {
                e.stopPropagation();
                actions.show(m.reply.id);
              }}
            >
              {t('show it in the chat')}
            </button>
          ) : null}
          <Body m={m} />
          {reacts.length ? (
            <span class="reacts">
              {reacts.map(([emoji, ids]) => (
                <button
                  key={emoji}
                  type="button"
                  class={`chip ${ids.includes('me') ? 'mine' : ''}`}
                  data-react={emoji}
                  onClick={(e) => {
                    e.stopPropagation();
                    actions.react(m.id, emoji);
                  }}
                >{`${emoji} ${ids.length}`}</button>
              ))}
            </span>
          ) : null}
          <span class="status-line">{status}</span>
        </div>
      </li>
    );
  }
}

function Separator({ text, system }) {
  return (
    <li class="sep" data-system={system ? '' : undefined}>
      {text}
    </li>
  );
}

// The rows with day separators and system lines, for messages[from..].
function rowsFor(state, chatId, msgs, from, now, connected, actions, hitId) {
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
      out.push(<Separator key={m.id} system text={`--- ${m.text} ---`} />);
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
        hit={m.id === hitId}
        actions={actions}
      />,
    );
    prevFrom = m.from;
  }
  return out;
}

function whoName(state, from) {
  if (from === 'me') return t('you');
  return getContact(state, from)?.name || t('someone');
}

// The compose bar: reply and edit bars, the short-name offer, emoticons, the emoji button, the
// text field and SEND. `api` is filled with insert() and draft() for the emoji sheet and the
// actions sheet.
function Compose({ chatId, store, client, state, api, onEmoji }) {
  const ref = useRef(null);
  const draft = useRef(state.ui.drafts[chatId] || '');
  const [text, setText] = useState(draft.current);
  const [offer, setOffer] = useState(null);
  const { ui } = state;
  const editing = ui.editId && ui.editChat === chatId ? ui.editId : '';
  const editingRef = useRef(editing);
  editingRef.current = editing;

  const put = (value, caret) => {
    draft.current = value;
    setText(value);
    if (ref.current) {
      ref.current.value = value;
      if (caret !== undefined) {
        ref.current.focus();
        ref.current.setSelectionRange(caret, caret);
      }
    }
  };

  useEffect(() => {
    draft.current = store.getState().ui.drafts[chatId] || '';
    setText(draft.current);
    return () => {
      const now = store.getState().ui;
      const kept = now.editId && now.editChat === chatId ? now.editBefore || '' : draft.current;
      const drafts = { ...now.drafts };
      if (kept) drafts[chatId] = kept;
      else delete drafts[chatId];
      store.setUi({ drafts });
    };
  }, [chatId]);

  // Editing starts with the message's text in the field.
  useEffect(() => {
    if (!editing) return;
    const m = getChat(store.getState(), chatId)?.msgs.find((x) => x.id === editing);
    if (m) put(m.text || '', (m.text || '').length);
  }, [editing]);

  api.current = {
    draft: () => draft.current,
    insert: (piece) => {
      const el = ref.current;
      const value = el ? el.value : draft.current;
      const at = el ? el.selectionStart ?? value.length : value.length;
      const end = el ? el.selectionEnd ?? at : at;
      put(value.slice(0, at) + piece + value.slice(end), at + piece.length);
    },
  };

  const endEdit = () => {
    const before = store.getState().ui.editBefore || '';
    store.setUi({ editId: '', editChat: '', editBefore: '' });
    put(before);
  };

  const chat = getChat(state, chatId);
  const reply = !editing && ui.replyTo && chat ? chat.msgs.find((m) => m.id === ui.replyTo) : null;

  const send = () => {
    const value = ref.current ? ref.current.value : text;
    setOffer(null);
    if (editing) {
      if (client.editMessage(chatId, editing, value)) endEdit();
      return;
    }
    if (!value.trim()) return;
    if (client.sendText(chatId, value, reply ? { reply: reply.id } : {})) {
      put('');
      if (reply) store.setUi({ replyTo: '' });
    }
  };

  const take = (emoji) => {
    const el = ref.current;
    const caret = el ? el.selectionStart : text.length;
    const next = takeOffer(el ? el.value : text, caret, offer, emoji);
    setOffer(null);
    client.rememberEmoji(emoji);
    put(next.text, next.caret);
  };

  const onInput = (e) => {
    const el = e.currentTarget;
    let value = el.value;
    const caret = el.selectionStart ?? value.length;
    if (e.inputType === 'insertText' && e.data === ' ') {
      const replaced = replaceEmoticon(value.slice(0, caret));
      if (replaced !== null) {
        value = replaced + value.slice(caret);
        put(value, replaced.length);
        setOffer(null);
        return;
      }
    }
    draft.current = value;
    setText(value);
    const found = shortNameOffer(value.slice(0, caret));
    setOffer(found ? { ...found, sel: 0 } : null);
    if (value && !editingRef.current) client.typing(chatId);
  };

  const onKeyDown = (e) => {
    if (offer) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const n = offer.items.length;
        setOffer({ ...offer, sel: (offer.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n });
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        take(offer.items[offer.sel].emoji);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setOffer(null);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    } else if (e.key === 'Escape') {
      if (editing) endEdit();
      else if (ui.replyTo) store.setUi({ replyTo: '' });
    }
  };

  return (
    <div class="compose">
      {editing ? (
        <div class="edit-bar">
          <span>{t('✎ editing · SEND saves it for everyone')}</span>
          <button type="button" class="link" data-action="cancel-bar" aria-label={t('CANCEL')} onClick={endEdit}>
            X
          </button>
        </div>
      ) : null}
      {reply ? (
        <div class="reply-bar">
          <span>{`${t('↳ replying to {who}:', { who: whoName(state, reply.from) })} ${reply.text || ''}`}</span>
          <button type="button" class="link" data-action="cancel-bar" aria-label={t('CANCEL')} onClick={() => store.setUi({ replyTo: '' })}>
            X
          </button>
        </div>
      ) : null}
      {offer ? (
        <ul class="offer" role="listbox" data-list="offer">
          {offer.items.map((item, i) => (
            <li key={item.name} role="option" aria-selected={i === offer.sel} class={i === offer.sel ? 'on' : ''} data-offer={item.name} onMouseDown={(e) => {
              e.preventDefault();
              take(item.emoji);
            }}>
              {`${item.emoji} :${item.name}:`}
            </li>
          ))}
        </ul>
      ) : null}
      <div class="compose-row">
        <button type="button" class="btn ghost emoji-open" data-action="emoji" aria-label={t('Emoji')} onClick={onEmoji}>
          {':)'}
        </button>
        <textarea ref={ref} rows={1} aria-label={t('Message')} placeholder={t('> type a message_')} value={text} onInput={onInput} onKeyDown={onKeyDown} />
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
  const composeApi = useRef(null);
  // The open sheet: { kind: 'actions' | 'emoji', msgId } (emoji with a msgId reacts to it).
  const [sheet, setSheet] = useState(null);
  // The in-chat search: null when closed, else { query, index } (index into the matches).
  const [search, setSearch] = useState(null);
  const [, forceDraw] = useState(0);
  const hitId = useRef('');
  const live = useRef({});
  live.current = { chatId, msgs, start, client };
  // One object for every row, so rows are not redrawn for new callbacks.
  const actions = useRef({
    open: (id) => setSheet({ kind: 'actions', msgId: id }),
    retry: (id) => live.current.client.retry(live.current.chatId, id),
    react: (id, emoji) => live.current.client.react(live.current.chatId, id, emoji),
    show: (id) => live.current.show(id),
  }).current;
  const centre = useRef('');

  // A new chat starts at its end.
  const place = useRef('bottom');
  useLayoutEffect(() => {
    setStart(Math.max(0, chat.msgs.length - WINDOW));
    setSheet(null);
    setSearch(null);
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
    if (place.current === 'hit') {
      const id = centre.current || hitId.current;
      centre.current = '';
      const row = id && el.querySelector(`[data-msg="${CSS.escape(id)}"]`);
      if (row) row.scrollIntoView({ block: 'center' });
      lastY.current = el.scrollTop;
    } else if (keepFrom.current !== null) {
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

  const matches = search ? searchMessages(msgs, search.query) : [];
  const hit = search && search.index >= 0 && search.index < matches.length ? matches[search.index] : '';
  hitId.current = hit;
  const goTo = (query, index) => {
    const found = searchMessages(msgs, query);
    const next = { query, index: found.length ? (index === null ? found.length - 1 : index) : -1 };
    setSearch(next);
    const id = next.index >= 0 ? found[next.index] : '';
    if (!id) return;
    const at = msgs.findIndex((m) => m.id === id);
    if (at < start) setStart(Math.max(0, at - 20));
    follow.current = false;
    place.current = 'hit';
  };
  // "show it in the chat" on a reply quote: the quoted message is drawn and centred.
  live.current.show = (id) => {
    const at = msgs.findIndex((m) => m.id === id);
    if (at < 0) return;
    if (at < start) setStart(Math.max(0, at - 20));
    centre.current = id;
    follow.current = false;
    place.current = 'hit';
    forceDraw((n) => n + 1);
  };
  const onSearchKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      setSearch(null);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      goTo(search.query, stepMatch(search.index, matches.length, !e.shiftKey));
    }
  };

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
  const now = Date.now();
  const typing = chat.typingUntil > now;
  const isGroup = contact.kind === 'group';
  const typist = typing && isGroup && chat.typingWho ? getContact(state, chat.typingWho)?.name || '' : '';
  const typingText = !typing ? '' : !isGroup ? t('typing') : typist ? t('{who} is typing', { who: typist }) : t('someone is typing');
  const connected = state.ui.connection === 'connected';
  const from = Math.min(start, Math.max(0, msgs.length - WINDOW));
  const banner = `${chat.timer > 0 ? `${t('messages vanish after {time}', { time: t(durationText(chat.timer)) })} · ` : ''}${t('end-to-end encrypted')}`;
  const searchable = msgs.some((m) => !m.system) && !contact.invitedBy;
  const sheetMsg = sheet && sheet.msgId ? msgs.find((m) => m.id === sheet.msgId) : null;
  const closeSheet = () => setSheet(null);
  const startEdit = (m) => {
    const draftNow = composeApi.current ? composeApi.current.draft() : '';
    const ui = store.getState().ui;
    const before = ui.editId && ui.editChat === chatId ? ui.editBefore : draftNow;
    store.setUi({ editId: m.id, editChat: chatId, editBefore: before, replyTo: '' });
    setSheet(null);
  };
  return (
    <main class="screen thread" data-screen="thread" data-chat={chatId}>
      <Header
        title={
          <button type="button" class="title-button" data-action="profile" onClick={() => open('profile')}>
            {name}
          </button>
        }
        onBack={back}
        backLabel="Back to chats"
      >
        {searchable ? (
          <button type="button" class="sub search-open" data-action="search" aria-label={t('Search in this chat')} onClick={() => setSearch(search ? null : { query: '', index: -1 })}>
            {t('FIND')}
          </button>
        ) : null}
        {typing ? (
          <span class="sub" data-typing={chat.typingWho || ''}>
            {typingText}
          </span>
        ) : (
          <button type="button" class={`sub ${warnSub ? 'alert' : ''}`} onClick={() => open(warnSub ? 'verify' : 'profile')}>
            {subtitle}
          </button>
        )}
      </Header>
      {search ? (
        <div class="search-bar">
          <input
            class="search"
            data-input="search"
            aria-label={t('Search in this chat')}
            placeholder={t('> find in this chat_')}
            value={search.query}
            ref={(el) => el && !search.query && el.focus()}
            onInput={(e) => goTo(e.currentTarget.value, null)}
            onKeyDown={onSearchKey}
          />
          {search.query.trim() ? (
            <span class="dim" data-search-count={matches.length}>
              {matches.length ? t('{n} of {total}', { n: matches.length - search.index, total: matches.length }) : t('no matches')}
            </span>
          ) : null}
        </div>
      ) : null}
      <p class="banner dim">{banner}</p>
      {chat.identityChanged ? (
        <button type="button" class="redbar" data-bar="identity" onClick={() => open('verify')}>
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
        {rowsFor(state, chatId, msgs, from, now, connected, actions, hit)}
        {typing ? <li class="typing">{`■■■ ${typingText}`}</li> : null}
      </ol>
      {fresh > 0 ? (
        <button type="button" class="newbar" data-action="newest" onClick={jump}>
          {fresh === 1 ? t('1 NEW MESSAGE') : t('{n} NEW MESSAGES', { n: fresh > 99 ? '99+' : fresh })}
        </button>
      ) : null}
      <Compose chatId={chatId} store={store} client={client} state={state} api={composeApi} onEmoji={() => setSheet({ kind: 'emoji', msgId: '' })} />
      {sheet && sheet.kind === 'actions' && sheetMsg ? (
        <ActionsSheet
          chatId={chatId}
          m={sheetMsg}
          state={state}
          client={client}
          store={store}
          now={client.now ? client.now() : Date.now()}
          onClose={closeSheet}
          onMoreEmoji={() => setSheet({ kind: 'emoji', msgId: sheetMsg.id })}
          onReply={() => {
            store.setUi({ replyTo: sheetMsg.id });
            setSheet(null);
          }}
          onEdit={() => startEdit(sheetMsg)}
        />
      ) : null}
      {sheet && sheet.kind === 'emoji' ? (
        <EmojiSheet
          state={state}
          store={store}
          onClose={closeSheet}
          onEmoji={(emoji) => {
            if (sheet.msgId) {
              setSheet(null);
              client.react(chatId, sheet.msgId, emoji);
            } else {
              client.rememberEmoji(emoji);
              if (composeApi.current) composeApi.current.insert(emoji);
            }
          }}
          onMeme={
            sheet.msgId
              ? undefined
              : (card) => {
                  setSheet(null);
                  client.sendMeme(chatId, card);
                }
          }
        />
      ) : null}
    </main>
  );
}
