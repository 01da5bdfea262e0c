import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backPatch, openPatch, parentOf, SCREENS, SETTINGS_PAGES, shownScreen, tabPatch } from '../../src/ui/routes.js';
import { defaultUi } from '../../src/state/defaults.js';

test('every screen has its parent', () => {
  const ui = { ...defaultUi(), verifyFrom: 'profile', inviteFrom: 'set_server', keysFrom: 'settings' };
  const cases = {
    setup: '',
    lock: '',
    chats: '',
    thread: 'chats',
    profile: 'thread',
    verify: 'profile',
    newchat: 'chats',
    invite: 'set_server',
    newgroup: 'newchat',
    addmembers: 'profile',
    calls: 'chats',
    files: 'chats',
    keys: 'settings',
    settings: 'chats',
    set_log: 'set_server',
  };
  for (const page of SETTINGS_PAGES) if (page !== 'set_log') cases[page] = 'settings';
  assert.deepEqual(Object.keys(cases).sort(), [...SCREENS].sort());
  for (const [screen, parent] of Object.entries(cases)) assert.equal(parentOf(screen, ui), parent, screen);
  assert.equal(parentOf('keys', { keysFrom: '' }), 'chats');
  assert.equal(parentOf('verify', { verifyFrom: 'bogus' }), 'chats');
});

test('unknown screens show the chat list', () => {
  assert.equal(shownScreen('nope'), 'chats');
  assert.equal(shownScreen('__proto__'), 'chats');
  assert.equal(parentOf('constructor', {}), '');
});

test('back closes overlays and sheets first, then goes to the parent', () => {
  const base = { ...defaultUi(), screen: 'profile' };
  const cases = [
    [{ whatsNew: { v: 1 }, viewer: 'a', sheet: 'timer' }, { whatsNew: null }],
    [{ viewer: 'a', sheet: 'timer' }, { viewer: null }],
    [{ sheet: 'timer' }, { sheet: '' }],
    [{}, { screen: 'thread', sheet: '' }],
    [{ screen: 'chats' }, null],
    [{ screen: 'set_log' }, { screen: 'set_server', sheet: '' }],
  ];
  for (const [patch, expected] of cases) assert.deepEqual(backPatch({ ...base, ...patch }), expected, JSON.stringify(patch));
});

test('opening a screen closes the sheet and records where verify, invite and keys came from', () => {
  const ui = { ...defaultUi(), screen: 'profile', sheet: 'timer' };
  assert.deepEqual(openPatch(ui, 'verify'), { screen: 'verify', sheet: '', verifyFrom: 'profile' });
  assert.deepEqual(openPatch(ui, 'thread', { active: 'x' }), { screen: 'thread', sheet: '', active: 'x' });
  assert.deepEqual(openPatch({ ...ui, screen: 'settings' }, 'keys'), { screen: 'keys', sheet: '', keysFrom: 'settings' });
  assert.deepEqual(tabPatch('files'), { screen: 'files', sheet: '', keysFrom: '' });
  assert.deepEqual(tabPatch('chats'), { screen: 'chats', sheet: '', keysFrom: '', archiveView: false }, 'the CHATS tab leaves the archive view');
});
