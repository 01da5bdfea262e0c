// Caches on top of the API: recipients' device lists and the sender certificate.

export const DEVICE_LIST_TTL_MS = 600000;
export const CERTIFICATE_MARGIN_MS = 7200000;

export class DeviceListCache {
  constructor(fetchDevices, now = () => Date.now()) {
    this.fetchDevices = fetchDevices; // account id -> { devices, caps }
    this.now = now;
    this.entries = new Map();
  }

  async lookup(account, { force = false } = {}) {
    const cached = this.entries.get(account);
    if (!force && cached && this.now() - cached.at < DEVICE_LIST_TTL_MS) return cached;
    const reply = (await this.fetchDevices(account)) || {};
    const devices = Array.isArray(reply.devices) ? reply.devices.filter((d) => Number.isInteger(d) && d > 0) : [];
    const caps = reply.caps && typeof reply.caps === 'object' && !Array.isArray(reply.caps) ? reply.caps : {};
    const entry = { devices, caps, at: this.now() };
    this.entries.set(account, entry);
    return entry;
  }

  // A send reported the recipient's current devices: keep the caps, restart the 10 minutes.
  replaceDevices(account, devices) {
    const cached = this.entries.get(account);
    this.entries.set(account, { devices: devices.slice(), caps: cached ? cached.caps : {}, at: this.now() });
  }

  capabilities(account, device) {
    const cached = this.entries.get(account);
    if (!cached) return [];
    const list = Object.prototype.hasOwnProperty.call(cached.caps, String(device)) ? cached.caps[String(device)] : null;
    return Array.isArray(list) ? list.filter((c) => typeof c === 'string') : [];
  }

  has(account, device, capability) {
    return this.capabilities(account, device).includes(capability);
  }

  drop(account) {
    this.entries.delete(account);
  }

  clear() {
    this.entries.clear();
  }
}

export class CertificateCache {
  // fetchCertificate() -> { certificate, trustRoot, expiresAt }; setTrustRoot(trustRoot) -> promise
  constructor(fetchCertificate, setTrustRoot, now = () => Date.now()) {
    this.fetchCertificate = fetchCertificate;
    this.setTrustRoot = setTrustRoot;
    this.now = now;
    this.record = null;
    this.inflight = null;
  }

  get() {
    if (this.record && this.record.expiresAt - this.now() > CERTIFICATE_MARGIN_MS) return Promise.resolve(this.record);
    if (!this.inflight) {
      const generation = (this.generation = (this.generation || 0) + 1);
      this.inflight = (async () => {
        try {
          const reply = await this.fetchCertificate();
          const record = { certificate: reply.certificate, trustRoot: reply.trustRoot, expiresAt: Number(reply.expiresAt) };
          await this.setTrustRoot(record.trustRoot);
          if (generation === this.generation) this.record = record;
          return record;
        } finally {
          if (generation === this.generation) this.inflight = null;
        }
      })();
    }
    return this.inflight;
  }

  drop() {
    this.record = null;
    this.inflight = null;
    this.generation = (this.generation || 0) + 1;
  }
}
