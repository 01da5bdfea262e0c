// The only way the page reaches the native host. Tests install their own host with setHost.

let override = null;

export function setHost(impl) {
  override = impl;
}

export function hasHost() {
  return !!(override || (typeof window !== 'undefined' && window.lwDesktop));
}

export function call(method, args = {}) {
  const impl = override || (typeof window !== 'undefined' ? window.lwDesktop : undefined);
  if (!impl || typeof impl.call !== 'function') return Promise.reject(new Error('this page runs outside the app'));
  try {
    return Promise.resolve(impl.call(method, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export const host = { call };
