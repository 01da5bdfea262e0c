// The conversation: header with the in-chat search, safety-number bar, the message list (drawn in
// windows from the end) with reactions and reply quotes, the new-messages bar, the compose bar
// with its reply and edit bars and composing helpers, and the actions and emoji sheets.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { getChat, getContact } from '../../state/chats.js';
import { durationText, isIncoming } from '../../client/messages.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { chatName } from '../chat-list.js';
import { ActionsSheet, EmojiSheet } from '../thread/sheets.jsx';
import { searchMessages, stepMatch } from '../thread/helpers.js';
import { rowsFor } from '../thread/rows.jsx';
import { Compose } from '../thread/compose.jsx';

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
