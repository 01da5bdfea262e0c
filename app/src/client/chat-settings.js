// Per-chat settings and contact actions: flags, timers, identity changes and profile pictures.
// rt: the client's runtime (see index.js). Returns the actions the screens call.
export function createChatSettings(rt) {
  void rt;
  return {};
}
