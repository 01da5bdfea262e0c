// Keys & devices: the own fingerprint, one-time pre-keys, verified contacts and the device list.
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../client/errors.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { relativeDays } from '../format.js';
import { askConfirm } from '../boot.js';
import { deviceRows, fingerprint, verifiedCount } from '../people.js';

export function Keys({ state, client, store, back }) {
  const [print, setPrint] = useState('');
  const [devices, setDevices] = useState(null);
  const [problem, setProblem] = useState('');
  const session = client.session.current();
  const account = state.account;
  const loadDevices = () => {
    if (!session) return;
    session.api.myDevices().then(
      (reply) => setDevices(deviceRows(reply, account, session.apps)),
      (e) => setProblem(errorText(e)),
    );
  };
  useEffect(() => {
    client.engine
      .identityKey()
      .then((key) => fingerprint(key))
      .then(setPrint, () => setPrint(''));
    loadDevices();
  }, [session]);
  const unlink = async (d) => {
    const yes = await askConfirm(store, { question: t('unlink {device}?', { device: d.label }), note: t('it stops getting your messages and has to be linked again to use your account'), danger: true });
    if (!yes) return;
    try {
      await session.api.unlinkDevice(d.id);
      session.devices.drop(account.accountId);
      store.showToast('{name} unlinked. it can\u2019t read new messages any more', { name: d.label });
      loadDevices();
    } catch (e) {
      store.showToast(errorText(e));
    }
  };
  const counts = verifiedCount(state);
  const now = Date.now();
  return (
    <main class="screen" data-screen="keys">
      <Header title={t('KEYS & DEVICES')} onBack={back} />
      <h2 class="label section">{t('YOUR IDENTITY')}</h2>
      <p class="code" data-fingerprint>
        {print || '…'}
      </p>
      <div class="row static">
        <span class="row-label">{t('one-time prekeys')}</span>
        <span class="row-value" data-prekeys>
          {state.ui.prekeys === null || state.ui.prekeys === undefined ? '?' : state.ui.prekeys}
        </span>
      </div>
      <div class="buttons">
        <button type="button" class="btn" data-action="refill" onClick={() => client.prekeys.refillNow()}>
          {t('REFILL PREKEYS')}
        </button>
      </div>
      <div class="row static">
        <span class="row-label">{t('contacts verified')}</span>
        <span class="row-value" data-verified>{`${counts.verified} / ${counts.total}`}</span>
      </div>
      <h2 class="label section">{t('linked devices')}</h2>
      {problem ? <p class="line alert">{`> ${problem}`}</p> : null}
      <ul class="list" data-list="devices">
        {(devices || []).map((d) => (
          <li key={d.id} class="row static" data-device={d.id}>
            <span class="row-label">{t(d.label)}</span>
            <span class="row-value">
              {d.online ? `${t('online')}${d.app ? ` · ${d.app}` : ''}` : `${t('seen')} ${relativeDays(d.lastSeen, now, {}, t)}`}
            </span>
            {account.deviceId === 1 && !d.self ? (
              <button type="button" class="btn ghost" onClick={() => unlink(d)}>
                {t('UNLINK')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
    </main>
  );
}
