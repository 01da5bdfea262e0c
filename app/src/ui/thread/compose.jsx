// The compose bar of the conversation.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getChat } from '../../state/chats.js';
import { t } from '../i18n.js';
import { replaceEmoticon, shortNameOffer, takeOffer } from './helpers.js';
import { whoName } from './rows.jsx';

// The compose bar: reply and edit bars, the short-name offer, emoticons, the emoji button, the
// text field and SEND. `api` is filled with insert() and draft() for the emoji sheet and the
// actions sheet.
export function Compose({ chatId, store, client, state, api, onEmoji }) {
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
