import { test } from 'node:test';
import assert from 'node:assert/strict';
import { replaceEmoticon, searchMessages, shortNameOffer, stepMatch, takeOffer } from '../../src/ui/thread/helpers.js';
import { EMOJI_CATEGORIES, EMOTICONS, QUICK_REACTIONS, SHORT_NAMES } from '../../src/ui/thread/emoji.js';
import { MEME_CAPTIONS, MEME_CARDS, findMemes } from '../../src/ui/thread/memes.js';
import { validatePayload } from '../../src/proto/validate.js';

test('short names are offered after ":" and 2 to 30 name characters, starting matches first', () => {
  const cases = [
    ['hi :smi', ['smile', 'smiley', 'slight_smile', 'sweat_smile', 'smiling_imp', 'smiling_face_with_hearts', 'smirk']],
    [':+1', ['+1']],
    ['look :fire', ['fire']],
    ['a:smile', null],
    [':s', null],
    [`:${'a'.repeat(31)}`, null],
    [':zzzzqq', null],
  ];
  for (const [before, names] of cases) {
    const offer = shortNameOffer(before);
    if (names === null) assert.equal(offer, null, before);
    else {
      const got = offer.items.map((i) => i.name);
      assert.deepEqual(got.slice(0, 2), names.slice(0, 2), before);
      assert.ok(got.length <= 8 && new Set(offer.items.map((i) => i.emoji)).size === got.length, `${before}: at most 8 distinct emoji`);
      for (const n of got) assert.ok(n.includes(offer.query), before);
    }
  }
  const offer = shortNameOffer('so :thumbsu');
  assert.deepEqual(takeOffer('so :thumbsu and', 11, offer, '👍'), { text: 'so 👍 and', caret: 5 });
});

test('an emoticon followed by a space becomes its emoji, only at the start or after a space', () => {
  const cases = [
    [':) ', '🙂 '],
    ['ok :D ', 'ok 😄 '],
    ['<3 ', '❤️ '],
    ['</3 ', '💔 '],
    ["sad :'( ", 'sad 😢 '],
    ['x:) ', null],
    [':)', null],
    ['http://x ', null],
  ];
  for (const [before, after] of cases) assert.equal(replaceEmoticon(before), after, before);
});

test('in-chat search: every word, any case, text or file name; stepping through matches', () => {
  const msgs = [
    { id: 'a', from: 'me', text: 'The Quick fox' },
    { id: 'b', from: 'x', text: '[photo] cat.jpg', att: { name: 'fox-report.pdf' } },
    { id: 's', from: 'system', system: true, text: 'quick fox' },
    { id: 'd', from: 'x', text: '', deleted: true },
    { id: 'c', from: 'x', text: 'quick brown fox' },
  ];
  assert.deepEqual(searchMessages(msgs, 'fox'), ['a', 'b', 'c']);
  assert.deepEqual(searchMessages(msgs, 'FOX quick'), ['a', 'c']);
  assert.deepEqual(searchMessages(msgs, 'report'), ['b']);
  assert.deepEqual(searchMessages(msgs, '   '), []);
  assert.deepEqual(searchMessages(msgs, 'zebra'), []);
  assert.equal(stepMatch(-1, 3, true), 2, 'a new search starts at the newest');
  assert.equal(stepMatch(2, 3, true), 1, 'Enter goes older');
  assert.equal(stepMatch(0, 3, true), 2, 'and wraps');
  assert.equal(stepMatch(1, 3, false), 2, 'Shift+Enter goes newer');
  assert.equal(stepMatch(0, 0, true), -1);
});

test('the emoji and meme data have the advertised sizes and valid cards', () => {
  assert.equal(QUICK_REACTIONS.length, 8);
  assert.equal(Object.keys(SHORT_NAMES).length, 180);
  assert.equal(Object.keys(EMOTICONS).length, 36);
  assert.deepEqual(EMOJI_CATEGORIES.map(([n]) => n), ['SMILEYS', 'GESTURES', 'HEARTS & SYMBOLS', 'ANIMALS & NATURE', 'FOOD & DRINK', 'ACTIVITIES', 'TRAVEL & PLACES', 'OBJECTS']);
  assert.equal(MEME_CARDS.length, 36);
  assert.equal(MEME_CAPTIONS.length, 12);
  for (const c of MEME_CARDS) {
    const meme = { e: c.e, bg: c.bg, top: c.top, bottom: c.bottom };
    const checked = validatePayload({ v: 1, t: 'msg', id: 'm', ts: 1, text: `[meme] ${c.top}`, meme });
    assert.deepEqual(checked && checked.meme, meme, c.top);
  }
  assert.deepEqual(findMemes('DEBUG').map((c) => c.e), ['🦆']);
  assert.equal(findMemes('').length, 36);
});
