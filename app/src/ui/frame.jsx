// The frame around every screen: header with the back button, the tab bar, the toast line.
import { t } from './i18n.js';
import { TABS } from './routes.js';

export function Header({ title, onBack, backLabel = 'Back', children }) {
  return (
    <header class="header">
      {onBack ? (
        <button type="button" class="back" aria-label={t(backLabel)} onClick={onBack}>
          {'<'}
        </button>
      ) : null}
      <h1 class="title">{title}</h1>
      {children}
    </header>
  );
}

export function countLabel(n) {
  if (!Number.isFinite(n) || n <= 0) return '';
  return n > 99 ? '99+' : String(Math.floor(n));
}

export function TabBar({ screen, counts, onTab }) {
  return (
    <nav class="tabbar" aria-label={t('Main')}>
      {TABS.map((tab) => {
        const count = countLabel(counts[tab]);
        return (
          <button
            type="button"
            key={tab}
            class={tab === screen ? 'tab on' : 'tab'}
            aria-current={tab === screen ? 'page' : undefined}
            data-tab={tab}
            onClick={() => onTab(tab)}
          >
            {t(tab.toUpperCase())}
            {count ? <span class="count">{count}</span> : null}
          </button>
        );
      })}
    </nav>
  );
}

export function Toast({ text }) {
  if (!text) return null;
  return (
    <div class="toast" role="status" aria-live="polite">
      {`> ${text}`}
    </div>
  );
}
