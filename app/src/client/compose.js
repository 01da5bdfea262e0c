// The compose operations on existing messages: reactions, edits, deletions and hiding.
// rt: the client's runtime (see index.js). Returns the actions the screens call.
export function createComposer(rt) {
  void rt;
  return {};
}
