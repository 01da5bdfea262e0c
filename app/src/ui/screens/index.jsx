// Which component draws each screen, and the screen titles.
import { Placeholder } from './placeholder.jsx';
import { Settings } from './settings.jsx';
import { Setup } from './setup.jsx';
import { Chats } from './chats.jsx';
import { Thread } from './thread.jsx';
import { NewChat } from './newchat.jsx';
import { Invite } from './invite.jsx';
import { Keys } from './keys.jsx';
import { SetProfile } from './set-profile.jsx';
import { Profile } from './profile.jsx';
import { Verify } from './verify.jsx';

export const TITLES = {
  setup: 'SETUP',
  lock: 'LOCKED',
  chats: 'CHATS',
  thread: 'CHAT',
  profile: 'CONTACT',
  verify: 'SAFETY NUMBER',
  newchat: 'NEW CHAT',
  invite: 'INVITE',
  newgroup: 'NEW GROUP',
  addmembers: 'ADD PEOPLE',
  calls: 'CALLS',
  files: 'FILES',
  keys: 'KEYS & DEVICES',
  settings: 'SETTINGS',
  set_profile: 'PROFILE',
  set_privacy: 'PRIVACY',
  set_notify: 'NOTIFICATIONS',
  set_look: 'APPEARANCE',
  set_voice: 'VOICE & AUDIO',
  set_server: 'SERVER',
  set_about: 'ABOUT',
  set_update: 'UPDATES',
  set_roadmap: 'ROADMAP',
  set_log: 'SERVER LOG',
  set_admin: 'ADMIN PANEL',
};

// Screens drawn by a real component; every other screen is a placeholder for now.
const REAL = {
  setup: Setup,
  chats: Chats,
  thread: Thread,
  profile: Profile,
  verify: Verify,
  newchat: NewChat,
  invite: Invite,
  keys: Keys,
  settings: Settings,
  set_profile: SetProfile,
};

export function Screen({ name, state, back, open, client, store }) {
  const Real = REAL[name];
  if (Real) return <Real state={state} back={back} open={open} client={client} store={store} />;
  return <Placeholder name={name} title={TITLES[name] || name.toUpperCase()} onBack={back} />;
}
