import { test } from 'node:test';
import assert from 'node:assert/strict';
import { alertFor } from '../../src/proto/alert.js';
import { cleanText, cutText } from '../../src/proto/clean.js';
import { isJpegDataUrl, isPictureData, jpegSize } from '../../src/proto/picture.js';
import { jpegBytes, jpegDataUrl } from '../helpers/jpeg.js';

test('alert class of every payload', () => {
  const call = (op) => ({ v: 1, t: 'call', op });
  const cases = [
    [{ t: 'msg' }, {}, 'message'],
    [{ t: 'msg' }, { ephemeral: true }, 'none'],
    [{ t: 'group' }, { invite: true }, 'message'],
    [{ t: 'group' }, {}, 'none'],
    [call('offer'), {}, 'call'],
    [call('answer'), {}, 'none'],
    [call('shareOn'), {}, 'none'],
    [call('shareOff'), {}, 'none'],
    [call('reject'), {}, 'callEnd'],
    [call('busy'), {}, 'callEnd'],
    [call('cancel'), {}, 'callEnd'],
    [call('hangup'), {}, 'callEnd'],
    [{ t: 'sync', inner: call('answer') }, { toOwnAccount: true }, 'callEnd'],
    [{ t: 'sync', inner: call('reject') }, { toOwnAccount: true }, 'callEnd'],
    [{ t: 'sync', inner: call('hangup') }, { toOwnAccount: true }, 'none'],
    [{ t: 'sync', inner: { t: 'receipt', status: 'read' } }, { toOwnAccount: true }, 'read'],
    [{ t: 'sync', inner: { t: 'receipt', status: 'read' } }, {}, 'none'],
    [{ t: 'sync', inner: { t: 'receipt', status: 'delivered' } }, { toOwnAccount: true }, 'none'],
    [{ t: 'react', on: true }, {}, 'reaction'],
    [{ t: 'react', on: false }, {}, 'none'],
    [{ t: 'typing' }, { ephemeral: true }, 'none'],
    [{ t: 'receipt' }, {}, 'none'],
    [{ t: 'profile' }, {}, 'none'],
  ];
  for (const [payload, options, expected] of cases) {
    assert.equal(alertFor(payload, options), expected, `${JSON.stringify(payload)} ${JSON.stringify(options)}`);
  }
});

test('cleaning removes control and invisible characters, trims and cuts', () => {
  const cases = [
    ['  plain  ', 10, 'plain'],
    ['a\u0000b\u001Fc\u007Fd\u009Fe', 20, 'abcde'],
    ['soft\u00ADhyphen', 20, 'softhyphen'],
    ['\u202Egnp.exe', 20, 'gnp.exe'],
    ['zero\u200Bwidth\u2060joiner\uFEFF', 30, 'zerowidthjoiner'],
    ['\u2066iso\u2069 \u061Cmark\u180E', 30, 'iso mark'],
    ['hangul\u3164filler\u115F\u1160\uFFA0', 30, 'hangulfiller'],
    ['braille\u2800blank', 30, 'brailleblank'],
    ['line\u2028sep\u2029', 30, 'linesep'],
    ['abcdef', 3, 'abc'],
    ['ab😀', 3, 'ab'],
    ['ab😀', 4, 'ab😀'],
    [42, 10, ''],
  ];
  for (const [input, limit, expected] of cases) assert.equal(cleanText(input, limit), expected, JSON.stringify(input));
  assert.equal(cutText('😀😀', 3), '😀');
});

test('picture data check', () => {
  const cases = [
    ['empty means no picture', '', true],
    ['small jpeg', jpegDataUrl(256, 256), true],
    ['progressive jpeg frame', jpegDataUrl(100, 50, { frameMarker: 0xc2 }), true],
    ['2048 square', jpegDataUrl(2048, 2048), true],
    ['too wide', jpegDataUrl(2049, 10), false],
    ['too tall', jpegDataUrl(10, 2049), false],
    ['zero size', jpegDataUrl(0, 10), false],
    ['png prefix', 'data:image/png;base64,/9j/', false],
    ['not base64', 'data:image/jpeg;base64,/9j/@@@', false],
    ['not a jpeg', `data:image/jpeg;base64,${btoa('GIF89a-----')}`, false],
    ['jpeg without a frame header', `data:image/jpeg;base64,${btoa(String.fromCharCode(0xff, 0xd8, 0xff, 0xd9))}`, false],
    ['over 60000 characters', jpegDataUrl(16, 16, { padTo: 45100 }), false],
    ['not text', 12, false],
  ];
  for (const [name, value, expected] of cases) assert.equal(isPictureData(value), expected, name);
  assert.equal(isJpegDataUrl(jpegDataUrl(16, 16, { padTo: 45100 }), 80000), true);
  assert.deepEqual(jpegSize(jpegBytes(640, 480)), { width: 640, height: 480 });
  assert.equal(jpegSize(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff])), null);
});
