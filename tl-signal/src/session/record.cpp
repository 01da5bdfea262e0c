// Session records and their storage form. The record's two fields are read and written here
// directly (a state travels as the bytes of its SessionStructure), so that states are not
// parsed twice and no stray copies of their secrets are left behind.
#include "record.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "tl/signal/error.hpp"

namespace tl::signal::session {
namespace {

using google::protobuf::internal::WireFormatLite;

// Field numbers of a record: 1 holds the current state and 2 holds each archived state.
constexpr uint32_t kCurrentField = 1;
constexpr uint32_t kPreviousField = 2;

[[noreturn]] void unreadable() {
  throw SignalError("invalid session structure: unreadable record");
}

// Writes 7 bits per byte, low bits first, with the high bit set on every byte but the last, so 300
// becomes 0xAC 0x02. `out` must already have room from `at` on.
void put_varint(crypto::SecretBytes& out, size_t& at, uint64_t value) {
  while (value >= 0x80) {
    out[at++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[at++] = static_cast<uint8_t>(value);
}

// Counts the bytes put_varint writes for `value`: 127 takes 1 and 300 takes 2.
size_t varint_size(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// A field is tag, length varint and payload. The tag is one byte because both field numbers are
// below 16, so a 300-byte state takes 1 + 2 + 300 = 303 bytes.
size_t field_size(size_t length) {
  return 1 + varint_size(length) + length;
}

void put_field(crypto::SecretBytes& out, size_t& at, uint32_t field, crypto::ByteView bytes) {
  // Field 1 gives tag byte 0x0A and field 2 gives 0x12.
  out[at++] = static_cast<uint8_t>(field << 3 | WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  put_varint(out, at, bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.data() + at);
  at += bytes.size();
}

}  // namespace

SessionRecord SessionRecord::deserialize(crypto::ByteView bytes) {
  // CodedInputStream takes its size as an int, so larger input is refused before it is built.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) unreadable();
  google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  SessionRecord record;
  // ReadTag returns 0 at the end of the input, which ends the loop.
  while (const uint32_t tag = in.ReadTag()) {
    const uint32_t field = WireFormatLite::GetTagFieldNumber(tag);
    const bool delimited =
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    if ((field == kCurrentField || field == kPreviousField) && delimited) {
      uint32_t length = 0;
      if (!in.ReadVarint32(&length) || static_cast<int>(length) > in.BytesUntilLimit()) {
        unreadable();
      }
      const int offset = in.CurrentPosition();
      // The value is viewed in place within `bytes` at the stream's position, and the stream then
      // skips past it.
      const crypto::ByteView value = bytes.subspan(static_cast<size_t>(offset), length);
      if (!in.Skip(static_cast<int>(length))) unreadable();
      if (field == kCurrentField) {
        // If field 1 appears more than once, a later one replaces an earlier one.
        record.current = SessionState::deserialize(value);
      } else {
        // An archive longer than the limit makes the record invalid rather than being trimmed.
        if (record.previous.size() >= kMaxArchivedStates) {
          throw SignalError("invalid session structure: too many archived states");
        }
        record.previous.emplace_back(value);
      }
    } else if (!WireFormatLite::SkipField(&in, tag)) {
      unreadable();
    }
  }
  if (!in.ConsumedEntireMessage()) unreadable();
  return record;
}

crypto::SecretBytes SessionRecord::serialize() const {
  crypto::SecretBytes state;
  if (current) state = current->serialize();
  // The exact size is summed first, so the output buffer is allocated once and never grows.
  size_t total = current ? field_size(state.size()) : 0;
  for (const crypto::SecretBytes& p : previous) total += field_size(p.size());
  crypto::SecretBytes out(total);
  size_t at = 0;
  if (current) put_field(out, at, kCurrentField, state.view());
  for (const crypto::SecretBytes& p : previous) put_field(out, at, kPreviousField, p.view());
  return out;
}

void SessionRecord::archive_current() {
  if (!current) return;
  previous.push_front(current->serialize());
  current.reset();
  while (previous.size() > kMaxArchivedStates) previous.pop_back();
}

// archive_current does nothing when there is no current state, so a fresh record simply takes
// `state`.
void SessionRecord::promote(SessionState state) {
  archive_current();
  current = std::move(state);
}

}  // namespace tl::signal::session
