// The app root: nothing until the state is loaded, then the load-error screen, the unlinked
// screen, or the current screen inside the frame.
import { useEffect } from 'preact/hooks';
import { useStore } from './use-store.js';
import { ErrorBoundary } from './boundary.jsx';
import { TabBar, Toast } from './frame.jsx';
import { backPatch, openPatch, parentOf, shownScreen, tabPatch, TABS } from './routes.js';
import { Screen } from './screens/index.jsx';
import { LoadError, Unlinked } from './screens/status.jsx';
import { CloseAskSheet, ConfirmSheet, PlaceholderSheet } from './screens/sheets.jsx';
import { totalUnread } from '../state/chats.js';

// Marks the moment the first screen after loading is drawn (read by the page tests).
function useFirstScreenMark(loaded) {
  useEffect(() => {
    if (loaded && performance.getEntriesByName('tl-first-screen').length === 0) performance.mark('tl-first-screen');
  }, [loaded]);
}

export function App({ store, client, closeNow }) {
  const session = client.session;
  const state = useStore(store);
  useFirstScreenMark(state.loaded);
  if (!state.loaded) return <div class="page" />;
  if (state.loadError) return <LoadError message={state.loadError} />;
  if (state.ui.unlinked) return <Unlinked onRetry={() => session.retry()} />;

  const { ui } = state;
  const screen = shownScreen(ui.screen);
  const back = parentOf(screen, ui) ? () => store.setUi(backPatch({ ...ui, sheet: '', viewer: null, whatsNew: null })) : undefined;
  const open = (name, extra) => store.setUi(openPatch(ui, name, extra));
  const closeSheet = () => store.setUi({ sheet: '', confirm: null });
  const counts = { chats: totalUnread(state.chats, state.contacts), calls: 0 };

  let sheet = null;
  if (ui.sheet === 'closeAsk') {
    sheet = <CloseAskSheet tray={ui.closeTray} onClose={closeSheet} onChoose={(action, remember) => { closeSheet(); closeNow(action, remember); }} />;
  } else if (ui.sheet === 'confirm') {
    sheet = <ConfirmSheet confirm={ui.confirm} onClose={closeSheet} />;
  } else if (ui.sheet) {
    sheet = <PlaceholderSheet name={ui.sheet} onClose={closeSheet} />;
  }

  return (
    <div class="page">
      <ErrorBoundary key={screen} onBack={() => store.setUi({ screen: 'chats', sheet: '', active: '' })}>
        <Screen name={screen} state={state} back={back} open={open} client={client} store={store} />
      </ErrorBoundary>
      {TABS.includes(screen) ? <TabBar screen={screen} counts={counts} onTab={(tab) => store.setUi(tabPatch(tab))} /> : null}
      {sheet}
      <Toast text={ui.toast} />
    </div>
  );
}
