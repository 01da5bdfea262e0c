// Opening a link from a message: the asks-first rules with the confirmation sheet, then the host.
import { call } from '../host.js';
import { store } from '../state/index.js';
import { askConfirm } from './boot.js';
import { t } from './i18n.js';
import { openLink } from './links.js';

export function openMessageLink(url) {
  return openLink(url, {
    confirm: (question) => askConfirm(store, { question, yes: t('OPEN') }),
    call,
    translate: t,
  }).catch((e) => {
    store.showToast(e && e.message ? e.message : String(e));
    return false;
  });
}
