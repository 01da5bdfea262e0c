// The own profile: display name and status line; the name goes only inside messages.
import { useState } from 'preact/hooks';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { initials } from '../format.js';
import { makePicture } from '../contact/picture.js';

// The own picture: shown, chosen from a file (made into a small JPEG here) or removed.
function PictureControl({ state, client, store, name }) {
  const [making, setMaking] = useState(false);
  const mine = state.settings.myAvatar;
  const choose = async (e) => {
    const input = e.currentTarget;
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    setMaking(true);
    const url = await makePicture(file);
    setMaking(false);
    if (!url) {
      store.showToast("that picture can't be used");
      return;
    }
    if (client.setOwnPicture(url)) store.showToast('picture saved');
  };
  const remove = () => {
    if (client.removeOwnPicture()) store.showToast('picture removed');
  };
  return (
    <section class="picture-control" data-making={making ? 'true' : 'false'}>
      {mine ? <img class="avatar big" src={mine} alt={t('Picture')} data-picture /> : <span class="avatar big">{initials(name)}</span>}
      <label class="btn">
        {making ? t('making the picture...') : t('CHOOSE A PICTURE')}
        <input type="file" accept="image/*" data-input="picture" class="hidden-input" disabled={making} onChange={choose} />
      </label>
      {mine ? (
        <button type="button" class="btn ghost" data-action="remove-picture" onClick={remove}>
          {t('REMOVE PICTURE')}
        </button>
      ) : null}
    </section>
  );
}

export function SetProfile({ state, client, store, back }) {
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
      <PictureControl state={state} client={client} store={store} name={name || (state.account ? state.account.handle : '')} />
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
