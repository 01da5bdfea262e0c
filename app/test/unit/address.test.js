import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BAD_ADDRESS, displayHost, normalizeServer } from '../../src/net/address.js';

test('server addresses normalise to an origin', () => {
  const cases = [
    ['chat.example.org/', 'https://chat.example.org'],
    ['  chat.example.org///  ', 'https://chat.example.org'],
    ['CHAT.Example.org', 'https://chat.example.org'],
    ['HTTPS://chat.example.org/path?q=1', 'https://chat.example.org'],
    ['http://192.168.1.20:8080/some/path', 'http://192.168.1.20:8080'],
    ['Http://10.0.0.1:443', 'http://10.0.0.1:443'],
    ['https://chat.example.org:443/', 'https://chat.example.org'],
    ['localhost:3000', 'https://localhost:3000'],
    ['[::1]:8443', 'https://[::1]:8443'],
    ['', ''],
    ['   ', ''],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeServer(input), expected, input);
});

test('unparsable addresses are an error', () => {
  for (const input of ['exa mple.org', 'https://[zz]', 'https://:80']) {
    assert.throws(() => normalizeServer(input), { message: BAD_ADDRESS }, input);
  }
});

test('hosts are shown with their port, or raw when unparsable', () => {
  const cases = [
    ['https://chat.example.org', 'chat.example.org'],
    ['http://10.0.0.1:8080', '10.0.0.1:8080'],
    ['not a url', 'not a url'],
  ];
  for (const [input, expected] of cases) assert.equal(displayHost(input), expected);
});
