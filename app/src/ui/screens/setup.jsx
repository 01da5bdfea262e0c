// The setup screen: the three ways to get an account, and the new-account form with its log.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../host.js';
import { normalizeServer } from '../../net/address.js';
import { checkNewAccount, normalizeInvite } from '../../client/setup.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { openMessageLink } from '../open-link.js';

export const OPEN_AFTER_MS = 900;
const PREFILL_KEY = 'tessaline.setupPrefill';

// The server and invite to start from: a server reset's leftovers, else the host's defaults.
async function prefill() {
  try {
    const stored = JSON.parse(localStorage.getItem(PREFILL_KEY) || 'null');
    if (stored && typeof stored.server === 'string') return { server: stored.server, invite: typeof stored.invite === 'string' ? stored.invite : '' };
  } catch {
    // no usable prefill
  }
  try {
    const info = await call('appInfo');
    return {
      server: info && typeof info.defaultServer === 'string' ? info.defaultServer : '',
      invite: info && typeof info.setupInvite === 'string' ? info.setupInvite : '',
    };
  } catch {
    return { server: '', invite: '' };
  }
}

const METHODS = [
  { id: 'device', label: 'Generate on this device' },
  { id: 'hardware', label: 'Hardware key' },
  { id: 'pgp', label: 'Device key + OpenPGP' },
];

function NewAccount({ client, store, onBack }) {
  const [form, setForm] = useState({ server: '', invite: '', handle: '', name: '', terms: false });
  const [method, setMethod] = useState('device');
  const [problem, setProblem] = useState('');
  const [log, setLog] = useState([]);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const inviteRef = useRef(null);
  const timer = useRef(null);

  useEffect(() => {
    let live = true;
    prefill().then((p) => {
      if (!live) return;
      setForm((f) => ({ ...f, server: f.server || p.server, invite: f.invite || normalizeInvite(p.invite).value }));
    });
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, []);

  const set = (key) => (e) => setForm((f) => ({ ...f, [key]: e.currentTarget.type === 'checkbox' ? e.currentTarget.checked : e.currentTarget.value }));
  const onInvite = (e) => {
    const input = e.currentTarget;
    const { value, caret } = normalizeInvite(input.value, input.selectionStart ?? input.value.length);
    input.value = value;
    input.setSelectionRange(caret, caret);
    setForm((f) => ({ ...f, invite: value }));
  };
  const onHandle = (e) => {
    const value = e.currentTarget.value.toLowerCase();
    e.currentTarget.value = value;
    setForm((f) => ({ ...f, handle: value }));
  };
  const openPolicy = (which) => {
    try {
      const origin = normalizeServer(form.server);
      if (origin) openMessageLink(`${origin}/${which}`);
    } catch {
      setProblem('that server address does not look right');
    }
  };

  const submit = async (e) => {
    e.preventDefault();
    if (busy) return;
    if (method === 'hardware') {
      setProblem(t('{what}: coming soon', { what: t('Hardware key') }));
      return;
    }
    const wrong = checkNewAccount(form);
    setProblem(wrong ? t(wrong) : '');
    if (wrong) return;
    setBusy(true);
    setFailed(false);
    setLog([]);
    try {
      await client.newAccount(form, setLog);
      timer.current = setTimeout(() => {
        if (method === 'pgp') {
          store.setUi({ screen: 'keys', keysFrom: 'chats' });
          store.showToast('now make or import your OpenPGP key below');
        } else {
          store.setUi({ screen: 'chats' });
        }
      }, OPEN_AFTER_MS);
    } catch {
      setFailed(true);
      setBusy(false);
    }
  };

  return (
    <main class="screen" data-screen="setup" data-step="new">
      <Header title={t('NEW ACCOUNT ON THIS COMPUTER')} onBack={busy ? undefined : onBack} />
      <form class="form" onSubmit={submit} novalidate>
        <label class="field">
          <span class="label">{t('Server address')}</span>
          <input name="server" value={form.server} onInput={set('server')} autocomplete="off" spellcheck={false} disabled={busy} />
        </label>
        <label class="field">
          <span class="label">{t('Invite code')}</span>
          <input name="invite" ref={inviteRef} value={form.invite} onInput={onInvite} autocomplete="off" spellcheck={false} disabled={busy} />
        </label>
        <label class="field">
          <span class="label">{t('Handle')}</span>
          <input name="handle" value={form.handle} onInput={onHandle} autocomplete="off" spellcheck={false} maxLength={32} disabled={busy} />
        </label>
        <label class="field">
          <span class="label">{t('Display name')}</span>
          <input name="name" value={form.name} onInput={set('name')} autocomplete="off" maxLength={64} disabled={busy} />
        </label>
        <fieldset class="field methods" disabled={busy}>
          <legend class="label">{t('Keys')}</legend>
          {METHODS.map((m) => (
            <label class="check" key={m.id}>
              <input type="radio" name="method" value={m.id} checked={method === m.id} onChange={() => setMethod(m.id)} />
              {t(m.label)}
            </label>
          ))}
        </fieldset>
        <label class="check">
          <input type="checkbox" name="terms" checked={form.terms} onChange={set('terms')} disabled={busy} />
          <span>
            {t('I agree to the server’s')}{' '}
            <button type="button" class="link" onClick={() => openPolicy('terms')}>
              {t('terms of service')}
            </button>{' '}
            {t('and')}{' '}
            <button type="button" class="link" onClick={() => openPolicy('privacy')}>
              {t('privacy policy')}
            </button>
          </span>
        </label>
        {problem ? (
          <p class="line alert" role="alert" data-problem>
            {`> ${problem}`}
          </p>
        ) : null}
        <div class="buttons">
          <button type="submit" class="btn" disabled={busy}>
            {failed ? t('TRY AGAIN') : t('CREATE ACCOUNT')}
          </button>
        </div>
      </form>
      {log.length ? (
        <pre class="log" data-log aria-live="polite">
          {log.join('\n')}
        </pre>
      ) : null}
    </main>
  );
}

export function Setup({ state, client, store }) {
  const [step, setStep] = useState('choose');
  if (step === 'new') return <NewAccount client={client} store={store} onBack={() => setStep('choose')} />;
  return (
    <main class="screen" data-screen="setup" data-step="choose">
      <Header title={t('SET UP THIS COMPUTER')} />
      <div class="choices">
        <button type="button" class="btn wide" data-choice="new" onClick={() => setStep('new')}>
          {t('NEW ACCOUNT ON THIS COMPUTER')}
        </button>
        <button type="button" class="btn wide" data-choice="link" onClick={() => store.showToast('{what}: coming soon', { what: t('LINK TO MY PHONE') })}>
          {t('LINK TO MY PHONE')}
        </button>
        <button type="button" class="btn wide" data-choice="import" onClick={() => store.showToast('{what}: coming soon', { what: t('IMPORT MY ACCOUNT') })}>
          {t('IMPORT MY ACCOUNT')}
        </button>
      </div>
    </main>
  );
}
