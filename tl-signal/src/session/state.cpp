// Session states and their storage form.
#include "state.hpp"

#include <string>

#include "../proto_util.hpp"
#include "proto/session.pb.h"
#include "tl/signal/error.hpp"

namespace tl::signal::session {
namespace {

namespace storage = ::signal::proto::storage;
using ChainProto = storage::SessionStructure::Chain;

// Every validation failure ends here, so each rejected field surfaces as one SignalError with this
// prefix and a short reason; it never returns.
[[noreturn]] void invalid(const char* what) {
  throw SignalError(std::string("invalid session structure: ") + what);
}

// Copies a protobuf byte string into an ordinary buffer; used for public values such as identity
// and base keys.
crypto::Bytes plain(const std::string& s) {
  return crypto::Bytes(s.begin(), s.end());
}

// Every private, root or chain key read from the record is held as SecretBytes.
crypto::SecretBytes secret(const std::string& s) {
  return crypto::SecretBytes(detail::view(s));
}

void set(std::string* field, crypto::ByteView bytes) {
  field->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A public key is accepted only as 33 bytes whose first byte is the kDjbKeyType tag; a bare
// 32-byte key or an empty field is rejected.
void check_key(const crypto::Bytes& key, const char* what) {
  if (key.size() != 33 || key[0] != kDjbKeyType) invalid(what);
}

// sending is true only for the sender chain, which must carry its 32-byte ratchet private key;
// receiving chains may leave it empty.
Chain chain_from(const ChainProto& proto, bool sending) {
  Chain chain;
  chain.ratchet_key = plain(proto.sender_ratchet_key());
  check_key(chain.ratchet_key, "bad ratchet key");
  chain.ratchet_private = secret(proto.sender_ratchet_key_private());
  if (sending && chain.ratchet_private.size() != 32) invalid("bad ratchet private key");
  chain.index = proto.chain_key().index();
  chain.key = secret(proto.chain_key().key());
  if (chain.key.size() != 32) invalid("bad chain key");
  for (const auto& key_proto : proto.message_keys()) {
    StoredMessageKey key;
    key.index = key_proto.index();
    key.seed = secret(key_proto.seed());
    key.cipher_key = secret(key_proto.cipher_key());
    key.mac_key = secret(key_proto.mac_key());
    key.iv = secret(key_proto.iv());
    // A skipped key is valid in either shape: a 32-byte seed, or the finished 32-byte cipher key,
    // 32-byte MAC key and 16-byte IV. A key with no seed and no IV fails, even with both other
    // keys present.
    const bool seeded = key.seed.size() == 32;
    const bool finished =
        key.cipher_key.size() == 32 && key.mac_key.size() == 32 && key.iv.size() == 16;
    if (!seeded && !finished) invalid("bad message key");
    chain.message_keys.push_back(std::move(key));
  }
  return chain;
}

// Empty secrets are left unset rather than written as empty strings, so a seed-only key stores no
// cipher key, MAC key or IV, and a receiving chain stores no private key.
void chain_to(const Chain& chain, ChainProto& proto) {
  set(proto.mutable_sender_ratchet_key(), chain.ratchet_key);
  if (!chain.ratchet_private.empty()) {
    set(proto.mutable_sender_ratchet_key_private(), chain.ratchet_private.view());
  }
  proto.mutable_chain_key()->set_index(chain.index);
  set(proto.mutable_chain_key()->mutable_key(), chain.key.view());
  for (const StoredMessageKey& key : chain.message_keys) {
    auto* out = proto.add_message_keys();
    out->set_index(key.index);
    if (!key.seed.empty()) set(out->mutable_seed(), key.seed.view());
    if (!key.cipher_key.empty()) set(out->mutable_cipher_key(), key.cipher_key.view());
    if (!key.mac_key.empty()) set(out->mutable_mac_key(), key.mac_key.view());
    if (!key.iv.empty()) set(out->mutable_iv(), key.iv.view());
  }
}

void wipe_chain(ChainProto& proto) {
  detail::wipe_string(*proto.mutable_sender_ratchet_key_private());
  detail::wipe_string(*proto.mutable_chain_key()->mutable_key());
  for (auto& key : *proto.mutable_message_keys()) {
    detail::wipe_string(*key.mutable_seed());
    detail::wipe_string(*key.mutable_cipher_key());
    detail::wipe_string(*key.mutable_mac_key());
  }
}

// Wipes the secrets a parsed or built structure holds before it is dropped.
struct Scrub {
  // Bound by reference, so a Scrub must be declared after the structure it cleans; locals are
  // destroyed in reverse order, so the wipe runs before the structure goes away.
  storage::SessionStructure& proto;
  // Runs on every exit from deserialize and serialize, including the exceptions thrown by invalid,
  // so a rejected record's parsed secrets are wiped too.
  ~Scrub() {
    detail::wipe_string(*proto.mutable_root_key());
    if (proto.has_sender_chain()) wipe_chain(*proto.mutable_sender_chain());
    for (auto& chain : *proto.mutable_receiver_chains()) wipe_chain(chain);
  }
};

}  // namespace

// Validates field by field; the first bad field throws, and no partial state is returned.
SessionState SessionState::deserialize(crypto::ByteView bytes) {
  storage::SessionStructure proto;
  Scrub scrub{proto};
  if (!detail::parse(proto, bytes)) invalid("unreadable");
  SessionState state;
  state.version = proto.session_version();
  state.local_identity = plain(proto.local_identity_public());
  state.remote_identity = plain(proto.remote_identity_public());
  check_key(state.local_identity, "bad local identity");
  check_key(state.remote_identity, "bad remote identity");
  state.root_key = secret(proto.root_key());
  if (state.root_key.size() != 32) invalid("bad root key");
  state.previous_counter = proto.previous_counter();
  if (proto.has_sender_chain())
    state.sender_chain = chain_from(*proto.mutable_sender_chain(), true);
  // Checked before any chain is built, so a record with six or more receiving chains is rejected
  // outright rather than trimmed as add_receiver_chain does.
  if (proto.receiver_chains_size() > static_cast<int>(kMaxReceiverChains)) {
    invalid("too many receiver chains");
  }
  for (auto& chain : *proto.mutable_receiver_chains()) {
    if (chain.message_keys_size() > static_cast<int>(kMaxMessageKeys)) {
      invalid("too many message keys");
    }
    state.receiver_chains.push_back(chain_from(chain, false));
  }
  if (proto.has_pending_pre_key()) {
    const auto& p = proto.pending_pre_key();
    PendingPreKey pending;
    // has_pre_key_id keeps an absent one-time pre-key apart from an id of 0.
    if (p.has_pre_key_id()) pending.pre_key_id = p.pre_key_id();
    pending.signed_pre_key_id = p.signed_pre_key_id();
    pending.base_key = plain(p.base_key());
    check_key(pending.base_key, "bad pending base key");
    pending.timestamp_seconds = p.timestamp();
    state.pending_pre_key = std::move(pending);
  }
  if (proto.has_pending_kyber_pre_key()) {
    const auto& p = proto.pending_kyber_pre_key();
    state.pending_kyber_pre_key =
        PendingKyberPreKey{.pre_key_id = p.pre_key_id(), .ciphertext = plain(p.ciphertext())};
  }
  state.remote_registration_id = proto.remote_registration_id();
  state.local_registration_id = proto.local_registration_id();
  state.alice_base_key = plain(proto.alice_base_key());
  // An empty stored string yields an empty pq_state, a session without the post-quantum ratchet.
  state.pq_state = plain(proto.pq_ratchet_state());
  return state;
}

// Returns SecretBytes because the encoding contains the root and chain keys; the Scrub wipes the
// protobuf's own copies after the encoding is made.
crypto::SecretBytes SessionState::serialize() const {
  storage::SessionStructure proto;
  Scrub scrub{proto};
  proto.set_session_version(version);
  set(proto.mutable_local_identity_public(), local_identity);
  set(proto.mutable_remote_identity_public(), remote_identity);
  set(proto.mutable_root_key(), root_key.view());
  proto.set_previous_counter(previous_counter);
  if (sender_chain) chain_to(*sender_chain, *proto.mutable_sender_chain());
  for (const Chain& chain : receiver_chains) chain_to(chain, *proto.add_receiver_chains());
  if (pending_pre_key) {
    auto* p = proto.mutable_pending_pre_key();
    if (pending_pre_key->pre_key_id) p->set_pre_key_id(*pending_pre_key->pre_key_id);
    p->set_signed_pre_key_id(pending_pre_key->signed_pre_key_id);
    set(p->mutable_base_key(), pending_pre_key->base_key);
    p->set_timestamp(pending_pre_key->timestamp_seconds);
  }
  if (pending_kyber_pre_key) {
    auto* p = proto.mutable_pending_kyber_pre_key();
    p->set_pre_key_id(pending_kyber_pre_key->pre_key_id);
    set(p->mutable_ciphertext(), pending_kyber_pre_key->ciphertext);
  }
  proto.set_remote_registration_id(remote_registration_id);
  proto.set_local_registration_id(local_registration_id);
  set(proto.mutable_alice_base_key(), alice_base_key);
  set(proto.mutable_pq_ratchet_state(), pq_state);
  return detail::serialize_secret(proto);
}

// The timestamp is in seconds and now in milliseconds. Example: now_ms 2,600,000,000 gives
// 2,600,000 s; a timestamp of 0 is then 2,600,000 s old, above the 2,592,000 s of 30 days, so
// stale. A timestamp at or after now is never stale, and that test keeps the subtraction from
// wrapping.
bool SessionState::is_stale(uint64_t now_ms) const {
  if (!pending_pre_key) return false;
  const uint64_t now_seconds = now_ms / 1000;
  const uint64_t sent = pending_pre_key->timestamp_seconds;
  return now_seconds > sent && now_seconds - sent > kMaxUnacknowledgedAgeSeconds;
}

// Compares in constant time and returns the first match or nullptr. The pointer points into
// receiver_chains, so a later add_receiver_chain can invalidate it.
Chain* SessionState::receiver_chain(crypto::ByteView ratchet_key) {
  for (Chain& chain : receiver_chains) {
    if (crypto::equal_ct(chain.ratchet_key, ratchet_key)) return &chain;
  }
  return nullptr;
}

// Newest chains go at the back; with five held, adding a sixth erases the front one, leaving five.
void SessionState::add_receiver_chain(Chain chain) {
  receiver_chains.push_back(std::move(chain));
  while (receiver_chains.size() > kMaxReceiverChains) {
    receiver_chains.erase(receiver_chains.begin());
  }
}

}  // namespace tl::signal::session
