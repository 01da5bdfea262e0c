// A screen whose content arrives in a later version: its title and the way back.
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';

export function Placeholder({ name, title, onBack }) {
  return (
    <main class="screen" data-screen={name}>
      <Header title={t(title)} onBack={onBack} />
      <p class="line dim">{`> ${t('{what}: coming soon', { what: t(title).toLowerCase() })}_`}</p>
    </main>
  );
}
