#pragma once
// Everything the server keeps in its database: accounts, devices and their keys, queued
// envelopes, invites, link codes, attachments and uploads (their bytes live in files), the
// activity log and a few settings. Every method is one short transaction or one statement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/server/db.hpp"
#include "tl/server/key_upload.hpp"

namespace tl::server {

struct Account {
  std::string id;
  std::string handle;
  std::string display_name;
  bool is_admin = false;
  int64_t created_at = 0;  // ms
};

struct Device {
  std::string account_id;
  uint32_t device_id = 0;
  std::string name;
  int64_t last_seen = 0;  // ms
  std::string caps;       // JSON list of capability words from the last login
  std::string app;        // app version from the last login
};

struct DeviceRef {
  std::string account_id;
  uint32_t device_id = 0;
  bool operator==(const DeviceRef&) const = default;
};

struct Envelope {
  int64_t seq = 0;             // the server id
  std::string sender;          // empty for sealed envelopes
  uint32_t sender_device = 0;  // 0 for sealed envelopes
  int type = 0;
  std::string body;  // Base64 as sent
  int64_t ts = 0;    // ms
};

struct Invite {
  std::string code;  // 12 characters, without separators
  int64_t uses_left = 0;
  int64_t expires_at = 0;  // ms; 0 never
  std::string created_by;  // account id; empty for the first-account invite
};

struct Attachment {
  std::string id;
  std::string owner;
  uint64_t size = 0;
  std::optional<int64_t> expires_at;  // ms
};

struct Upload {
  std::string id;
  std::string owner;
  uint64_t size = 0;
  uint64_t received = 0;
  std::optional<int64_t> expires_seconds;
};

struct LogLine {
  int64_t ts = 0;
  std::string level;
  std::string msg;
};

class Store {
 public:
  explicit Store(const std::filesystem::path& db_path);

  // Settings and identifiers.
  std::optional<std::string> meta(const std::string& key);
  void set_meta(const std::string& key, const std::string& value);

  // Invites.
  void add_invite(const Invite& invite);
  std::optional<Invite> usable_invite(const std::string& code, int64_t now);
  std::vector<Invite> open_invites(int64_t now);
  bool revoke_invite(const std::string& code);

  // Accounts. create_account consumes one use of the invite in the same transaction and
  // answers nothing when the invite is no longer usable.
  int64_t account_count();
  bool handle_taken(const std::string& handle);
  std::optional<Account> create_account(const std::string& handle, const std::string& display_name,
                                        const std::string& invite_code, int64_t now,
                                        crypto::ByteView token_hash, const KeyUpload& keys,
                                        const std::string& device_name);
  std::optional<Account> account(const std::string& id);
  std::optional<Account> account_by_handle(const std::string& handle);
  std::vector<Account> accounts();
  void set_display_name(const std::string& id, const std::string& name);
  // Removes the account with everything it owns; answers the attachment and upload ids whose
  // files must go.
  std::vector<std::string> delete_account(const std::string& id);

  // Sealed-sender access verifier (SHA-256 of the access key).
  void set_verifier(const std::string& account_id, crypto::ByteView verifier);
  std::optional<crypto::Bytes> verifier(const std::string& account_id);

  // Devices.
  std::optional<DeviceRef> device_by_token(crypto::ByteView token_hash);
  // Adds a device with its keys; answers its number, or nothing when the account has reached
  // max_devices.
  std::optional<uint32_t> add_device(const std::string& account_id, const std::string& name,
                                     crypto::ByteView token_hash, const KeyUpload& keys,
                                     int64_t now, int64_t max_devices);
  std::vector<Device> devices(const std::string& account_id);
  std::optional<Device> device(const std::string& account_id, uint32_t device_id);
  std::optional<crypto::Bytes> identity_key(const std::string& account_id, uint32_t device_id);
  bool delete_device(const std::string& account_id, uint32_t device_id);
  void set_login(const DeviceRef& d, const std::string& caps_json, const std::string& app,
                 int64_t now);
  void touch(const DeviceRef& d, int64_t now);

  // Pre-keys.
  void store_keys(const DeviceRef& d, const KeyUpload& keys, int64_t keep_at_most);
  int64_t pre_key_count(const DeviceRef& d);
  int64_t kyber_key_count(const DeviceRef& d);
  // Takes one one-time key of each kind (the Kyber one falling back to the last-resort key)
  // atomically; answers nothing when the device has no signed keys.
  std::optional<Bundle> take_bundle(const DeviceRef& d);

  // Envelopes.
  // Queues; answers nothing when the device's queue is full.
  std::optional<int64_t> enqueue(const DeviceRef& to, const Envelope& e, int64_t max_count,
                                 uint64_t max_bytes);
  std::vector<Envelope> pending(const DeviceRef& d, int64_t after_seq, int64_t limit);
  void ack(const DeviceRef& d, const std::vector<int64_t>& seqs);
  int64_t queued_total();

  // Link codes (kept as hashes).
  void add_link_code(crypto::ByteView code_hash, const std::string& account_id, int64_t expires_at);
  std::optional<std::string> link_code_owner(crypto::ByteView code_hash, int64_t now);
  void drop_link_code(crypto::ByteView code_hash);

  // Who the admin wrote to (for the admin's privacy setting).
  void mark_contacted(const std::string& account_id, const std::string& peer);
  bool contacted(const std::string& account_id, const std::string& peer);

  // Attachments and uploads (metadata; the files are the caller's).
  void add_attachment(const Attachment& a, int64_t now);
  // The attachment, or its tombstone when expired (expired = true).
  std::optional<Attachment> attachment(const std::string& id, bool* expired);
  bool delete_attachment(const std::string& id);
  std::vector<std::string> expire_attachments(int64_t now);  // ids whose files must go
  uint64_t stored_bytes(const std::string& owner);
  struct Usage {
    uint64_t bytes = 0;
    int64_t files = 0;
  };
  Usage storage();
  void add_upload(const Upload& u, int64_t now);
  std::optional<Upload> upload(const std::string& id);
  void set_received(const std::string& id, uint64_t received, int64_t now);
  void delete_upload(const std::string& id);
  int64_t open_uploads(const std::string& owner);
  std::vector<std::string> stale_uploads(int64_t idle_before);

  // Activity log.
  void log(int64_t now, const std::string& level, const std::string& msg, int64_t keep);
  std::vector<LogLine> log_lines(int64_t limit);

  // Erases every account, device, envelope, invite, link code, attachment, upload and log
  // line; keeps the server's identity and settings.
  void reset();

 private:
  Db db_;
};

}  // namespace tl::server
