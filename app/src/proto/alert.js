// The alert class a sender attaches to each send, from which the server decides whether to wake
// the recipient's device.

const CALL_END = ['reject', 'busy', 'cancel', 'hangup'];

// options: ephemeral (sent as ephemeral, e.g. typing), invite (a `group` sent as the invitation
// to a member being added), toOwnAccount (a `sync` sent to the user's own devices).
export function alertFor(payload, { ephemeral = false, invite = false, toOwnAccount = false } = {}) {
  if (ephemeral || !payload) return 'none';
  switch (payload.t) {
    case 'msg':
      return 'message';
    case 'group':
      return invite ? 'message' : 'none';
    case 'call':
      if (payload.op === 'offer') return 'call';
      return CALL_END.includes(payload.op) ? 'callEnd' : 'none';
    case 'sync': {
      const inner = payload.inner || {};
      if (inner.t === 'call' && (inner.op === 'answer' || inner.op === 'reject')) return 'callEnd';
      if (toOwnAccount && inner.t === 'receipt' && inner.status === 'read') return 'read';
      return 'none';
    }
    case 'react':
      return payload.on === true ? 'reaction' : 'none';
    default:
      return 'none';
  }
}
