// The page's entry: paint the remembered theme, mount the root, then load the state.
import './ui/styles.css';
import './ui/thread.css';
import './ui/profile.css';
import { render } from 'preact';
import { call } from './host.js';
import { store } from './state/index.js';
import { createClient } from './client/index.js';
import { App } from './ui/app.jsx';
import { boot } from './ui/boot.js';
import { APP_NAME, chooseLanguage, setLanguage, translate } from './ui/i18n.js';
import { paintTheme, storedTheme } from './ui/theme.js';

performance.mark('tl-script-start');
paintTheme(storedTheme());
setLanguage(chooseLanguage(undefined, navigator.languages || [navigator.language]));

const client = createClient({ store, call, version: APP_VERSION, appName: APP_NAME, translate });
const closeNow = (action, remember) => call('closeNow', { action, remember }).catch(() => {});

render(<App store={store} client={client} closeNow={closeNow} />, document.getElementById('root'));
boot({ store, session: client.session, call, front: client.front });
