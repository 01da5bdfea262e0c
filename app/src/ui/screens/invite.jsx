// The invite screen for admins: one code, the text to share, copying.
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../client/errors.js';
import { shareText } from '../../client/invites.js';
import { Header } from '../frame.jsx';
import { t, APP_NAME } from '../i18n.js';

export function Invite({ state, client, store, back }) {
  const [invite, setInvite] = useState(null);
  const [problem, setProblem] = useState('');
  const load = (fresh) => {
    setProblem('');
    client.invites.get({ fresh }).then(setInvite, (e) => setProblem(errorText(e)));
  };
  useEffect(() => load(false), []);
  const copy = () => {
    const done = () => store.showToast('invite code copied');
    const fail = () => store.showToast("couldn't copy on this device");
    try {
      navigator.clipboard.writeText(invite.code).then(done, fail);
    } catch {
      fail();
    }
  };
  return (
    <main class="screen" data-screen="invite">
      <Header title={t('INVITE')} onBack={back} />
      {problem ? <p class="line alert">{`> ${problem}`}</p> : null}
      {invite ? (
        <>
          <p class="code" data-code>
            {invite.code}
          </p>
          <pre class="log">{shareText({ app: APP_NAME, server: state.account.server, code: invite.code })}</pre>
          <div class="buttons">
            <button type="button" class="btn" onClick={copy}>
              {t('COPY CODE')}
            </button>
            <button type="button" class="btn ghost" onClick={() => load(true)}>
              {t('generate a different code')}
            </button>
          </div>
        </>
      ) : null}
    </main>
  );
}
