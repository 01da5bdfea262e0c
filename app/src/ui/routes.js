// The screen map: every screen, its parent for the back action, the tab bar, and the sheets.

export const SETTINGS_PAGES = [
  'set_profile',
  'set_privacy',
  'set_notify',
  'set_look',
  'set_voice',
  'set_server',
  'set_about',
  'set_update',
  'set_roadmap',
  'set_log',
  'set_admin',
];

export const SCREENS = [
  'setup',
  'lock',
  'chats',
  'thread',
  'profile',
  'verify',
  'newchat',
  'invite',
  'newgroup',
  'addmembers',
  'calls',
  'files',
  'keys',
  'settings',
  ...SETTINGS_PAGES,
];

export const SHEETS = ['attach', 'timer', 'react', 'reset', 'closeAsk', 'backup', 'restore', 'forgotPin', 'callAsk', 'confirm', 'emoji'];

export const TABS = ['chats', 'calls', 'files', 'settings'];

const FIXED_PARENTS = {
  thread: 'chats',
  profile: 'thread',
  newchat: 'chats',
  newgroup: 'newchat',
  addmembers: 'profile',
  calls: 'chats',
  files: 'chats',
  settings: 'chats',
  set_log: 'set_server',
};

// Screens that return to where they were opened from, and the UI field that records it.
export const RETURN_FIELDS = { verify: 'verifyFrom', invite: 'inviteFrom', keys: 'keysFrom' };

// An unknown screen name shows the chat list.
export function shownScreen(screen) {
  return SCREENS.includes(screen) ? screen : 'chats';
}

// The parent of a screen, or '' for screens without one (setup, lock, chats).
export function parentOf(screen, ui = {}) {
  const name = shownScreen(screen);
  if (Object.prototype.hasOwnProperty.call(RETURN_FIELDS, name)) {
    const from = ui[RETURN_FIELDS[name]];
    return from && SCREENS.includes(from) ? from : 'chats';
  }
  if (Object.prototype.hasOwnProperty.call(FIXED_PARENTS, name)) return FIXED_PARENTS[name];
  if (SETTINGS_PAGES.includes(name)) return 'settings';
  return '';
}

// The UI patch for the back action: close a what's-new overlay, the picture viewer or a sheet
// first, in that order; otherwise go to the parent. null when there is nothing to do.
export function backPatch(ui) {
  if (ui.whatsNew) return { whatsNew: null };
  if (ui.viewer) return { viewer: null };
  if (ui.sheet) return { sheet: '' };
  const parent = parentOf(ui.screen, ui);
  if (!parent) return null;
  return { screen: parent, sheet: '' };
}

// The UI patch for opening a screen: opening any screen closes the open sheet; the screens that
// return to where they came from record the current one.
export function openPatch(ui, screen, extra = {}) {
  const patch = { screen, sheet: '', ...extra };
  const field = RETURN_FIELDS[screen];
  if (field && !(field in extra)) patch[field] = shownScreen(ui.screen);
  return patch;
}

// Pressing a tab opens its screen and clears keysFrom; the CHATS tab shows the main list.
export function tabPatch(tab) {
  const patch = { screen: tab, sheet: '', keysFrom: '' };
  if (tab === 'chats') patch.archiveView = false;
  return patch;
}
