// The client state's shape and its defaults.

export const STATE_KEY = 'state/v1';
export const MAX_MESSAGES = 3000;

export const DEFAULT_SETTINGS = Object.freeze({
  myName: '',
  myAbout: 'off the grid',
  disappear: false,
  receipts: true,
  typingInd: true,
  linkPreviews: true,
  lock: false,
  hideSwitcher: true,
  notify: true,
  showContent: false,
  sounds: true,
  accent: 'white',
  customColor: Object.freeze({ h: 0, s: 0, l: 72 }),
  unreadInverse: false,
  recentEmoji: Object.freeze(['👍', '😂', '❤️', '🔥', '🎉', '😎', '🙏', '💯']),
  biometric: false,
  backgroundAlerts: true,
  appIcon: 'bubble',
  chatTextScale: 1,
  clock24: false,
  timeZone: '',
  whatsNewSeen: '',
});

export function defaultUi() {
  return {
    screen: 'setup',
    sheet: '',
    active: '',
    query: '',
    drafts: {},
    toast: '',
    connection: 'offline',
    verifyFrom: 'thread',
    inviteFrom: 'newchat',
    lockFrom: 'chats',
    keysFrom: '',
    pinChange: false,
    callAsk: null,
    callAskShare: false,
    overLock: false,
    resetServer: false,
    confirm: null,
    viewer: null,
    doc: null,
    reactMsgId: '',
    replyTo: '',
    editId: '',
    editBefore: '',
    editChat: '',
    emojiMode: 'compose',
    emojiTab: 'emoji',
    emojiCat: 'recent',
    memeQuery: '',
    prekeys: null,
    whatsNew: null,
    unlinked: false,
    call: null,
  };
}

export function emptyState() {
  return {
    account: null,
    settings: { ...DEFAULT_SETTINGS },
    contacts: [],
    chats: {},
    ui: defaultUi(),
    loaded: false,
  };
}
