// New chat: the invite for admins, a new group, and the people on this server.
import { useEffect, useState } from 'preact/hooks';
import { upsertContact } from '../../state/chats.js';
import { errorText } from '../../client/errors.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { initials } from '../format.js';
import { serverMembers } from '../people.js';

export function NewChat({ state, client, store, back, open }) {
  const [members, setMembers] = useState(null);
  const [problem, setProblem] = useState('');
  const session = client.session.current();
  useEffect(() => {
    let live = true;
    if (!session) {
      setProblem(t('not connected to the server'));
      return undefined;
    }
    session.api.users().then(
      (reply) => live && setMembers(serverMembers(reply, state.account.accountId)),
      (e) => live && setProblem(`${t("couldn't load members")}: ${errorText(e)}`),
    );
    return () => {
      live = false;
    };
  }, [session]);
  const choose = (m) => {
    store.updateState((s) => {
      const known = s.contacts.find((c) => c.id === m.id);
      return upsertContact(s, known ? { id: m.id, handle: m.handle } : { id: m.id, kind: 'dm', name: m.name, handle: m.handle });
    });
    client.openChat(m.id);
  };
  return (
    <main class="screen" data-screen="newchat">
      <Header title={t('NEW CHAT')} onBack={back} backLabel="Back to chats" />
      <ul class="list">
        {state.account && state.account.isAdmin ? (
          <li>
            <button type="button" class="row" data-action="invite" onClick={() => open('invite')}>
              {t('Invite a friend')}
            </button>
          </li>
        ) : null}
        <li>
          <button type="button" class="row" data-action="newgroup" onClick={() => open('newgroup')}>
            {t('New group')}
          </button>
        </li>
      </ul>
      <h2 class="label section">{t('ON YOUR SERVER')}</h2>
      {problem ? <p class="line alert">{`> ${problem}`}</p> : null}
      {members === null && !problem ? <p class="line dim">{'> ...'}</p> : null}
      <ul class="list" data-list="members">
        {(members || []).map((m) => (
          <li key={m.id}>
            <button type="button" class="row" data-member={m.handle} onClick={() => choose(m)}>
              <span class="avatar">{initials(m.name)}</span>
              <span class="row-label">
                {m.name}
                <span class="dim">{` @${m.handle}`}</span>
              </span>
              <span class="row-value">{m.online ? t('online') : ''}</span>
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}
