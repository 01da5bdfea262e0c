// The timer sheet: "MESSAGES VANISH AFTER" off, 1 hour, 1 day or 1 week.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n.js';

export const TIMER_CHOICES = [
  [0, 'off'],
  [3600, '1 hour'],
  [86400, '1 day'],
  [604800, '1 week'],
];

export function TimerSheet({ current, onChoose, onClose }) {
  const ref = useRef(null);
  useEffect(() => {
    const before = document.activeElement;
    if (ref.current) ref.current.focus();
    return () => {
      if (before && typeof before.focus === 'function') before.focus();
    };
  }, []);
  const keys = (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    onClose();
  };
  return (
    <div class="sheet-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <section class="sheet" role="dialog" aria-modal="true" aria-label={t('MESSAGES VANISH AFTER')} data-sheet="timer" tabIndex={-1} ref={ref} onKeyDown={keys}>
        <h2 class="title">{t('MESSAGES VANISH AFTER')}</h2>
        <div class="buttons column">
          {TIMER_CHOICES.map(([seconds, label]) => (
            <button
              type="button"
              key={seconds}
              class={(current || 0) === seconds ? 'btn on' : 'btn ghost'}
              aria-pressed={(current || 0) === seconds}
              data-timer={String(seconds)}
              onClick={() => onChoose(seconds)}
            >
              {t(label)}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
