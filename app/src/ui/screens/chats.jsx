// The chat list: status strip, search, the rows, the archive view.
import { useEffect, useState } from 'preact/hooks';
import { displayHost } from '../../net/address.js';
import { Header } from '../frame.jsx';
import { t, APP_NAME } from '../i18n.js';
import { chatListTime, initials } from '../format.js';
import { archivedCount, chatName, listChats, rowPreview, typingLine } from '../chat-list.js';
import { useRedrawAt } from './thread.jsx';

export const STRIP_AFTER_MS = 10000;

// True once the connection has not been `connected` for 10 s; false as soon as it is.
function useStrip(connection) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (connection === 'connected') {
      setShown(false);
      return undefined;
    }
    const timer = setTimeout(() => setShown(true), STRIP_AFTER_MS);
    return () => clearTimeout(timer);
  }, [connection === 'connected']);
  return shown;
}

function StatusStrip({ state, shown }) {
  const c = state.ui.connection;
  const word = c === 'connected' ? 'connected' : c === 'connecting' ? 'connecting' : 'offline · retrying';
  return (
    <div class={`strip ${shown ? 'in' : ''} ${c === 'offline' ? 'warn' : ''}`} data-strip={shown ? 'shown' : 'hidden'} aria-hidden={!shown}>
      <span class="square" />
      {`${t(word)} · ${displayHost(state.account ? state.account.server : '')} · e2ee`}
    </div>
  );
}

function Row({ state, row, searching, now, onOpen }) {
  const { contact, chat } = row;
  const name = chatName(contact);
  const typing = typingLine(state, contact, chat, now, t);
  const preview = typing ? { text: typing } : rowPreview(state, contact, chat, t);
  const unread = chat.unread > 0 ? chat.unread : 0;
  const inverse = unread && state.settings.unreadInverse;
  const opts = { clock24: state.settings.clock24, timeZone: state.settings.timeZone };
  return (
    <li>
      <button type="button" class={`row chat-row ${inverse ? 'inverse' : ''}`} data-chat={contact.id} onClick={() => onOpen(contact.id)}>
        {contact.avatar ? (
          <img class="avatar" src={contact.avatar} alt="" />
        ) : (
          <span class={`avatar ${unread ? 'filled' : ''} ${preview.warn ? 'dashed' : ''}`}>{initials(name, contact.kind === 'group')}</span>
        )}
        <span class="row-main">
          <span class="row-top">
            <span class="row-name">
              {chat.pinned ? `${t('[pin]')} ` : ''}
              {t(name)}
              {chat.muted ? ` ${t('[muted]')}` : ''}
              {searching && row.archived ? ` ${t('[archived]')}` : ''}
            </span>
            <span class="row-time">{row.at ? chatListTime(row.at, now, opts, t) : ''}</span>
          </span>
          <span class="row-bottom">
            <span class={`row-preview ${preview.warn ? 'alert' : ''}`}>{preview.text}</span>
            {unread ? <span class="count">{unread > 99 ? '99+' : unread}</span> : null}
          </span>
        </span>
      </button>
    </li>
  );
}

export function Chats({ state, client, store, open }) {
  // The archive view lives in the screen state, so coming back from a chat opened there returns to it.
  const archive = !!state.ui.archiveView;
  const setArchive = (on) => store.setUi({ archiveView: on });
  const shown = useStrip(state.ui.connection);
  const query = state.ui.query || '';
  const searching = query.trim() !== '';
  const rows = listChats(state, { query, archived: archive });
  const now = Date.now();
  const typingEnds = rows.reduce((m, r) => (r.chat.typingUntil > now ? Math.min(m, r.chat.typingUntil) : m), Infinity);
  useRedrawAt(Number.isFinite(typingEnds) ? typingEnds : 0);
  const archived = archive ? 0 : archivedCount(state);
  let empty = '';
  if (!rows.length) empty = searching ? '> no chats match_' : archive ? '> no archived chats_' : '> no chats yet. tap + to message someone on your server_';
  return (
    <main class="screen chats" data-screen="chats" data-view={archive ? 'archived' : 'chats'}>
      <Header title={archive ? t('ARCHIVED CHATS') : APP_NAME.toUpperCase()} onBack={archive ? () => setArchive(false) : undefined} backLabel="back to chats">
        <span class="logo" aria-hidden="true" />
        <button type="button" class="icon-btn" aria-label={t('New chat')} data-action="newchat" onClick={() => open('newchat')}>
          +
        </button>
      </Header>
      <StatusStrip state={state} shown={shown} />
      <input
        class="search"
        type="search"
        aria-label={t('Search chats')}
        placeholder={t('> find a chat_')}
        value={query}
        onInput={(e) => store.setUi({ query: e.currentTarget.value })}
      />
      {empty ? (
        <p class="line dim" data-empty>
          {t(empty)}
        </p>
      ) : (
        <ul class="list" data-list="chats">
          {rows.map((row) => (
            <Row key={row.contact.id} state={state} row={row} searching={searching} now={now} onOpen={(id) => client.openChat(id)} />
          ))}
        </ul>
      )}
      {archived ? (
        <button type="button" class="row dim" data-action="archived" onClick={() => setArchive(true)}>
          {t('ARCHIVED CHATS ({n})', { n: archived })}
        </button>
      ) : null}
      {archive ? (
        <button type="button" class="row dim" data-action="back-to-chats" onClick={() => setArchive(false)}>
          {t('back to chats')}
        </button>
      ) : null}
    </main>
  );
}
