// The page's entry: paint the remembered theme, mount the root, then load the state.
import './ui/styles.css';
import { render } from 'preact';
import { call } from './host.js';
import { store } from './state/index.js';
import { createSessionManager } from './net/session.js';
import { App } from './ui/app.jsx';
import { boot } from './ui/boot.js';
import { chooseLanguage, setLanguage } from './ui/i18n.js';
import { paintTheme, storedTheme } from './ui/theme.js';

performance.mark('tl-script-start');
paintTheme(storedTheme());
setLanguage(chooseLanguage(undefined, navigator.languages || [navigator.language]));

const session = createSessionManager({ store, call, version: APP_VERSION });
const closeNow = (action, remember) => call('closeNow', { action, remember }).catch(() => {});

render(<App store={store} session={session} closeNow={closeNow} />, document.getElementById('root'));
boot({ store, session, call });
