// The profile of a chat: picture, name and address, the chat's settings rows (disappearing
// messages, pin, archive, mute, sound, safety number) and blocking.
import { useState } from 'preact/hooks';
import { displayHost } from '../../net/address.js';
import { getChat, getContact } from '../../state/chats.js';
import { durationText } from '../../client/messages.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { initials } from '../format.js';
import { TimerSheet } from '../contact/timer-sheet.jsx';

function Picture({ contact, name }) {
  if (contact.avatar) return <img class="avatar big" src={contact.avatar} alt="" data-picture />;
  return <span class="avatar big">{initials(name, contact.kind === 'group')}</span>;
}

// A row with a switch: the label, the one-line explanation and the state.
function SwitchRow({ row, label, note, on, onToggle }) {
  return (
    <li>
      <button type="button" class="row switch-row" role="switch" aria-checked={on} data-row={row} data-on={on ? 'true' : 'false'} onClick={() => onToggle(!on)}>
        <span class="row-main">
          <span class="row-label">{t(label)}</span>
          {note ? <span class="row-note dim">{note}</span> : null}
        </span>
        <span class={`switch ${on ? 'on' : ''}`} aria-hidden="true">
          {on ? t('ON') : t('OFF')}
        </span>
      </button>
    </li>
  );
}

function LinkRow({ row, label, value, onOpen }) {
  return (
    <li>
      <button type="button" class="row" data-row={row} onClick={onOpen}>
        <span class="row-label">{t(label)}</span>
        <span class="row-value">{value}</span>
      </button>
    </li>
  );
}

// The sub-line under the name: the address of a person, the Note to Self line, a group's size.
function subLine(state, contact, self) {
  if (self) return t('only you can see this · on all your linked devices');
  if (contact.kind === 'group') return t('group · {n} members', { n: (contact.members || []).length + 1 });
  const host = displayHost(state.account ? state.account.server : '');
  return contact.handle ? `@${contact.handle} · ${host}` : host;
}

export const SHARED_SHOWN = 8;

// The chat's last 8 attachments, newest first.
export function sharedMedia(chat) {
  const out = [];
  for (let i = chat.msgs.length - 1; i >= 0 && out.length < SHARED_SHOWN; i--) {
    const m = chat.msgs[i];
    if (m.att && !m.deleted) out.push(m);
  }
  return out;
}

function SharedMedia({ chat }) {
  const items = sharedMedia(chat);
  return (
    <section class="shared" data-shared>
      <h3 class="label">{t('SHARED MEDIA')}</h3>
      {items.length ? (
        <ul class="list">
          {items.map((m) => (
            <li key={m.id} class="row static" data-shared-item={m.id}>
              {`${m.att.kind === 'photo' ? '[photo]' : '[file]'} ${m.att.name || 'file'}`}
            </li>
          ))}
        </ul>
      ) : (
        <p class="line dim">{t('> nothing shared yet_')}</p>
      )}
    </section>
  );
}

export function soundNote(chat, group) {
  if (!chat.silent) return 'pings when a message comes in';
  return group ? 'alerts and badges without a sound (on a phone with {app} closed, set this per person)' : 'alerts and badges without a sound or vibration';
}

export function Profile({ state, client, store, back }) {
  const [timerOpen, setTimerOpen] = useState(false);
  const id = state.ui.active;
  const contact = getContact(state, id);
  if (!contact) {
    return (
      <main class="screen profile" data-screen="profile">
        <Header title={t('CONTACT')} onBack={back} />
        <p class="line dim">{`> ${t('that chat is no longer here')}_`}</p>
      </main>
    );
  }
  const chat = getChat(state, id) || { id, msgs: [] };
  const self = contact.kind === 'self' || (state.account && id === state.account.accountId);
  const group = contact.kind === 'group';
  const name = self ? 'Note to Self' : contact.name || 'unknown';
  const shownName = t(name);

  const ask = (title, question, yes, then) =>
    store.setUi({ sheet: 'confirm', confirm: { title, question, yes, danger: true, resolve: (ok) => ok && then() } });
  const askBlock = () =>
    ask(t('BLOCK {name}', { name: shownName }), t('{name} gets no way to reach you here until you unblock them', { name: shownName }), t('BLOCK'), () =>
      client.block(id),
    );
  const askUnblock = () =>
    ask(t('UNBLOCK'), t('unblock {name}? they can send you messages again', { name: shownName }), t('UNBLOCK'), () => client.unblock(id));

  const archiveNote = chat.muted ? 'kept out of your chats, even when a message comes in' : 'out of your chats until a new message comes in';
  return (
    <main class="screen profile" data-screen="profile" data-chat-id={id}>
      <Header title={t('CONTACT')} onBack={back} />
      <section class="profile-head">
        <Picture contact={contact} name={name} />
        <h2 class="profile-name" data-name>
          {shownName}
        </h2>
        <p class="line dim" data-sub>
          {subLine(state, contact, self)}
        </p>
        {chat.verified && !self && !group ? <p class="line">{t('verified')}</p> : null}
        <div class="buttons">
          <button type="button" class="btn" data-action="message" onClick={() => client.openChat(id)}>
            {t('MESSAGE')}
          </button>
        </div>
      </section>
      <ul class="list">
        <LinkRow row="timer" label="Disappearing messages" value={chat.timer > 0 ? t(durationText(chat.timer)) : t('off')} onOpen={() => setTimerOpen(true)} />
        <SwitchRow row="pin" label="Pin to the top of the list" on={!!chat.pinned} onToggle={(on) => client.setFlag(id, 'pinned', on)} />
        <SwitchRow row="archive" label="Archive" note={t(archiveNote)} on={!!chat.archived} onToggle={(on) => client.setFlag(id, 'archived', on)} />
        <SwitchRow row="mute" label="Mute notifications" on={!!chat.muted} onToggle={(on) => client.setFlag(id, 'muted', on)} />
        {chat.muted ? null : (
          <SwitchRow row="sound" label="Notification sound" note={t(soundNote(chat, group))} on={!chat.silent} onToggle={(on) => client.setFlag(id, 'silent', !on)} />
        )}
        {!self && !group ? (
          <LinkRow
            row="verify"
            label="Safety number"
            value={chat.identityChanged ? t('changed') : chat.verified ? t('verified') : ''}
            onOpen={() => store.setUi({ screen: 'verify', sheet: '', verifyFrom: 'profile' })}
          />
        ) : null}
      </ul>
      <SharedMedia chat={chat} />
      {!self && !group ? (
        <div class="buttons end">
          {chat.blocked ? (
            <button type="button" class="btn" data-action="unblock" onClick={askUnblock}>
              {t('UNBLOCK')}
            </button>
          ) : (
            <button type="button" class="btn danger" data-action="block" onClick={askBlock}>
              {t('BLOCK {name}', { name: shownName })}
            </button>
          )}
        </div>
      ) : null}
      {timerOpen ? (
        <TimerSheet
          current={chat.timer}
          onClose={() => setTimerOpen(false)}
          onChoose={(seconds) => {
            setTimerOpen(false);
            client.setTimer(id, seconds);
          }}
        />
      ) : null}
    </main>
  );
}
