// Bottom sheets: the shared frame, the close-window question, the generic confirmation, and
// placeholders for sheets whose content arrives later.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';

// A bottom sheet that takes the focus while open and gives it back when closed. `ownEscape`:
// Escape closes it here (for sheets kept by a screen rather than in the page state, which the
// page's own Escape handling does not see).
export function Sheet({ name, label, onClose, children, ownEscape = false }) {
  const ref = useRef(null);
  useEffect(() => {
    const before = document.activeElement;
    if (ref.current) ref.current.focus();
    return () => {
      if (before && typeof before.focus === 'function') before.focus();
    };
  }, []);
  return (
    <div class="sheet-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <section
        class="sheet"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-sheet={name}
        tabIndex={-1}
        ref={ref}
        onKeyDown={
          ownEscape
            ? (e) => {
                if (e.key !== 'Escape') return;
                e.stopPropagation();
                onClose();
              }
            : undefined
        }
      >
        {children}
      </section>
    </div>
  );
}

export function CloseAskSheet({ onChoose, onClose, tray }) {
  const [remember, setRemember] = useState(true);
  return (
    <Sheet name="closeAsk" label={t('KEEP {APP} RUNNING?')} onClose={onClose}>
      <h2 class="title">{t('KEEP {APP} RUNNING?')}</h2>
      <p class="line">
        {tray === false
          ? t('This desktop has no system tray, so closing the window quits {app}.')
          : t('in the tray, {app} stays connected and shows new messages in the corner')}
      </p>
      <label class="check">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
        {t('remember my choice (change it in Settings › Notifications)')}
      </label>
      <div class="buttons">
        {tray === false ? null : (
          <button type="button" class="btn" onClick={() => onChoose('tray', remember)}>
            {t('KEEP IN TRAY')}
          </button>
        )}
        <button type="button" class="btn" onClick={() => onChoose('quit', remember)}>
          {t('QUIT')}
        </button>
        <button type="button" class="btn ghost" onClick={onClose}>
          {t('CANCEL')}
        </button>
      </div>
    </Sheet>
  );
}

// confirm: { title, question, note, yes, danger, resolve }
export function ConfirmSheet({ confirm, onClose }) {
  const answer = (yes) => {
    onClose();
    if (confirm && confirm.resolve) confirm.resolve(yes);
  };
  if (!confirm) return null;
  return (
    <Sheet name="confirm" label={confirm.title || confirm.question} onClose={() => answer(false)}>
      {confirm.title ? <h2 class="title">{confirm.title}</h2> : null}
      <p class="line pre">{confirm.question}</p>
      {confirm.note ? <p class="line dim">{confirm.note}</p> : null}
      <div class="buttons">
        <button type="button" class={confirm.danger ? 'btn danger' : 'btn'} data-action="confirm" onClick={() => answer(true)}>
          {confirm.yes || t('YES')}
        </button>
        <button type="button" class="btn ghost" data-action="cancel" onClick={() => answer(false)}>
          {t('CANCEL')}
        </button>
      </div>
    </Sheet>
  );
}

export function PlaceholderSheet({ name, onClose }) {
  return (
    <Sheet name={name} label={name} onClose={onClose}>
      <p class="line dim">{`> ${t('{what}: coming soon', { what: name })}_`}</p>
      <div class="buttons">
        <button type="button" class="btn ghost" onClick={onClose}>
          {t('CANCEL')}
        </button>
      </div>
    </Sheet>
  );
}
