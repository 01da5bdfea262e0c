// The own profile: display name and status line; the name goes only inside messages.
import { useState } from 'preact/hooks';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { initials } from '../format.js';

export function SetProfile({ state, client, back }) {
  const [name, setName] = useState(state.settings.myName || '');
  const [about, setAbout] = useState(state.settings.myAbout || '');
  const [busy, setBusy] = useState(false);
  const save = async (e) => {
    e.preventDefault();
    setBusy(true);
    await client.saveProfile(name, about);
    setBusy(false);
  };
  return (
    <main class="screen" data-screen="set_profile">
      <Header title={t('PROFILE')} onBack={back} backLabel="Back to settings" />
      <span class="avatar big">{initials(name || (state.account ? state.account.handle : ''))}</span>
      <form class="form" onSubmit={save}>
        <label class="field">
          <span class="label">{t('Display name')}</span>
          <input name="name" value={name} maxLength={64} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span class="label">{t('About')}</span>
          <input name="about" value={about} maxLength={80} onInput={(e) => setAbout(e.currentTarget.value)} />
        </label>
        <p class="line dim">{state.account ? `@${state.account.handle}` : ''}</p>
        <div class="buttons">
          <button type="submit" class="btn" disabled={busy}>
            {t('SAVE')}
          </button>
        </div>
      </form>
    </main>
  );
}
