// The safety number with a person: 60 digits in 12 groups of 5, its QR code, marking it
// verified, and accepting a changed number without comparing.
import { useEffect, useState } from 'preact/hooks';
import { getChat, getContact } from '../../state/chats.js';
import { base64ToBytes } from '../../proto/base64.js';
import { Header } from '../frame.jsx';
import { t } from '../i18n.js';
import { qrPath, toHex } from '../contact/qr.js';
import { digitGroups } from '../contact/digits.js';

function Qr({ scannable }) {
  const bytes = scannable ? base64ToBytes(scannable) : null;
  if (!bytes || !bytes.length) return null;
  const { size, path } = qrPath(bytes);
  return (
    <svg class="qr" data-qr data-qr-payload={toHex(bytes)} viewBox={`0 0 ${size} ${size}`} width="232" height="232" role="img" aria-label={t('QR code')} shape-rendering="crispEdges">
      <rect width={size} height={size} fill="#fff" />
      <path d={path} fill="#000" />
    </svg>
  );
}

export function Verify({ state, client, back }) {
  const id = state.ui.active;
  const contact = getContact(state, id);
  const chat = getChat(state, id) || { id, msgs: [] };
  const [number, setNumber] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  useEffect(() => {
    let live = true;
    setNumber(null);
    client.safetyNumber(id).then((n) => live && setNumber(n));
    return () => {
      live = false;
    };
  }, [id, rev, !!chat.identityChanged]);

  const name = contact ? contact.name || 'unknown' : 'unknown';
  const act = async (job) => {
    if (busy) return;
    setBusy(true);
    const answer = await job();
    setBusy(false);
    if (answer === 'changed') setRev((r) => r + 1);
  };
  const groups = number ? digitGroups(number.digits) : [];
  const changed = !!chat.identityChanged || !!(number && number.changed);
  return (
    <main class="screen verify" data-screen="verify" data-chat-id={id}>
      <Header title={t('SAFETY NUMBER')} onBack={back} />
      <p class="line" data-name>
        {name}
      </p>
      {!number ? (
        <p class="line dim" data-loading>{`> ${t('working...')}_`}</p>
      ) : number.missing ? (
        <p class="line dim" data-missing>{`> ${t(number.missing)}_`}</p>
      ) : number.error ? (
        <p class="line alert" data-error>{`> ${number.error}_`}</p>
      ) : (
        <>
          <p class="line dim">{t('compare these numbers with {name}, in person or on a call', { name })}</p>
          <div class="safety-number" data-safety-number={number.digits}>
            {groups.map((g, i) => (
              <span key={i} class="digit-group" data-group={g}>
                {g}
              </span>
            ))}
          </div>
          <Qr scannable={number.scannable} />
          <div class="buttons column">
            <button
              type="button"
              class={chat.verified ? 'btn on' : 'btn'}
              data-action="mark-verified"
              aria-pressed={!!chat.verified}
              disabled={busy}
              onClick={() => act(() => client.markVerified(id, !chat.verified, number.digits))}
            >
              {chat.verified ? t('[x] VERIFIED') : t('I COMPARED · MARK AS VERIFIED')}
            </button>
            {changed ? (
              <button type="button" class="btn ghost" data-action="accept-new" disabled={busy} onClick={() => act(() => client.acceptNewNumber(id, number.digits))}>
                {t('ACCEPT NEW NUMBER WITHOUT VERIFYING')}
              </button>
            ) : null}
          </div>
        </>
      )}
    </main>
  );
}
