// The built-in meme cards (an emoji, a background colour, a top and a bottom line, search tags)
// and the extra captions that can be put on any card.

const card = (e, bg, top, bottom, tags) => Object.freeze({ e, bg, top, bottom, tags });

export const MEME_CARDS = Object.freeze([
  card('🐸', '#2e7d32', 'it works', 'on my machine', 'frog works machine dev'),
  card('🔥', '#b71c1c', 'this is fine', 'everything is fine', 'fire fine calm'),
  card('😎', '#1565c0', 'deal with it', '', 'cool sunglasses'),
  card('🤔', '#6a1b9a', 'hmm', 'interesting', 'thinking hmm'),
  card('🙃', '#ef6c00', 'monday again', 'somehow', 'monday week'),
  card('☕', '#4e342e', 'first coffee', 'then words', 'coffee morning'),
  card('🐛', '#33691e', "it's not a bug", "it's a feature", 'bug feature dev'),
  card('🚀', '#0d47a1', 'ship it', '', 'ship launch release'),
  card('🧠', '#ad1457', 'big brain', 'time', 'smart brain idea'),
  card('😴', '#37474f', 'five more minutes', '', 'sleep tired'),
  card('🍕', '#e65100', 'pizza', 'solves everything', 'food pizza'),
  card('💯', '#c62828', 'one hundred', 'percent', 'agree yes'),
  card('🤷', '#455a64', 'who knows', '', 'shrug dunno'),
  card('👀', '#212121', 'i saw that', '', 'eyes watching'),
  card('🎉', '#8e24aa', 'we did it', '', 'party win celebrate'),
  card('😭', '#1e88e5', 'not again', '', 'cry sad'),
  card('💀', '#000000', "i'm dead", 'lol', 'dead laugh'),
  card('🙏', '#f9a825', 'please', 'just this once', 'please beg'),
  card('🤝', '#00897b', 'deal', '', 'agree handshake'),
  card('🐢', '#558b2f', 'slowly', 'but surely', 'slow turtle'),
  card('🦆', '#fbc02d', 'rubber duck', 'explain it to me', 'duck debug'),
  card('⏰', '#d84315', 'already late', '', 'late time'),
  card('🌧️', '#546e7a', 'mood', '', 'rain mood sad'),
  card('🏆', '#ff8f00', 'winner', '', 'win trophy'),
  card('🫠', '#7b1fa2', 'melting', '', 'melt hot'),
  card('🤡', '#d32f2f', 'me trusting', 'the estimate', 'clown estimate'),
  card('🍿', '#c2185b', 'watching this', 'unfold', 'popcorn drama'),
  card('🧊', '#0277bd', 'stay cool', '', 'cool ice calm'),
  card('📦', '#6d4c41', 'it shipped', 'finally', 'package delivery'),
  card('🔒', '#263238', 'end-to-end', 'encrypted', 'lock private secure'),
  card('🐱', '#5d4037', 'no thoughts', 'just vibes', 'cat vibes'),
  card('🐶', '#8d6e63', 'good boy', '', 'dog good'),
  card('🌮', '#f57f17', 'taco', 'tuesday', 'food taco'),
  card('🎯', '#b71c1c', 'nailed it', '', 'target nailed'),
  card('🥳', '#6a1b9a', 'friday', 'at last', 'party friday weekend'),
  card('🫡', '#2e7d32', 'on it', '', 'salute yes'),
]);

export const MEME_CAPTIONS = Object.freeze([
  ['me', 'every time'],
  ['nobody:', 'absolutely nobody:'],
  ['when the build', 'is green'],
  ['expectation', 'reality'],
  ['plot', 'twist'],
  ['same', ''],
  ['current', 'status'],
  ['big', 'mood'],
  ['not me', 'again'],
  ['tell me', 'without telling me'],
  ['it do be', 'like that'],
  ['certified', 'classic'],
]);

// The cards matching a search (their lines or tags), all when the search is empty.
export function findMemes(query) {
  const q = String(query || '').trim().toLowerCase();
  const all = MEME_CARDS.map((c, index) => ({ ...c, index }));
  if (!q) return all;
  return all.filter((c) => `${c.top} ${c.bottom} ${c.tags}`.toLowerCase().includes(q));
}
