#pragma once
// A session record (RecordStructure): the current state and up to 40 archived ones, newest
// first. Archived states stay in their stored form until one is needed.

#include <deque>
#include <optional>

#include "state.hpp"
#include "tl/crypto/bytes.hpp"

namespace tl::signal::session {

inline constexpr size_t kMaxArchivedStates = 40;

struct SessionRecord {
  std::optional<SessionState> current;
  std::deque<crypto::SecretBytes> previous;  // serialized states, newest first

  // Throws SignalError("invalid session structure: ...") for bytes that are no record.
  static SessionRecord deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;

  // Moves the current state to the front of the archive (dropping the oldest above 40).
  void archive_current();
  // Makes `state` current, archiving the one it replaces.
  void promote(SessionState state);
};

}  // namespace tl::signal::session
