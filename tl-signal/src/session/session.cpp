// Building sessions and encrypting and decrypting with them, over the stores. Every call
// works on copies of the records it reads and writes the stores only once it has succeeded.
#include "tl/signal/session.hpp"

#include <string>

#include "addresses.hpp"
#include "agreement.hpp"
#include "message.hpp"
#include "ratchet.hpp"
#include "record.hpp"
#include "tl/signal/records.hpp"

namespace tl::signal {
namespace {

using session::SessionRecord;
using session::SessionState;

[[noreturn]] void untrusted(const ProtocolAddress& remote) {
  throw UntrustedIdentityError("untrusted identity for address " + remote.to_string());
}

[[noreturn]] void no_session(const ProtocolAddress& remote) {
  throw SignalError("session with " + remote.to_string() + " not found");
}

// A missing session gives nullopt. The stored bytes are wiped after parsing, since the record now
// holds its own copy.
std::optional<SessionRecord> load_record(SessionStore& sessions, const ProtocolAddress& remote) {
  auto bytes = sessions.load_session(remote);
  if (!bytes) return std::nullopt;
  SessionRecord record = SessionRecord::deserialize(*bytes);
  crypto::wipe(bytes->data(), bytes->size());
  return record;
}

void store_record(SessionStore& sessions, const ProtocolAddress& remote,
                  const SessionRecord& record) {
  const crypto::SecretBytes bytes = record.serialize();
  sessions.store_session(remote, bytes.view());
}

// Where a decryption succeeded: the current state, or the archived state at an index.
struct Decrypted {
  crypto::Bytes plaintext;
  SessionState state;
  // Empty when the current state decrypted; otherwise the position in `previous` of the archived
  // state that did.
  std::optional<size_t> archived_index;
};

// Tries the current state, then the archived ones, each on a copy. A duplicate ends the
// search at once; any other failure moves on to the next state.
Decrypted decrypt_with_record(const SessionRecord& record, const session::SignalMessage& message,
                              const ProtocolAddress& remote, const ProtocolAddress& local,
                              const char* kind) {
  // Addresses are expected as (remote, local), the reverse of encrypt's (local, remote), because
  // here the peer is the sender.
  const auto expected = session::encode_addresses(remote, local);
  if (record.current) {
    // Each attempt runs on its own copy, so a state that fails leaves the record untouched.
    SessionState state = record.current->clone();
    try {
      crypto::Bytes plain = session::ratchet_decrypt(state, message, expected);
      return {std::move(plain), std::move(state), std::nullopt};
    } catch (const DuplicateMessageError&) {
      throw;
    } catch (const SignalError&) {
    }
  }
  for (size_t i = 0; i < record.previous.size(); ++i) {
    // Archived states are tried newest first, and the first one that decrypts wins.
    SessionState state = SessionState::deserialize(record.previous[i].view());
    try {
      crypto::Bytes plain = session::ratchet_decrypt(state, message, expected);
      return {std::move(plain), std::move(state), i};
    } catch (const DuplicateMessageError&) {
      throw;
    } catch (const SignalError&) {
    }
  }
  // Only a record with no states at all reports a missing session. Any other record reports a
  // failed decryption named by `kind`.
  if (!record.current && record.previous.empty()) no_session(remote);
  throw SignalError(std::string("invalid ") + kind + " message: decryption failed");
}

// Puts the state that decrypted back into the record: in place, or as the new current state.
void keep(SessionRecord& record, Decrypted& done) {
  // The archived state is erased before promote, while the index still points at it. promote then
  // moves the old current state to the front of the archive.
  if (done.archived_index) {
    record.previous.erase(record.previous.begin() +
                          static_cast<std::ptrdiff_t>(*done.archived_index));
    record.promote(std::move(done.state));
  } else {
    record.current = std::move(done.state);
  }
}

PublicKey remote_identity_of(const SessionState& state) {
  return PublicKey::deserialize(state.remote_identity);
}

// Finds a state built from the same first message (same base key), current or archived, and
// makes it current. True when there was one.
bool promote_matching(SessionRecord& record, const PublicKey& base_key) {
  const crypto::Bytes base = base_key.serialize();
  // Base keys are compared as serialized bytes, and only states of kSessionVersion qualify. A
  // matching current state needs no move.
  if (record.current && record.current->version == session::kSessionVersion &&
      record.current->alice_base_key == base) {
    return true;
  }
  for (size_t i = 0; i < record.previous.size(); ++i) {
    SessionState state = SessionState::deserialize(record.previous[i].view());
    if (state.version == session::kSessionVersion && state.alice_base_key == base) {
      record.previous.erase(record.previous.begin() + static_cast<std::ptrdiff_t>(i));
      record.promote(std::move(state));
      return true;
    }
  }
  return false;
}

}  // namespace

void process_pre_key_bundle(const PreKeyBundle& bundle, const ProtocolAddress& remote,
                            const ProtocolAddress& local, uint64_t now_ms, SessionStore& sessions,
                            IdentityKeyStore& identities) {
  (void)local;
  // Trust is checked before anything else, so an untrusted peer changes nothing.
  if (!identities.is_trusted_identity(remote, bundle.identity_key, Direction::sending)) {
    untrusted(remote);
  }
  // Both signatures are checked here because initiator_state checks none.
  if (!bundle.identity_key.verify(bundle.signed_pre_key.serialize(),
                                  bundle.signed_pre_key_signature) ||
      !bundle.identity_key.verify(bundle.kyber_pre_key.serialize(),
                                  bundle.kyber_pre_key_signature)) {
    throw SignalError("invalid signature detected");
  }
  // A one-time pre-key and its id must come together.
  if (bundle.pre_key.has_value() != bundle.pre_key_id.has_value()) {
    throw SignalError("invalid pre-key bundle: one-time pre-key without its id");
  }
  // A missing record starts empty. Promoting the new state archives any current state rather than
  // discarding it.
  SessionRecord record = load_record(sessions, remote).value_or(SessionRecord{});
  SessionState state = session::initiator_state(bundle, identities.identity_key_pair(),
                                                identities.local_registration_id(), now_ms);
  record.promote(std::move(state));
  // The identity is saved and the record stored only after every step above has succeeded.
  identities.save_identity(remote, bundle.identity_key);
  store_record(sessions, remote, record);
}

Ciphertext encrypt(crypto::ByteView plaintext, const ProtocolAddress& remote,
                   const ProtocolAddress& local, uint64_t now_ms, SessionStore& sessions,
                   IdentityKeyStore& identities) {
  auto record = load_record(sessions, remote);
  // Sending uses only the current state: no record, no current state, or a stale one all count as
  // no session.
  if (!record || !record->current || record->current->is_stale(now_ms)) no_session(remote);
  SessionState& state = *record->current;
  const PublicKey their_identity = remote_identity_of(state);
  // Trust is checked against the identity stored in the session, not one passed in.
  if (!identities.is_trusted_identity(remote, their_identity, Direction::sending)) {
    untrusted(remote);
  }

  const auto addresses = session::encode_addresses(local, remote);
  crypto::Bytes message = session::ratchet_encrypt(state, plaintext, addresses);
  Ciphertext out{MessageType::whisper, {}};
  // While pending pre-key data remains, each message is wrapped in a PreKeySignalMessage that lets
  // the peer build the session. ratchet_decrypt clears that data.
  if (state.pending_pre_key) {
    const auto& pending = *state.pending_pre_key;
    if (!state.pending_kyber_pre_key)
      throw SignalError("Kyber pre key must be present for this session version");
    out.type = MessageType::pre_key;
    out.body = session::build_pre_key_signal_message(session::PreKeyParts{
        .pre_key_id = pending.pre_key_id,
        .base_key = pending.base_key,
        .identity_key = state.local_identity,
        .registration_id = state.local_registration_id,
        .signed_pre_key_id = static_cast<uint32_t>(pending.signed_pre_key_id),
        .kyber_pre_key_id = state.pending_kyber_pre_key->pre_key_id,
        .kyber_ciphertext = state.pending_kyber_pre_key->ciphertext,
        .message = message,
    });
  } else {
    out.body = std::move(message);
  }
  // The record is written after encryption, so the advanced chain is persisted. A throw before
  // this point leaves the store unchanged.
  identities.save_identity(remote, their_identity);
  store_record(sessions, remote, *record);
  return out;
}

crypto::Bytes decrypt_signal_message(crypto::ByteView body, const ProtocolAddress& remote,
                                     const ProtocolAddress& local, SessionStore& sessions,
                                     IdentityKeyStore& identities) {
  // Parsing comes first, so malformed input fails before the store is read.
  const session::SignalMessage message = session::parse_signal_message(body);
  auto record = load_record(sessions, remote);
  if (!record) no_session(remote);
  Decrypted done = decrypt_with_record(*record, message, remote, local, "Whisper");
  const PublicKey their_identity = remote_identity_of(done.state);
  // Trust is checked against the identity of the state that actually decrypted, which may be an
  // archived one.
  if (!identities.is_trusted_identity(remote, their_identity, Direction::receiving)) {
    untrusted(remote);
  }
  crypto::Bytes plaintext = std::move(done.plaintext);
  // The record changes only after the trust check has passed, so an untrusted result stores
  // nothing.
  keep(*record, done);
  identities.save_identity(remote, their_identity);
  store_record(sessions, remote, *record);
  return plaintext;
}

crypto::Bytes decrypt_pre_key_message(crypto::ByteView body, const ProtocolAddress& remote,
                                      const ProtocolAddress& local, SessionStore& sessions,
                                      IdentityKeyStore& identities, PreKeyStore& pre_keys,
                                      SignedPreKeyStore& signed_pre_keys,
                                      KyberPreKeyStore& kyber_pre_keys) {
  const session::PreKeySignalMessage message = session::parse_pre_key_signal_message(body);
  // Only version 4 is accepted here. Version 3 parses but is rejected.
  if (message.version != session::kMessageVersion) {
    throw SignalError("X3DH no longer supported");
  }
  // The first trust check uses the identity named in the message, before any pre-keys are looked
  // up.
  if (!identities.is_trusted_identity(remote, message.identity_key, Direction::receiving)) {
    untrusted(remote);
  }
  SessionRecord record = load_record(sessions, remote).value_or(SessionRecord{});

  std::optional<uint32_t> used_pre_key;
  std::optional<uint32_t> used_kyber_pre_key;
  // A repeated pre-key message with the same base key reuses the state it created before, so no
  // new state is built and no pre-keys are consumed.
  if (!promote_matching(record, message.base_key)) {
    // A new state needs the Kyber pre-key, so a message without one is refused.
    if (!message.kyber_pre_key_id) {
      throw SignalError("Kyber pre key must be present for this session version");
    }
    const IdentityKeyPair identity = identities.identity_key_pair();
    const SignedPreKeyRecord signed_pre_key =
        signed_pre_keys.get_signed_pre_key(message.signed_pre_key_id);
    const KyberPreKeyRecord kyber_pre_key =
        kyber_pre_keys.get_kyber_pre_key(*message.kyber_pre_key_id);
    std::optional<PreKeyRecord> one_time;
    // The one-time pre-key is optional; without it, responder_state receives a null pointer.
    if (message.pre_key_id) one_time = pre_keys.get_pre_key(*message.pre_key_id);
    SessionState state = session::responder_state(
        session::ResponderKeys{.identity = identity,
                               .signed_pre_key = signed_pre_key.key_pair(),
                               .one_time_pre_key = one_time ? &one_time->key_pair() : nullptr,
                               .kyber_pre_key = kyber_pre_key.key_pair()},
        session::ResponderMessage{.their_identity = message.identity_key,
                                  .base_key = message.base_key,
                                  .kyber_ciphertext = message.kyber_ciphertext,
                                  .registration_id = message.registration_id},
        identities.local_registration_id());
    record.promote(std::move(state));
    used_pre_key = message.pre_key_id;
    used_kyber_pre_key = message.kyber_pre_key_id;
  }

  // Decryption runs over the whole record, so even a fresh state is only kept if it decrypts the
  // inner message.
  Decrypted done = decrypt_with_record(record, message.message, remote, local, "PreKey");
  const PublicKey their_identity = remote_identity_of(done.state);
  // The second trust check covers the identity of the state that decrypted, which may differ from
  // the one promoted above.
  if (!identities.is_trusted_identity(remote, their_identity, Direction::receiving)) {
    untrusted(remote);
  }
  crypto::Bytes plaintext = std::move(done.plaintext);
  keep(record, done);
  identities.save_identity(remote, their_identity);
  store_record(sessions, remote, record);
  // Pre-keys are consumed only after the record is stored. The one-time key is removed and the
  // Kyber key is only marked used.
  if (used_pre_key) pre_keys.remove_pre_key(*used_pre_key);
  if (used_kyber_pre_key) kyber_pre_keys.mark_kyber_pre_key_used(*used_kyber_pre_key);
  return plaintext;
}

// True only for a current state of kSessionVersion that has a post-quantum state and is not stale.
bool has_current_session(const ProtocolAddress& remote, SessionStore& sessions) {
  auto record = load_record(sessions, remote);
  if (!record || !record->current) return false;
  const SessionState& state = *record->current;
  return state.version == session::kSessionVersion && !state.pq_state.empty() &&
         !state.is_stale(now_millis());
}

}  // namespace tl::signal
