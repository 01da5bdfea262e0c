// The message list's rows: the body (text with links, deleted stub, meme card), reaction chips,
// reply quote and status line; day separators and system lines between them.
import { Component } from 'preact';
import { getContact } from '../../state/chats.js';
import { t } from '../i18n.js';
import { clockTime, daysAgo, daySeparator, initials } from '../format.js';
import { findLinks, shownLinkText } from '../links.js';
import { openMessageLink } from '../open-link.js';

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
export function rowsFor(state, chatId, msgs, from, now, connected, actions, hitId) {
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

export function whoName(state, from) {
  if (from === 'me') return t('you');
  return getContact(state, from)?.name || t('someone');
}
