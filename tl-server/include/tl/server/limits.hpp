#pragma once
// Every bound the server keeps: sizes of bodies and frames, queue depths, quotas and rates.
// Defaults suit a family or team server; `--limit NAME=VALUE` changes one at start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl::server {

struct Rate {
  double per_second;  // refill speed of the bucket
  double burst;       // bucket size
};

struct Limits {
  uint64_t json_body = 3u << 20;                   // any JSON request body
  uint64_t frame = 3u << 20;                       // one WebSocket frame
  uint64_t small_attachment = (32u << 20) + 1024;  // one-request attachment upload
  uint64_t upload_piece = 8u << 20;                // one resumable-upload piece
  uint64_t upload_total = 5368709120ull + 65536;   // ciphertext of the largest file
  uint64_t storage_per_account = 20ull << 30;      // attachments plus open uploads
  int64_t open_uploads_per_account = 16;
  int64_t queue_envelopes = 10000;    // per device
  uint64_t queue_bytes = 256u << 20;  // per device
  int64_t keys_per_upload = 200;      // per kind
  int64_t keys_per_device = 1000;     // stored one-time keys per kind
  int64_t low_prekeys = 20;           // `low` below this count
  int64_t devices_per_account = 16;
  int64_t outgoing_frames = 4096;  // queued to one socket before it is dropped
  uint64_t outgoing_bytes = 64u << 20;
  int64_t provisioning_sockets = 1000;
  int64_t link_code_seconds = 600;
  int64_t upload_idle_seconds = 7 * 86400;  // unfinished uploads are removed after this
  int64_t certificate_seconds = 86400;
  int64_t auth_timeout_seconds = 15;  // WebSocket without `auth`
  int64_t log_lines = 2000;
  Rate anonymous{0.5, 30};  // per address: register, invite check, link-code owner, linking
  Rate sealed{50, 300};     // per address: sealed sends
  Rate account{100, 600};   // per device: REST calls
  Rate sends{200, 1000};    // per device: WebSocket sends
};

// Sets one limit by name ("json_body", "sealed.per_second", ...). Answers an error text for
// an unknown name or a value that does not parse.
std::optional<std::string> set_limit(Limits& limits, std::string_view name, std::string_view value);

}  // namespace tl::server
