// The timer sheet: "MESSAGES VANISH AFTER" off, 1 hour, 1 day or 1 week.
import { t } from '../i18n.js';
import { Sheet } from '../screens/sheets.jsx';

export const TIMER_CHOICES = [
  [0, 'off'],
  [3600, '1 hour'],
  [86400, '1 day'],
  [604800, '1 week'],
];

export function TimerSheet({ current, onChoose, onClose }) {
  return (
    <Sheet name="timer" label={t('MESSAGES VANISH AFTER')} onClose={onClose} ownEscape>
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
    </Sheet>
  );
}
