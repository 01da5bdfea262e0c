import { test } from 'node:test';
import assert from 'node:assert/strict';
import { asksFirstQuestion, asksFirstReason, findLinks, normalizeLink, openLink, shownLinkText } from '../../src/ui/links.js';

test('links are found and trimmed', () => {
  const cases = [
    ['see https://example.org/a.', ['https://example.org/a']],
    ['(see https://example.org/wiki/Foo_(bar)).', ['https://example.org/wiki/Foo_(bar)']],
    ['(https://example.org/x).', ['https://example.org/x']],
    ['[https://example.org/x]', ['https://example.org/x']],
    ['wow https://example.org/?q=1!?!', ['https://example.org/?q=1']],
    ['"https://example.org/q"', ['https://example.org/q']],
    ["it's at https://example.org/it's'", ["https://example.org/it's"]],
    ['**https://example.org/bold**', ['https://example.org/bold']],
    ['<https://example.org/a>', ['https://example.org/a']],
    ['go to www.example.org, now', ['https://www.example.org/']],
    ['http://localhost:8080/x', ['http://localhost:8080/x']],
    ['https://intranet/x', []],
    ['https://user:pw@example.org/', []],
    ['https://user@example.org/', []],
    ['ftp://example.org https://', []],
    ['two https://a.example and http://b.example/', ['https://a.example/', 'http://b.example/']],
    ['no links here', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(findLinks(text).map((l) => l.url), expected, text);
});

test('at most 20 links, each found at most 2112 characters long and valid at most 2048', () => {
  const many = Array.from({ length: 25 }, (_, i) => `https://e${i}.example`).join(' ');
  assert.equal(findLinks(many).length, 20);
  const long = `https://example.org/${'a'.repeat(2100)}`;
  assert.deepEqual(findLinks(long), []);
  const ok = `https://example.org/${'a'.repeat(2048 - 20)}`;
  assert.equal(ok.length, 2048);
  assert.deepEqual(findLinks(ok).map((l) => l.url), [ok]);
  assert.deepEqual(findLinks(`${ok}a`), []);
});

test('opening asks first for local, bare-IP, look-alike and plain-http addresses', () => {
  const cases = [
    ['https://example.org/', null],
    ['http://localhost:3000/', 'a program on this device'],
    ['https://app.localhost/', 'a program on this device'],
    ['https://192.168.1.1/', 'a bare IP address (it could be a device on your network)'],
    ['http://10.0.0.1/', 'a bare IP address (it could be a device on your network)'],
    ['https://[::1]/', 'a bare IP address (it could be a device on your network)'],
    ['https://xn--pple-43d.com/', 'a name written with look-alike letters'],
    ['https://www.xn--80ak6aa92e.com/', 'a name written with look-alike letters'],
    ['http://example.org/', 'an unencrypted (http) site'],
  ];
  for (const [url, reason] of cases) assert.equal(asksFirstReason(url), reason, url);
  assert.equal(
    asksFirstQuestion('http://example.org/', 'an unencrypted (http) site'),
    'This link goes to an unencrypted (http) site:\n\nhttp://example.org/\n\nOpen it?',
  );
});

test('openLink asks only where needed and opens through the host', async () => {
  const cases = [
    { url: 'https://example.org', answer: null, opened: 'https://example.org/' },
    { url: 'https://192.168.1.1', answer: true, opened: 'https://192.168.1.1/' },
    { url: 'https://192.168.1.1', answer: false, opened: null },
    { url: 'javascript:alert(1)', answer: null, opened: null },
  ];
  for (const c of cases) {
    const asked = [];
    const calls = [];
    const result = await openLink(c.url, {
      confirm: async (q) => (asked.push(q), c.answer),
      call: async (method, args) => calls.push([method, args]),
      translate: (s) => s,
    });
    assert.equal(asked.length, c.answer === null ? 0 : 1, c.url);
    assert.equal(result, c.opened !== null, c.url);
    assert.deepEqual(calls, c.opened ? [['openLink', { url: c.opened }]] : [], c.url);
  }
});

test('shown link text drops direction controls unless the host is punycode', () => {
  assert.equal(shownLinkText('https://example.org/\u202Eexe.txt'), 'https://example.org/exe.txt');
  assert.equal(shownLinkText('https://xn--pple-43d.com/\u202Ex'), 'https://xn--pple-43d.com/\u202Ex');
  assert.equal(normalizeLink('www.example.org'), 'https://www.example.org/');
});
