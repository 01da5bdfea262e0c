// Whole-page screens that replace the frame: the load error and the unlinked computer.
import { t } from '../i18n.js';

export function LoadError({ message }) {
  return (
    <main class="screen center" role="alert" data-screen="load-error">
      <h1 class="title alert">{t("CAN'T OPEN YOUR DATA")}</h1>
      <p class="line">
        {t(
          "{app} couldn't unlock its encrypted storage on this phone. Nothing has been changed or deleted. Close the app fully and open it again.",
        )}
      </p>
      <pre class="error-text">{message}</pre>
    </main>
  );
}

export function Unlinked({ onRetry }) {
  return (
    <main class="screen center" role="alert" data-screen="unlinked">
      <h1 class="title alert">{t('THIS COMPUTER WAS UNLINKED')}</h1>
      <button type="button" class="btn" onClick={onRetry}>
        {t('TRY AGAIN')}
      </button>
    </main>
  );
}
