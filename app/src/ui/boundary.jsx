// Catches a drawing error in one screen and offers the way back to the chat list.
import { Component } from 'preact';
import { t } from './i18n.js';

export const ERROR_TEXT_MAX = 200;

export function errorText(error) {
  const text = error && error.message ? String(error.message) : String(error);
  return text.slice(0, ERROR_TEXT_MAX);
}

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null };
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  componentDidCatch(error) {
    console.error(`screen: ${errorText(error)}`);
    this.setState({ error });
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main class="screen center" role="alert" data-screen="error">
        <h1 class="title">{t("THIS SCREEN COULDN'T OPEN")}</h1>
        <p class="line">{t('Your chats and keys are fine. Go back and try again.')}</p>
        <pre class="error-text">{errorText(error)}</pre>
        <button
          type="button"
          class="btn"
          onClick={() => {
            this.setState({ error: null });
            this.props.onBack();
          }}
        >
          {t('BACK TO CHATS')}
        </button>
      </main>
    );
  }
}
