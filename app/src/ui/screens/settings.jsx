// The settings list: the own profile row and one row per settings page.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../host.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { initials } from '../format.js';
import { ACCENTS } from '../theme.js';

function accentLabel(settings) {
  if (settings.accent === 'custom') return 'CUSTOM';
  return Object.prototype.hasOwnProperty.call(ACCENTS, settings.accent) ? ACCENTS[settings.accent].label : ACCENTS.white.label;
}

export function rows(state, appInfo) {
  const { settings, account, ui } = state;
  const list = [
    { page: 'set_privacy', label: 'Privacy & security', value: settings.lock ? t('locked') : '' },
    { page: 'set_notify', label: 'Notifications', value: settings.notify ? t('on') : t('off') },
    { page: 'set_look', label: 'Appearance', value: accentLabel(settings) },
    { page: 'set_voice', label: 'Voice & audio', value: t('devices, noise, mic test') },
    { page: 'set_server', label: 'Server', value: t(ui.connection) },
  ];
  if (account && account.isAdmin) list.push({ page: 'set_admin', label: 'Admin panel', value: t('members, invites, privacy') });
  list.push(
    { page: 'keys', label: 'Keys & Devices', value: '' },
    { page: 'set_update', label: 'Updates', value: '' },
    { page: 'set_about', label: 'About', value: appInfo ? appInfo.version : '' },
    { page: 'set_roadmap', label: 'Roadmap', value: '' },
  );
  return list;
}

export function Settings({ state, open }) {
  const [appInfo, setAppInfo] = useState(null);
  useEffect(() => {
    let live = true;
    call('appInfo')
      .then((info) => live && setAppInfo(info))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const name = state.settings.myName || (state.account ? state.account.handle : '');
  return (
    <main class="screen" data-screen="settings">
      <Header title={t('SETTINGS')} />
      <button type="button" class="row profile-row" onClick={() => open('set_profile')}>
        <span class="avatar">{initials(name)}</span>
        <span class="row-label">{name}</span>
        <span class="row-value">{state.settings.myAbout}</span>
      </button>
      <ul class="list">
        {rows(state, appInfo).map((row) => (
          <li key={row.page}>
            <button type="button" class="row" data-page={row.page} onClick={() => open(row.page, row.page === 'keys' ? { keysFrom: 'settings' } : {})}>
              <span class="row-label">{t(row.label)}</span>
              <span class="row-value">{row.value}</span>
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}
