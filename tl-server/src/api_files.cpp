// Attachments (one-request uploads, range downloads, expiry) and resumable uploads.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "tl/server/api.hpp"
#include "tl/server/api_error.hpp"
#include "tl/server/byte_range.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

namespace fs = std::filesystem;

namespace {

// Longest allowed expiry, 366 days in seconds; both upload paths cap the client's "expires" at
// this.
constexpr int64_t kMaxExpirySeconds = 366ll * 86400;

// Reads an optional whole-number query parameter. If it is absent the result is nullopt. If it is
// present, every character must be taken by from_chars and the value must lie in [min, max], or
// bad_request is thrown. For expires, "60" passes, while "60s" and "0" are refused.
std::optional<int64_t> query_number(const Api::Route& r, const char* key, int64_t min,
                                    int64_t max) {
  auto it = r.query.find(key);
  if (it == r.query.end()) return std::nullopt;
  const std::string& t = it->second;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v < min || v > max) {
    throw bad_request(std::string(key) + " is not a number in range");
  }
  return v;
}

// Writes data at offset into path (created with mode 0600 when missing).
void write_at(const fs::path& path, uint64_t offset, std::string_view data, bool create) {
  // Without create the file must already exist and is not truncated; with create a reused name
  // starts empty.
  int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  size_t done = 0;
  // pwrite may write fewer bytes than asked, so the loop advances by what each call wrote; a zero
  // or negative return closes the file and throws.
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
  // A failed close is reported as a write failure too.
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path.string());
}

// Returns the upload only when id is a UUID, exists and belongs to the caller. All three failures
// look the same, so callers give one 404 that does not tell another account's upload from a
// missing one.
std::optional<Upload> owned_upload(Store& store, const Api::Caller& c, const std::string& id) {
  if (!is_uuid(id)) return std::nullopt;
  auto u = store.upload(id);
  if (!u || u->owner != c.account.id) return std::nullopt;
  return u;
}

[[noreturn]] void no_upload() {
  throw ApiError(404, "not_found", "there is no such upload");
}

}  // namespace

// Refuses with 507 when the owner's stored bytes plus the new bytes exceed the per-account limit.
// With limit 100 and stored 90, more=10 passes and more=11 fails.
void Api::check_quota(const std::string& owner, uint64_t more) {
  if (s_.store().stored_bytes(owner) + more > s_.limits().storage_per_account) {
    throw ApiError(507, "storage_full",
                   "your space on this server is full: delete some files first");
  }
}

HttpResponse Api::upload_small(const Caller& c, const Route& r) {
  // Optional lifetime in seconds, from 1 to kMaxExpirySeconds.
  auto expires = query_number(r, "expires", 1, kMaxExpirySeconds);
  const std::string& data = r.request->body;
  if (data.empty()) throw bad_request("the upload is empty");
  // The quota is checked before any bytes reach disk.
  check_quota(c.account.id, data.size());
  Attachment a{new_uuid(), c.account.id, data.size(), std::nullopt};
  int64_t now = now_ms();
  // Seconds become an absolute time in milliseconds: expires=60 at now=1000 gives 61000.
  if (expires) a.expires_at = now + *expires * 1000;
  fs::path path = s_.attachment_path(a.id);
  fs::path part = path;
  part += ".part";
  // Bytes go to "<path>.part" and are then renamed into place, so the attachment path only ever
  // holds a complete file. The store record is added only after that.
  write_at(part, 0, data, true);
  fs::rename(part, path);
  s_.store().add_attachment(a, now);
  return json_response(Json{{"id", a.id}});
}

// Needs no caller, so anyone holding the id can fetch. A missing record and a missing file share
// one message, so the reply does not say which.
HttpResponse Api::download(const std::string& id, const HttpRequest& r) {
  bool expired = false;
  std::optional<Attachment> a;
  if (is_uuid(id)) a = s_.store().attachment(id, &expired);
  if (!a) throw ApiError(404, "not_found", "file expired or missing on the server");
  // Expired either by the store's flag or because expires_at has been reached; an expiry equal to
  // now already counts.
  if (expired || (a->expires_at && *a->expires_at <= now_ms())) {
    throw ApiError(410, "expired", "file expired or missing on the server");
  }
  fs::path path = s_.attachment_path(id);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // A store record without its file on disk is also answered 404.
  if (ec) throw ApiError(404, "not_found", "file expired or missing on the server");
  RangeAnswer range = parse_range(r.range, size);
  HttpResponse out;
  out.content_type = "application/octet-stream";
  out.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.kind == RangeAnswer::kUnsatisfiable) {
    out = error_response(416, "bad_range", "that range is outside the file");
    out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return out;
  }
  if (range.kind == RangeAnswer::kPartial) {
    out.status = 206;
    // The Content-Range end is inclusive: first 0 and length 100 of a 1000-byte file give "bytes
    // 0-99/1000".
    out.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.first + range.length - 1) +
                                                  "/" + std::to_string(size));
    out.file = FileSlice{path, range.first, range.length};
  } else {
    // Any other answer from parse_range, including a missing or malformed header, serves the whole
    // file.
    out.file = FileSlice{path, 0, size};
  }
  return out;
}

HttpResponse Api::delete_attachment(const Caller& c, const std::string& id) {
  bool expired = false;
  std::optional<Attachment> a;
  if (is_uuid(id)) a = s_.store().attachment(id, &expired);
  // Only the owner or an admin may delete. A non-UUID, unknown, expired or foreign id all get the
  // same 404.
  if (!a || expired || (a->owner != c.account.id && !c.account.is_admin)) {
    throw ApiError(404, "not_found", "there is no such file");
  }
  // The store record is removed before the file.
  s_.store().delete_attachment(id);
  s_.remove_files({id});
  return json_response(Json::object());
}

HttpResponse Api::start_upload(const Caller& c, const HttpRequest& r) {
  Json body = parse_object(r.body);
  // The announced size, 1 to upload_total bytes, is fixed here; pieces may never go past it.
  auto size = static_cast<uint64_t>(
      get_int(body, "size", 1, static_cast<int64_t>(s_.limits().upload_total)));
  auto expires = opt_int(body, "expires", 1, kMaxExpirySeconds);
  // Allows at most open_uploads_per_account unfinished uploads per account.
  if (s_.store().open_uploads(c.account.id) >= s_.limits().open_uploads_per_account) {
    throw ApiError(429, "too_many_uploads", "finish or cancel your other uploads first");
  }
  // Quota is charged against the announced size up front, not against the bytes received so far.
  check_quota(c.account.id, size);
  // received starts at 0; upload_piece advances it.
  Upload u{new_uuid(), c.account.id, size, 0, expires};
  // Creates or truncates an empty file, so upload_piece can open it without O_CREAT.
  write_at(s_.upload_path(u.id), 0, {}, true);
  s_.store().add_upload(u, now_ms());
  return json_response(Json{{"id", u.id}});
}

HttpResponse Api::upload_status(const Caller& c, const std::string& id) {
  auto u = owned_upload(s_.store(), c, id);
  if (!u) no_upload();
  return json_response(Json{{"received", u->received}, {"size", u->size}});
}

HttpResponse Api::upload_piece(const Caller& c, const std::string& id, const Route& r) {
  auto u = owned_upload(s_.store(), c, id);
  if (!u) no_upload();
  // The offset is required here and must be non-negative.
  auto offset = query_number(r, "offset", 0, INT64_MAX);
  if (!offset) throw bad_request("offset is missing");
  const std::string& data = r.request->body;
  if (data.empty()) throw bad_request("the piece is empty");
  // Pieces are strictly sequential, so the offset must equal received. The 409 body gets a
  // "received" field so the client can resume from there.
  if (static_cast<uint64_t>(*offset) != u->received) {
    HttpResponse out = error_response(
        409, "out_of_step",
        "pieces must continue where the upload stands: at " + std::to_string(u->received));
    Json j = Json::parse(out.body);
    j["received"] = u->received;
    out.body = j.dump();
    return out;
  }
  // With size 10 and received 4, a 7-byte piece would end at 11, so it is refused whole and
  // nothing is written.
  if (u->received + data.size() > u->size)
    throw ApiError(400, "too_big", "the piece goes past the announced size");
  // Writes at received, which equals the offset here; the store's count is updated only after the
  // bytes are on disk.
  write_at(s_.upload_path(id), u->received, data, false);
  uint64_t received = u->received + data.size();
  s_.store().set_received(id, received, now_ms());
  return json_response(Json{{"received", received}});
}

HttpResponse Api::cancel_upload(const Caller& c, const std::string& id) {
  if (!owned_upload(s_.store(), c, id)) no_upload();
  // The record goes first, then the file stored under the upload id.
  s_.store().delete_upload(id);
  s_.remove_files({id});
  return json_response(Json::object());
}

HttpResponse Api::finish_upload(const Caller& c, const std::string& id) {
  auto u = owned_upload(s_.store(), c, id);
  if (!u) no_upload();
  // Only a complete upload becomes an attachment; otherwise the message reports, for example, "3
  // of 10 bytes".
  if (u->received != u->size) {
    throw ApiError(409, "incomplete",
                   "the upload has " + std::to_string(u->received) + " of " +
                       std::to_string(u->size) + " bytes");
  }
  int64_t now = now_ms();
  // The attachment gets a new id, separate from the upload id.
  Attachment a{new_uuid(), c.account.id, u->size, std::nullopt};
  // The expiry counts from finishing, not from when the upload started.
  if (u->expires_seconds) a.expires_at = now + *u->expires_seconds * 1000;
  // The upload file is moved, not copied, to the attachment path before the store swaps the upload
  // record for the attachment.
  fs::rename(s_.upload_path(id), s_.attachment_path(a.id));
  s_.store().delete_upload(id);
  s_.store().add_attachment(a, now);
  return json_response(Json{{"id", a.id}});
}

}  // namespace tl::server
