// The conversation's own sheets: the message actions and the emoji sheet with meme cards.
import { useState } from 'preact/hooks';
import { Sheet } from '../screens/sheets.jsx';
import { askConfirm } from '../boot.js';
import { t } from '../i18n.js';
import { clockTime } from '../format.js';
import { findLinks } from '../links.js';
import { openMessageLink } from '../open-link.js';
import { canEdit } from '../../client/rules/edits.js';
import { EMOJI_CATEGORIES, QUICK_REACTIONS } from './emoji.js';
import { MEME_CAPTIONS, findMemes } from './memes.js';

export const LINKS_SHOWN = 3;

export function copyText(store, text, done = 'copied') {
  const fail = () => store.showToast("couldn't copy on this device");
  try {
    navigator.clipboard.writeText(text).then(() => store.showToast(done), fail);
  } catch {
    fail();
  }
}

// The text selected inside the message's row, or ''.
function selectionIn(msgId) {
  const sel = typeof window !== 'undefined' && window.getSelection ? window.getSelection() : null;
  if (!sel || sel.isCollapsed || !sel.anchorNode) return '';
  const row = document.querySelector(`[data-msg="${CSS.escape(msgId)}"]`);
  const node = sel.anchorNode.nodeType === 1 ? sel.anchorNode : sel.anchorNode.parentNode;
  return row && row.contains(node) ? sel.toString() : '';
}

const DELETE_LABELS = { everyone: 'DELETE FOR EVERYONE', note: 'DELETE MESSAGE', remove: 'DELETE', hide: 'DELETE' };
const DELETE_QUESTIONS = {
  everyone: 'delete this message for everyone?',
  note: 'delete this note on all your devices?',
  remove: 'delete this unsent message?',
  hide: 'remove this message from all your devices? the others still have it',
};

// The actions for one message: its text and time, quick reactions, MORE EMOJI, COPY, REPLY,
// EDIT (when editable), links, and the delete button with its confirmation.
export function ActionsSheet({ chatId, m, state, client, store, now, onClose, onMoreEmoji, onReply, onEdit }) {
  const [selected] = useState(() => selectionIn(m.id));
  const clock = { clock24: state.settings.clock24, timeZone: state.settings.timeZone };
  const time = clockTime(m.ts, clock);
  const info = m.from === 'me' ? t('sent {time} · {status}', { time, status: t(m.status || 'sending') }) : t('received · sent {time}', { time });
  const links = m.meme ? [] : findLinks(m.text || '').slice(0, LINKS_SHOWN);
  const kind = client.deleteKind(chatId, m.id);
  const react = (emoji) => {
    onClose();
    client.react(chatId, m.id, emoji);
  };
  const remove = () => {
    onClose();
    askConfirm(store, { question: t(DELETE_QUESTIONS[kind]), yes: t(DELETE_LABELS[kind]), danger: true }).then((yes) => {
      if (yes) client.deleteMessage(chatId, m.id);
    });
  };
  return (
    <Sheet name="actions" label={t('Message actions')} onClose={onClose}>
      <p class="line pre action-text">{m.meme ? `${m.meme.e} ${m.meme.top} ${m.meme.bottom}`.trim() : m.text}</p>
      <p class="line dim">{info}</p>
      <div class="quick-reacts">
        {QUICK_REACTIONS.map((emoji) => (
          <button key={emoji} type="button" class="emoji-btn" data-action="react" data-emoji={emoji} aria-label={emoji} onClick={() => react(emoji)}>
            {emoji}
          </button>
        ))}
      </div>
      <div class="buttons">
        <button type="button" class="btn" data-action="more-emoji" onClick={onMoreEmoji}>
          {t('MORE EMOJI')}
        </button>
        <button
          type="button"
          class="btn"
          data-action="copy"
          onClick={() => {
            onClose();
            copyText(store, selected || m.text || '');
          }}
        >
          {selected ? t('COPY SELECTION') : t('COPY')}
        </button>
        <button type="button" class="btn" data-action="reply" onClick={onReply}>
          {t('REPLY')}
        </button>
        {canEdit(m, now) ? (
          <button type="button" class="btn" data-action="edit" onClick={onEdit}>
            {t('EDIT')}
          </button>
        ) : null}
        {links.map((l, i) => [
          <button
            key={`o${i}`}
            type="button"
            class="btn"
            data-action="open-link"
            onClick={() => {
              onClose();
              openMessageLink(l.url);
            }}
          >
            {t('OPEN LINK')}
          </button>,
          <button
            key={`c${i}`}
            type="button"
            class="btn"
            data-action="copy-link"
            onClick={() => {
              onClose();
              copyText(store, l.url, 'link copied');
            }}
          >
            {t('COPY LINK')}
          </button>,
        ])}
        {kind !== 'none' ? (
          <button type="button" class="btn danger" data-action="delete" onClick={remove}>
            {t(DELETE_LABELS[kind])}
          </button>
        ) : null}
        <button type="button" class="btn ghost" data-action="close" onClick={onClose}>
          {t('CANCEL')}
        </button>
      </div>
    </Sheet>
  );
}

// The emoji sheet: emoji by category (recent first) and the meme cards with their extra
// captions. `onEmoji` gets a picked emoji, `onMeme` a card ({ e, bg, top, bottom }); memes are
// offered only when `onMeme` is given.
export function EmojiSheet({ state, store, onEmoji, onMeme, onClose }) {
  const ui = state.ui;
  const tab = onMeme && ui.emojiTab === 'memes' ? 'memes' : 'emoji';
  const cats = [['recent', state.settings.recentEmoji || []], ...EMOJI_CATEGORIES];
  const found = cats.find(([name]) => name === ui.emojiCat);
  const [cat, list] = found || cats[0];
  const [caption, setCaption] = useState(-1);
  const memes = tab === 'memes' ? findMemes(ui.memeQuery) : [];
  const withCaption = (c) => (caption >= 0 ? { ...c, top: MEME_CAPTIONS[caption][0], bottom: MEME_CAPTIONS[caption][1] } : c);
  return (
    <Sheet name="emoji" label={t('Emoji')} onClose={onClose}>
      <div class="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'emoji'} class={`tab ${tab === 'emoji' ? 'on' : ''}`} data-tab-emoji="emoji" onClick={() => store.setUi({ emojiTab: 'emoji' })}>
          {t('EMOJI')}
        </button>
        {onMeme ? (
          <button type="button" role="tab" aria-selected={tab === 'memes'} class={`tab ${tab === 'memes' ? 'on' : ''}`} data-tab-emoji="memes" onClick={() => store.setUi({ emojiTab: 'memes' })}>
            {t('MEME CARDS')}
          </button>
        ) : null}
      </div>
      {tab === 'emoji' ? (
        <>
          <div class="cats">
            {cats.map(([name]) => (
              <button key={name} type="button" class={`cat ${name === cat ? 'on' : ''}`} data-tab-emoji={name} onClick={() => store.setUi({ emojiCat: name })}>
                {name === 'recent' ? t('RECENT') : t(name)}
              </button>
            ))}
          </div>
          <div class="emoji-grid" data-emoji-cat={cat}>
            {list.length ? (
              list.map((emoji) => (
                <button key={emoji} type="button" class="emoji-btn" data-emoji={emoji} aria-label={emoji} onClick={() => onEmoji(emoji)}>
                  {emoji}
                </button>
              ))
            ) : (
              <p class="line dim">{t('> no recent emoji yet_')}</p>
            )}
          </div>
        </>
      ) : (
        <>
          <input class="search" data-input="meme-search" aria-label={t('Search meme cards')} placeholder={t('> find a card_')} value={ui.memeQuery} onInput={(e) => store.setUi({ memeQuery: e.currentTarget.value })} />
          <div class="captions">
            {MEME_CAPTIONS.map(([top, bottom], i) => (
              <button key={i} type="button" class={`cap ${caption === i ? 'on' : ''}`} data-caption={i} onClick={() => setCaption(caption === i ? -1 : i)}>
                {bottom ? `${top} / ${bottom}` : top}
              </button>
            ))}
          </div>
          <div class="meme-grid">
            {memes.map((c) => {
              const shown = withCaption(c);
              return (
                <button key={c.index} type="button" class="meme meme-card" data-meme={c.index} style={{ background: c.bg }} onClick={() => onMeme({ e: c.e, bg: c.bg, top: shown.top, bottom: shown.bottom })}>
                  <span>{shown.top}</span>
                  <span class="meme-e">{c.e}</span>
                  <span>{shown.bottom}</span>
                </button>
              );
            })}
          </div>
        </>
      )}
      <div class="buttons">
        <button type="button" class="btn ghost" data-action="close" onClick={onClose}>
          {t('CANCEL')}
        </button>
      </div>
    </Sheet>
  );
}
