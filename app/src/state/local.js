// Small flags in the webview's plain local storage (not secret; they survive a state reset).

export const LOCAL_KEYS = Object.freeze({
  theme: 'lw-theme',
  accent: 'lw-accent',
  freshKeysAfterRestore: 'tessaline.freshKeysAfterRestore',
  pinResetAfterRestore: 'tessaline.pinResetAfterRestore',
  accessTold: 'tessaline.accessTold',
  profileKeyShared: 'tessaline.profileKeyShared',
  profileKeyTell: 'tessaline.profileKeyTell',
  profileKeyTold: 'tessaline.profileKeyTold',
});

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function readLocal(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // storage full or disabled: the flag is lost, nothing else depends on it succeeding
  }
}

export function removeLocal(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // as above
  }
}

// Reads a flag and removes it.
export function takeLocal(key) {
  const value = readLocal(key);
  if (value !== null) removeLocal(key);
  return value;
}
