/*
 * Keeps all server state in one SQL database file: accounts, their devices and published keys,
 * queued message envelopes, invites, link codes, contact records, attachment and upload metadata,
 * and a capped log. Each method prepares its statements, binds parameters by position and reads
 * columns by index, so column lists and reader helpers must stay in step. Operations that touch
 * several rows or tables run inside a Transaction and call commit last, so an early return skips
 * the commit. Methods that remove file-backed rows return the ids so the caller can delete the
 * files.
 */
#include "tl/server/store.hpp"

#include "tl/server/util.hpp"

namespace tl::server {
namespace {

// Executed on every open; IF NOT EXISTS leaves existing tables and indexes untouched. Devices are
// keyed by (account_id, device_id), and envelopes.seq uses AUTOINCREMENT, so sequence numbers keep
// growing and are not reused after deletes, which pending depends on.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY, handle TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,
  is_admin INTEGER NOT NULL, created_at INTEGER NOT NULL, verifier BLOB,
  next_device INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS devices (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id INTEGER NOT NULL, name TEXT NOT NULL, token_hash BLOB NOT NULL UNIQUE,
  registration_id INTEGER NOT NULL, identity_key BLOB NOT NULL,
  signed_id INTEGER NOT NULL, signed_key BLOB NOT NULL, signed_sig BLOB NOT NULL,
  kyber_id INTEGER NOT NULL, kyber_key BLOB NOT NULL, kyber_sig BLOB NOT NULL,
  caps TEXT NOT NULL DEFAULT '[]', app TEXT NOT NULL DEFAULT '',
  last_seen INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id));
CREATE TABLE IF NOT EXISTS prekeys (
  account_id TEXT NOT NULL, device_id INTEGER NOT NULL, key_id INTEGER NOT NULL,
  public_key BLOB NOT NULL, PRIMARY KEY (account_id, device_id, key_id),
  FOREIGN KEY (account_id, device_id) REFERENCES devices(account_id, device_id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS kyber_prekeys (
  account_id TEXT NOT NULL, device_id INTEGER NOT NULL, key_id INTEGER NOT NULL,
  public_key BLOB NOT NULL, signature BLOB NOT NULL, PRIMARY KEY (account_id, device_id, key_id),
  FOREIGN KEY (account_id, device_id) REFERENCES devices(account_id, device_id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS envelopes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL, device_id INTEGER NOT NULL,
  sender TEXT NOT NULL, sender_device INTEGER NOT NULL, type INTEGER NOT NULL,
  body TEXT NOT NULL, ts INTEGER NOT NULL,
  FOREIGN KEY (account_id, device_id) REFERENCES devices(account_id, device_id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS envelopes_by_device ON envelopes(account_id, device_id, seq);
CREATE TABLE IF NOT EXISTS invites (
  code TEXT PRIMARY KEY, uses_left INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  created_by TEXT REFERENCES accounts(id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS link_codes (
  code_hash BLOB PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS contacted (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  peer TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, PRIMARY KEY (account_id, peer));
CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY, owner TEXT NOT NULL, size INTEGER NOT NULL, created_at INTEGER NOT NULL,
  expires_at INTEGER, expired INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS attachments_by_owner ON attachments(owner);
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY, owner TEXT NOT NULL, size INTEGER NOT NULL, received INTEGER NOT NULL,
  expires_seconds INTEGER, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS log (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, level TEXT NOT NULL, msg TEXT NOT NULL);
)sql";

// Reads columns in the order of kAccountColumns; is_admin is stored as 0 or 1.
Account read_account(Stmt& s) {
  return Account{s.text(0), s.text(1), s.text(2), s.integer(3) != 0, s.integer(4)};
}

constexpr const char* kAccountColumns = "id, handle, display_name, is_admin, created_at";

}  // namespace

Store::Store(const std::filesystem::path& db_path) : db_(db_path) {
  db_.exec(kSchema);
}

// Returns nullopt when the key has never been set.
std::optional<std::string> Store::meta(const std::string& key) {
  auto s = db_.prepare("SELECT value FROM meta WHERE key = ?");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// Upsert: inserts the key, or replaces its value if it is already there.
void Store::set_meta(const std::string& key, const std::string& value) {
  db_.prepare(
         "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
         "excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

void Store::add_invite(const Invite& i) {
  auto s = db_.prepare(
      "INSERT INTO invites(code, uses_left, expires_at, created_by) VALUES(?, ?, ?, ?)");
  s.bind(1, i.code).bind(2, i.uses_left).bind(3, i.expires_at);
  // An empty creator is stored as NULL and read back as an empty string through coalesce.
  if (i.created_by.empty()) {
    s.bind_null(4);
  } else {
    s.bind(4, i.created_by);
  }
  s.run();
}

// An invite is usable while uses_left is positive and expires_at is either 0, meaning no expiry,
// or later than now. At expires_at equal to now it is no longer usable.
std::optional<Invite> Store::usable_invite(const std::string& code, int64_t now) {
  auto s = db_.prepare(
      "SELECT code, uses_left, expires_at, coalesce(created_by, '') FROM invites "
      "WHERE code = ? AND uses_left > 0 AND (expires_at = 0 OR expires_at > ?)");
  s.bind(1, code).bind(2, now);
  if (!s.step()) return std::nullopt;
  return Invite{s.text(0), s.integer(1), s.integer(2), s.text(3)};
}

// Ordering by expires_at lists invites without expiry (0) first, then those that expire soonest.
std::vector<Invite> Store::open_invites(int64_t now) {
  auto s = db_.prepare(
      "SELECT code, uses_left, expires_at, coalesce(created_by, '') FROM invites "
      "WHERE uses_left > 0 AND (expires_at = 0 OR expires_at > ?) ORDER BY expires_at");
  s.bind(1, now);
  std::vector<Invite> out;
  while (s.step()) out.push_back(Invite{s.text(0), s.integer(1), s.integer(2), s.text(3)});
  return out;
}

bool Store::revoke_invite(const std::string& code) {
  db_.prepare("DELETE FROM invites WHERE code = ?").bind(1, code).run();
  // changes() counts the rows the delete just removed, so false means no such code.
  return db_.changes() > 0;
}

// count(*) always yields one row, so the single step needs no check.
int64_t Store::account_count() {
  auto s = db_.prepare("SELECT count(*) FROM accounts");
  s.step();
  return s.integer(0);
}

// True when any account already holds the handle.
bool Store::handle_taken(const std::string& handle) {
  auto s = db_.prepare("SELECT 1 FROM accounts WHERE handle = ?");
  s.bind(1, handle);
  return s.step();
}

namespace {

// Stores the long-lived keys of a device. registration_id, identity_key, signed_pre_key and
// kyber_last_resort must be set in the upload, since each is dereferenced. last_seen and
// created_at both start at now.
void insert_device(Db& db, const std::string& account_id, uint32_t device_id,
                   const std::string& name, crypto::ByteView token_hash, const KeyUpload& k,
                   int64_t now) {
  db.prepare(
        "INSERT INTO devices(account_id, device_id, name, token_hash, registration_id, "
        "identity_key, signed_id, signed_key, signed_sig, kyber_id, kyber_key, kyber_sig, "
        "last_seen, created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
      .bind(1, account_id)
      .bind(2, device_id)
      .bind(3, name)
      .bind_blob(4, token_hash)
      .bind(5, *k.registration_id)
      .bind_blob(6, *k.identity_key)
      .bind(7, k.signed_pre_key->id)
      .bind_blob(8, k.signed_pre_key->public_key)
      .bind_blob(9, k.signed_pre_key->signature)
      .bind(10, k.kyber_last_resort->id)
      .bind_blob(11, k.kyber_last_resort->public_key)
      .bind_blob(12, k.kyber_last_resort->signature)
      .bind(13, now)
      .bind(14, now)
      .run();
}

// Adds the one-time prekeys. INSERT OR REPLACE overwrites a key id already stored for the device
// instead of failing the upload.
void insert_one_time(Db& db, const DeviceRef& d, const KeyUpload& k) {
  auto pre = db.prepare(
      "INSERT OR REPLACE INTO prekeys(account_id, device_id, key_id, public_key) VALUES(?,?,?,?)");
  // One prepared statement is reused; reset after each run lets the next key be bound.
  for (const auto& key : k.pre_keys) {
    pre.bind(1, d.account_id).bind(2, d.device_id).bind(3, key.id).bind_blob(4, key.public_key);
    pre.run();
    pre.reset();
  }
  for (const auto& key : k.kyber_pre_keys) {
    db.prepare(
          "INSERT OR REPLACE INTO kyber_prekeys(account_id, device_id, key_id, public_key, "
          "signature) VALUES(?,?,?,?,?)")
        .bind(1, d.account_id)
        .bind(2, d.device_id)
        .bind(3, key.id)
        .bind_blob(4, key.public_key)
        .bind_blob(5, key.signature)
        .run();
  }
}

}  // namespace

// Uses one invite and creates the account with device 1 and its keys, all in one transaction.
// Returns nullopt without committing when the invite is unknown, used up or expired.
std::optional<Account> Store::create_account(const std::string& handle,
                                             const std::string& display_name,
                                             const std::string& invite_code, int64_t now,
                                             crypto::ByteView token_hash, const KeyUpload& keys,
                                             const std::string& device_name) {
  Transaction tx(db_);
  if (!usable_invite(invite_code, now)) return std::nullopt;
  db_.prepare("UPDATE invites SET uses_left = uses_left - 1 WHERE code = ?")
      .bind(1, invite_code)
      .run();
  // The first account ever created becomes admin, because the count is taken before its insert and
  // inside the same transaction.
  Account a{new_uuid(), handle, display_name, account_count() == 0, now};
  // next_device starts at 2, since device 1 is created here.
  db_.prepare(
         "INSERT INTO accounts(id, handle, display_name, is_admin, created_at, next_device) "
         "VALUES(?,?,?,?,?,2)")
      .bind(1, a.id)
      .bind(2, a.handle)
      .bind(3, a.display_name)
      .bind(4, a.is_admin ? 1 : 0)
      .bind(5, now)
      .run();
  insert_device(db_, a.id, 1, device_name, token_hash, keys, now);
  insert_one_time(db_, DeviceRef{a.id, 1}, keys);
  tx.commit();
  return a;
}

std::optional<Account> Store::account(const std::string& id) {
  auto s = db_.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> Store::account_by_handle(const std::string& handle) {
  auto s =
      db_.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE handle = ?");
  s.bind(1, handle);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

// Oldest account first.
std::vector<Account> Store::accounts() {
  auto s =
      db_.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY created_at");
  std::vector<Account> out;
  while (s.step()) out.push_back(read_account(s));
  return out;
}

void Store::set_display_name(const std::string& id, const std::string& name) {
  db_.prepare("UPDATE accounts SET display_name = ? WHERE id = ?").bind(1, name).bind(2, id).run();
}

// Collects the ids of live attachments and of all uploads owned by the account before deleting the
// rows, and returns them so the files can be removed. Expired attachments are left out because
// their files went when they expired.
std::vector<std::string> Store::delete_account(const std::string& id) {
  Transaction tx(db_);
  std::vector<std::string> files;
  {
    auto s = db_.prepare("SELECT id FROM attachments WHERE owner = ? AND expired = 0");
    s.bind(1, id);
    while (s.step()) files.push_back(s.text(0));
  }
  {
    auto s = db_.prepare("SELECT id FROM uploads WHERE owner = ?");
    s.bind(1, id);
    while (s.step()) files.push_back(s.text(0));
  }
  db_.prepare("DELETE FROM attachments WHERE owner = ?").bind(1, id).run();
  db_.prepare("DELETE FROM uploads WHERE owner = ?").bind(1, id).run();
  db_.prepare("DELETE FROM accounts WHERE id = ?").bind(1, id).run();
  tx.commit();
  return files;
}

void Store::set_verifier(const std::string& account_id, crypto::ByteView verifier) {
  db_.prepare("UPDATE accounts SET verifier = ? WHERE id = ?")
      .bind_blob(1, verifier)
      .bind(2, account_id)
      .run();
}

// An account whose verifier was never set yields nullopt rather than an empty blob.
std::optional<crypto::Bytes> Store::verifier(const std::string& account_id) {
  auto s = db_.prepare("SELECT verifier FROM accounts WHERE id = ? AND verifier IS NOT NULL");
  s.bind(1, account_id);
  if (!s.step()) return std::nullopt;
  return s.blob(0);
}

// token_hash is UNIQUE in the schema, so at most one device matches.
std::optional<DeviceRef> Store::device_by_token(crypto::ByteView token_hash) {
  auto s = db_.prepare("SELECT account_id, device_id FROM devices WHERE token_hash = ?");
  s.bind_blob(1, token_hash);
  if (!s.step()) return std::nullopt;
  return DeviceRef{s.text(0), static_cast<uint32_t>(s.integer(1))};
}

// Adds a device under the account's next number. Returns nullopt when the account already has
// max_devices devices, does not exist, or would pass number 64. The count, the number bump and the
// inserts commit together.
std::optional<uint32_t> Store::add_device(const std::string& account_id, const std::string& name,
                                          crypto::ByteView token_hash, const KeyUpload& keys,
                                          int64_t now, int64_t max_devices) {
  Transaction tx(db_);
  auto count = db_.prepare("SELECT count(*) FROM devices WHERE account_id = ?");
  count.bind(1, account_id);
  count.step();
  if (count.integer(0) >= max_devices) return std::nullopt;
  auto next = db_.prepare("SELECT next_device FROM accounts WHERE id = ?");
  next.bind(1, account_id);
  if (!next.step()) return std::nullopt;
  // next_device only grows, so an account can add devices 2 to 64 over its whole life even after
  // deleting some. After 63 additions the next one gets 65 and is refused.
  int64_t id = next.integer(0);
  // Device numbers are never reused, so a peer's old session never meets a new device.
  if (id > 64) return std::nullopt;
  db_.prepare("UPDATE accounts SET next_device = ? WHERE id = ?")
      .bind(1, id + 1)
      .bind(2, account_id)
      .run();
  auto device_id = static_cast<uint32_t>(id);
  insert_device(db_, account_id, device_id, name, token_hash, keys, now);
  insert_one_time(db_, DeviceRef{account_id, device_id}, keys);
  tx.commit();
  return device_id;
}

namespace {
// Column order must match the SELECT lists in devices and device: account_id, device_id, name,
// last_seen, caps, app.
Device read_device(Stmt& s) {
  return Device{s.text(0), static_cast<uint32_t>(s.integer(1)), s.text(2), s.integer(3), s.text(4),
                s.text(5)};
}
}  // namespace

std::vector<Device> Store::devices(const std::string& account_id) {
  auto s = db_.prepare(
      "SELECT account_id, device_id, name, last_seen, caps, app FROM devices WHERE account_id = ? "
      "ORDER BY device_id");
  s.bind(1, account_id);
  std::vector<Device> out;
  while (s.step()) out.push_back(read_device(s));
  return out;
}

std::optional<Device> Store::device(const std::string& account_id, uint32_t device_id) {
  auto s = db_.prepare(
      "SELECT account_id, device_id, name, last_seen, caps, app FROM devices "
      "WHERE account_id = ? AND device_id = ?");
  s.bind(1, account_id).bind(2, device_id);
  if (!s.step()) return std::nullopt;
  return read_device(s);
}

std::optional<crypto::Bytes> Store::identity_key(const std::string& account_id,
                                                 uint32_t device_id) {
  auto s = db_.prepare("SELECT identity_key FROM devices WHERE account_id = ? AND device_id = ?");
  s.bind(1, account_id).bind(2, device_id);
  if (!s.step()) return std::nullopt;
  return s.blob(0);
}

bool Store::delete_device(const std::string& account_id, uint32_t device_id) {
  db_.prepare("DELETE FROM devices WHERE account_id = ? AND device_id = ?")
      .bind(1, account_id)
      .bind(2, device_id)
      .run();
  // True only when a row was removed.
  return db_.changes() > 0;
}

// Stores what the device reported at login, and the login time as last_seen.
void Store::set_login(const DeviceRef& d, const std::string& caps_json, const std::string& app,
                      int64_t now) {
  db_.prepare(
         "UPDATE devices SET caps = ?, app = ?, last_seen = ? WHERE account_id = ? AND device_id = "
         "?")
      .bind(1, caps_json)
      .bind(2, app)
      .bind(3, now)
      .bind(4, d.account_id)
      .bind(5, d.device_id)
      .run();
}

void Store::touch(const DeviceRef& d, int64_t now) {
  db_.prepare("UPDATE devices SET last_seen = ? WHERE account_id = ? AND device_id = ?")
      .bind(1, now)
      .bind(2, d.account_id)
      .bind(3, d.device_id)
      .run();
}

// Applies a key upload to an existing device in one transaction. One-time keys are cleared first
// when replace_one_time is set. Signed and last-resort keys are replaced only when present. New
// one-time keys are then added, and each one-time table is cut down to keep_at_most rows for the
// device.
void Store::store_keys(const DeviceRef& d, const KeyUpload& k, int64_t keep_at_most) {
  Transaction tx(db_);
  if (k.replace_one_time) {
    db_.prepare("DELETE FROM prekeys WHERE account_id = ? AND device_id = ?")
        .bind(1, d.account_id)
        .bind(2, d.device_id)
        .run();
    db_.prepare("DELETE FROM kyber_prekeys WHERE account_id = ? AND device_id = ?")
        .bind(1, d.account_id)
        .bind(2, d.device_id)
        .run();
  }
  if (k.signed_pre_key) {
    db_.prepare(
           "UPDATE devices SET signed_id = ?, signed_key = ?, signed_sig = ? WHERE account_id = ? "
           "AND device_id = ?")
        .bind(1, k.signed_pre_key->id)
        .bind_blob(2, k.signed_pre_key->public_key)
        .bind_blob(3, k.signed_pre_key->signature)
        .bind(4, d.account_id)
        .bind(5, d.device_id)
        .run();
  }
  if (k.kyber_last_resort) {
    db_.prepare(
           "UPDATE devices SET kyber_id = ?, kyber_key = ?, kyber_sig = ? WHERE account_id = ? AND "
           "device_id = ?")
        .bind(1, k.kyber_last_resort->id)
        .bind_blob(2, k.kyber_last_resort->public_key)
        .bind_blob(3, k.kyber_last_resort->signature)
        .bind(4, d.account_id)
        .bind(5, d.device_id)
        .run();
  }
  insert_one_time(db_, d, k);
  // Keep the newest keys when a device uploads more than the server stores.
  for (const char* table : {"prekeys", "kyber_prekeys"}) {
    // Keeps the keep_at_most rows with the highest rowid and deletes the rest: with keep_at_most
    // 100 and 130 stored for the device, the 30 lowest go. ?1 and ?2 are reused inside the
    // subquery.
    db_.prepare(std::string("DELETE FROM ") + table +
                " WHERE account_id = ?1 AND device_id = ?2 AND rowid NOT IN (SELECT rowid FROM " +
                table + " WHERE account_id = ?1 AND device_id = ?2 ORDER BY rowid DESC LIMIT ?3)")
        .bind(1, d.account_id)
        .bind(2, d.device_id)
        .bind(3, keep_at_most)
        .run();
  }
  tx.commit();
}

int64_t Store::pre_key_count(const DeviceRef& d) {
  auto s = db_.prepare("SELECT count(*) FROM prekeys WHERE account_id = ? AND device_id = ?");
  s.bind(1, d.account_id).bind(2, d.device_id);
  s.step();
  return s.integer(0);
}

int64_t Store::kyber_key_count(const DeviceRef& d) {
  auto s = db_.prepare("SELECT count(*) FROM kyber_prekeys WHERE account_id = ? AND device_id = ?");
  s.bind(1, d.account_id).bind(2, d.device_id);
  s.step();
  return s.integer(0);
}

// Builds the bundle a peer needs to start a session with the device, consuming one one-time prekey
// of each kind, lowest rowid first. Returns nullopt when the device does not exist.
std::optional<Bundle> Store::take_bundle(const DeviceRef& d) {
  Transaction tx(db_);
  auto s = db_.prepare(
      "SELECT registration_id, identity_key, signed_id, signed_key, signed_sig, kyber_id, "
      "kyber_key, kyber_sig FROM devices WHERE account_id = ? AND device_id = ?");
  s.bind(1, d.account_id).bind(2, d.device_id);
  if (!s.step()) return std::nullopt;
  Bundle b;
  b.device_id = d.device_id;
  b.registration_id = static_cast<uint32_t>(s.integer(0));
  b.identity_key = s.blob(1);
  b.signed_pre_key = SignedKey{static_cast<uint32_t>(s.integer(2)), s.blob(3), s.blob(4)};
  // The last-resort key is the default, so it is handed out whenever no one-time Kyber key is
  // left. pre_key keeps Bundle's default when no one-time prekey is left.
  b.kyber_pre_key = SignedKey{static_cast<uint32_t>(s.integer(5)), s.blob(6), s.blob(7)};
  // Choosing and deleting happen in one statement inside the transaction, so the key returned
  // through RETURNING is exactly the one removed.
  auto pre = db_.prepare(
      "DELETE FROM prekeys WHERE rowid = (SELECT rowid FROM prekeys WHERE account_id = ? AND "
      "device_id = ? ORDER BY rowid LIMIT 1) RETURNING key_id, public_key");
  pre.bind(1, d.account_id).bind(2, d.device_id);
  if (pre.step()) {
    b.pre_key = OneTimeKey{static_cast<uint32_t>(pre.integer(0)), pre.blob(1)};
    pre.run();
  }
  auto kyber = db_.prepare(
      "DELETE FROM kyber_prekeys WHERE rowid = (SELECT rowid FROM kyber_prekeys WHERE "
      "account_id = ? AND device_id = ? ORDER BY rowid LIMIT 1) RETURNING key_id, public_key, "
      "signature");
  kyber.bind(1, d.account_id).bind(2, d.device_id);
  if (kyber.step()) {
    b.kyber_pre_key =
        SignedKey{static_cast<uint32_t>(kyber.integer(0)), kyber.blob(1), kyber.blob(2)};
    kyber.run();
  }
  tx.commit();
  return b;
}

// Queues one envelope for a device unless that would pass the device's caps. Returns the new seq,
// or nullopt when the queue is full. The check and the insert share a transaction, so the totals
// checked are the ones the insert lands on.
std::optional<int64_t> Store::enqueue(const DeviceRef& to, const Envelope& e, int64_t max_count,
                                      uint64_t max_bytes) {
  Transaction tx(db_);
  auto s = db_.prepare(
      "SELECT count(*), coalesce(sum(length(body)), 0) FROM envelopes WHERE account_id = ? AND "
      "device_id = ?");
  s.bind(1, to.account_id).bind(2, to.device_id);
  s.step();
  // Refused when max_count envelopes are already queued, or when the queued body lengths plus this
  // body would pass max_bytes. With max_bytes 1000 and 900 already queued, a body of length 101 is
  // refused and one of length 100 fits.
  if (s.integer(0) >= max_count ||
      static_cast<uint64_t>(s.integer(1)) + e.body.size() > max_bytes) {
    return std::nullopt;
  }
  auto ins = db_.prepare(
      "INSERT INTO envelopes(account_id, device_id, sender, sender_device, type, body, ts) "
      "VALUES(?,?,?,?,?,?,?) RETURNING seq");
  ins.bind(1, to.account_id)
      .bind(2, to.device_id)
      .bind(3, e.sender)
      .bind(4, e.sender_device)
      .bind(5, e.type)
      .bind(6, e.body)
      .bind(7, e.ts);
  ins.step();
  int64_t seq = ins.integer(0);
  ins.run();
  tx.commit();
  return seq;
}

// Returns up to limit envelopes with seq above after_seq, in ascending order. Passing the last seq
// seen fetches the next page, and 0 starts from the beginning.
std::vector<Envelope> Store::pending(const DeviceRef& d, int64_t after_seq, int64_t limit) {
  auto s = db_.prepare(
      "SELECT seq, sender, sender_device, type, body, ts FROM envelopes WHERE account_id = ? AND "
      "device_id = ? AND seq > ? ORDER BY seq LIMIT ?");
  s.bind(1, d.account_id).bind(2, d.device_id).bind(3, after_seq).bind(4, limit);
  std::vector<Envelope> out;
  while (s.step()) {
    out.push_back(Envelope{s.integer(0), s.text(1), static_cast<uint32_t>(s.integer(2)),
                           static_cast<int>(s.integer(3)), s.text(4), s.integer(5)});
  }
  return out;
}

// Deletes acknowledged envelopes one seq at a time. Account and device are part of the match, so a
// seq queued for another device deletes nothing. An empty list returns before any transaction
// opens.
void Store::ack(const DeviceRef& d, const std::vector<int64_t>& seqs) {
  if (seqs.empty()) return;
  Transaction tx(db_);
  auto s = db_.prepare("DELETE FROM envelopes WHERE seq = ? AND account_id = ? AND device_id = ?");
  for (int64_t seq : seqs) {
    s.bind(1, seq).bind(2, d.account_id).bind(3, d.device_id);
    s.run();
    s.reset();
  }
  tx.commit();
}

int64_t Store::queued_total() {
  auto s = db_.prepare("SELECT count(*) FROM envelopes");
  s.step();
  return s.integer(0);
}

void Store::add_link_code(crypto::ByteView code_hash, const std::string& account_id,
                          int64_t expires_at) {
  db_.prepare("INSERT INTO link_codes(code_hash, account_id, expires_at) VALUES(?,?,?)")
      .bind_blob(1, code_hash)
      .bind(2, account_id)
      .bind(3, expires_at)
      .run();
}

// Expired codes are purged on every lookup, so a code is gone once now reaches expires_at. A valid
// code is not consumed here; drop_link_code does that.
std::optional<std::string> Store::link_code_owner(crypto::ByteView code_hash, int64_t now) {
  db_.prepare("DELETE FROM link_codes WHERE expires_at <= ?").bind(1, now).run();
  auto s = db_.prepare("SELECT account_id FROM link_codes WHERE code_hash = ?");
  s.bind_blob(1, code_hash);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void Store::drop_link_code(crypto::ByteView code_hash) {
  db_.prepare("DELETE FROM link_codes WHERE code_hash = ?").bind_blob(1, code_hash).run();
}

// OR IGNORE makes repeats harmless because the pair is the primary key. The pair is directional:
// account_id has sent to peer.
void Store::mark_contacted(const std::string& account_id, const std::string& peer) {
  db_.prepare("INSERT OR IGNORE INTO contacted(account_id, peer) VALUES(?, ?)")
      .bind(1, account_id)
      .bind(2, peer)
      .run();
}

bool Store::contacted(const std::string& account_id, const std::string& peer) {
  auto s = db_.prepare("SELECT 1 FROM contacted WHERE account_id = ? AND peer = ?");
  s.bind(1, account_id).bind(2, peer);
  return s.step();
}

// An empty expires_at is stored as NULL, and expire_attachments never expires such a row.
void Store::add_attachment(const Attachment& a, int64_t now) {
  db_.prepare("INSERT INTO attachments(id, owner, size, created_at, expires_at) VALUES(?,?,?,?,?)")
      .bind(1, a.id)
      .bind(2, a.owner)
      .bind(3, static_cast<int64_t>(a.size))
      .bind(4, now)
      .bind_opt(5, a.expires_at)
      .run();
}

// expired may be nullptr when the caller only needs the row. Expired rows are still returned, so
// callers can tell gone from never existed.
std::optional<Attachment> Store::attachment(const std::string& id, bool* expired) {
  auto s = db_.prepare("SELECT id, owner, size, expires_at, expired FROM attachments WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Attachment a{s.text(0), s.text(1), static_cast<uint64_t>(s.integer(2)), std::nullopt};
  if (!s.is_null(3)) a.expires_at = s.integer(3);
  if (expired) *expired = s.integer(4) != 0;
  return a;
}

bool Store::delete_attachment(const std::string& id) {
  // Only live rows are deleted, so a tombstone stays until expire_attachments purges it.
  db_.prepare("DELETE FROM attachments WHERE id = ? AND expired = 0").bind(1, id).run();
  return db_.changes() > 0;
}

std::vector<std::string> Store::expire_attachments(int64_t now) {
  Transaction tx(db_);
  std::vector<std::string> ids;
  // Rows due by now are flagged expired = 1 rather than deleted, and their ids are returned for
  // file removal. Tombstones are then purged once expires_at is 30 days old: 30 × 86400 × 1000 =
  // 2,592,000,000 ms, written with 30ll so the product is computed in 64 bits.
  auto s = db_.prepare(
      "UPDATE attachments SET expired = 1 WHERE expired = 0 AND expires_at IS NOT NULL AND "
      "expires_at <= ? RETURNING id");
  s.bind(1, now);
  while (s.step()) ids.push_back(s.text(0));
  // Tombstones answer "gone" for a while, then disappear too.
  db_.prepare("DELETE FROM attachments WHERE expired = 1 AND expires_at <= ?")
      .bind(1, now - 30ll * 86400 * 1000)
      .run();
  tx.commit();
  return ids;
}

// Adds the sizes of live attachments to the declared size of every open upload, not just the bytes
// received so far. ?1 binds the owner once for both subqueries.
uint64_t Store::stored_bytes(const std::string& owner) {
  auto s = db_.prepare(
      "SELECT (SELECT coalesce(sum(size), 0) FROM attachments WHERE owner = ?1 AND expired = 0) + "
      "(SELECT coalesce(sum(size), 0) FROM uploads WHERE owner = ?1)");
  s.bind(1, owner);
  s.step();
  return static_cast<uint64_t>(s.integer(0));
}

// Totals live attachments only; uploads are not included.
Store::Usage Store::storage() {
  auto s =
      db_.prepare("SELECT coalesce(sum(size), 0), count(*) FROM attachments WHERE expired = 0");
  s.step();
  return Usage{static_cast<uint64_t>(s.integer(0)), s.integer(1)};
}

// received starts at 0 and updated_at at now, so a new upload counts as active for idle sweeping.
void Store::add_upload(const Upload& u, int64_t now) {
  db_.prepare(
         "INSERT INTO uploads(id, owner, size, received, expires_seconds, updated_at) "
         "VALUES(?,?,?,0,?,?)")
      .bind(1, u.id)
      .bind(2, u.owner)
      .bind(3, static_cast<int64_t>(u.size))
      .bind_opt(4, u.expires_seconds)
      .bind(5, now)
      .run();
}

std::optional<Upload> Store::upload(const std::string& id) {
  auto s =
      db_.prepare("SELECT id, owner, size, received, expires_seconds FROM uploads WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Upload u{s.text(0), s.text(1), static_cast<uint64_t>(s.integer(2)),
           static_cast<uint64_t>(s.integer(3)), std::nullopt};
  if (!s.is_null(4)) u.expires_seconds = s.integer(4);
  return u;
}

// Moving received forward also refreshes updated_at, which keeps the upload from being dropped by
// stale_uploads.
void Store::set_received(const std::string& id, uint64_t received, int64_t now) {
  db_.prepare("UPDATE uploads SET received = ?, updated_at = ? WHERE id = ?")
      .bind(1, static_cast<int64_t>(received))
      .bind(2, now)
      .bind(3, id)
      .run();
}

void Store::delete_upload(const std::string& id) {
  db_.prepare("DELETE FROM uploads WHERE id = ?").bind(1, id).run();
}

int64_t Store::open_uploads(const std::string& owner) {
  auto s = db_.prepare("SELECT count(*) FROM uploads WHERE owner = ?");
  s.bind(1, owner);
  s.step();
  return s.integer(0);
}

// Deletes every upload last updated before idle_before, a millisecond cutoff, and returns their
// ids so the files can be removed.
std::vector<std::string> Store::stale_uploads(int64_t idle_before) {
  Transaction tx(db_);
  std::vector<std::string> ids;
  auto s = db_.prepare("DELETE FROM uploads WHERE updated_at < ? RETURNING id");
  s.bind(1, idle_before);
  while (s.step()) ids.push_back(s.text(0));
  tx.commit();
  return ids;
}

void Store::log(int64_t now, const std::string& level, const std::string& msg, int64_t keep) {
  db_.prepare("INSERT INTO log(ts, level, msg) VALUES(?,?,?)")
      .bind(1, now)
      .bind(2, level)
      .bind(3, msg)
      .run();
  // Trims by id: with keep 1000 and newest id 5000, ids up to 4000 are deleted, leaving at most
  // 1000 rows.
  db_.prepare("DELETE FROM log WHERE id <= (SELECT max(id) FROM log) - ?").bind(1, keep).run();
}

std::vector<LogLine> Store::log_lines(int64_t limit) {
  // The inner query takes the newest limit rows, and the outer one puts them back in oldest-first
  // order.
  auto s = db_.prepare(
      "SELECT ts, level, msg FROM (SELECT id, ts, level, msg FROM log ORDER BY id DESC LIMIT ?) "
      "ORDER BY id");
  s.bind(1, limit);
  std::vector<LogLine> out;
  while (s.step()) out.push_back(LogLine{s.integer(0), s.text(1), s.text(2)});
  return out;
}

void Store::reset() {
  Transaction tx(db_);
  // Clears every table except meta, so values kept there, such as the server id, survive. Rows
  // that refer to devices or accounts are deleted before those tables themselves.
  for (const char* sql :
       {"DELETE FROM envelopes", "DELETE FROM prekeys", "DELETE FROM kyber_prekeys",
        "DELETE FROM link_codes", "DELETE FROM contacted", "DELETE FROM invites",
        "DELETE FROM devices", "DELETE FROM accounts", "DELETE FROM attachments",
        "DELETE FROM uploads", "DELETE FROM log"}) {
    db_.exec(sql);
  }
  tx.commit();
}

}  // namespace tl::server
