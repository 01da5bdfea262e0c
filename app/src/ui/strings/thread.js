// Translation rows of the conversation features: message actions, replies, edits, reactions,
// the emoji sheet, typing and the in-chat search. Same layout as ../strings.js.
export const THREAD_ROWS = [];
