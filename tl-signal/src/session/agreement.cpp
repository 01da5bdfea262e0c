// PQXDH with Kyber-1024 and the first state of each side.
#include "agreement.hpp"

#include <algorithm>

#include "kdf.hpp"
#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/x25519.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::session {
namespace {

constexpr size_t kDiscontinuitySize = 32;

// 32 bytes of 0xFF, then the agreements and the KEM secret in order.
class AgreementInput {
 public:
  AgreementInput() : ikm_(kDiscontinuitySize) {
    std::fill(ikm_.data(), ikm_.data() + ikm_.size(), 0xFF);
  }
  // A failed X25519 agreement throws instead of adding anything.
  void add(const PrivateKey& ours, const PublicKey& theirs) {
    auto shared = ours.agree(theirs);
    if (!shared) throw SignalError("invalid key agreement");
    add(shared->view());
  }
  void add(crypto::ByteView secret) {
    // Builds a longer SecretBytes holding the old input followed by the new secret, then replaces
    // the old one, so the combined key material stays in SecretBytes buffers.
    crypto::SecretBytes longer(ikm_.size() + secret.size());
    std::copy(ikm_.view().begin(), ikm_.view().end(), longer.data());
    std::copy(secret.begin(), secret.end(), longer.data() + ikm_.size());
    ikm_ = std::move(longer);
  }
  crypto::ByteView view() const { return ikm_.view(); }

 private:
  crypto::SecretBytes ikm_;
};

}  // namespace

SessionState initiator_state(const PreKeyBundle& bundle, const IdentityKeyPair& identity,
                             uint32_t local_registration_id, uint64_t now_ms) {
  // The Kyber pre-key is validated before any key is generated or any agreement done.
  if (!crypto::kyber1024_public_key_is_valid(bundle.kyber_pre_key.raw())) {
    throw SignalError("invalid Kyber public key");
  }
  const KeyPair base = KeyPair::generate();
  AgreementInput input;
  // The order of additions must match responder_state: identity with signed pre-key, base with
  // identity, base with signed pre-key, then the optional one-time pre-key, then the KEM secret.
  // Each pair gives the same X25519 secret on both sides.
  input.add(identity.private_key(), bundle.signed_pre_key);
  input.add(base.private_key, bundle.identity_key);
  input.add(base.private_key, bundle.signed_pre_key);
  if (bundle.pre_key) input.add(base.private_key, *bundle.pre_key);
  crypto::KemEncapsulation kem = crypto::kyber1024_encapsulate(bundle.kyber_pre_key.raw());
  input.add(kem.shared_secret.view());
  AgreedSecrets secrets = derive_agreed_secrets(input.view());

  // A second fresh key pair starts the sending ratchet: root_step combines its agreement with the
  // signed pre-key into the new root key and the sending chain key.
  const KeyPair ratchet = KeyPair::generate();
  auto sending_shared = ratchet.private_key.agree(bundle.signed_pre_key);
  if (!sending_shared) throw SignalError("invalid key agreement");
  RootStep step = root_step(secrets.root_key.view(), sending_shared->view());

  SessionState state;
  state.local_identity = identity.public_key().serialize();
  state.remote_identity = bundle.identity_key.serialize();
  state.root_key = std::move(step.root_key);
  state.sender_chain = Chain{.ratchet_key = ratchet.public_key.serialize(),
                             .ratchet_private = ratchet.private_key.serialize(),
                             .index = 0,
                             .key = std::move(step.chain_key),
                             .message_keys = {}};
  // The receiving chain is keyed by the signed pre-key with the agreed chain key, which is what
  // responder_state uses as its sending chain.
  state.add_receiver_chain(Chain{.ratchet_key = bundle.signed_pre_key.serialize(),
                                 .ratchet_private = {},
                                 .index = 0,
                                 .key = std::move(secrets.chain_key),
                                 .message_keys = {}});
  // Records which pre-keys and base key this session used. The one-time pre-key id is set only
  // when the bundle had a one-time pre-key, and the time is in whole seconds, e.g. 5999 ms gives
  // 5.
  state.pending_pre_key =
      PendingPreKey{.pre_key_id = bundle.pre_key ? bundle.pre_key_id : std::nullopt,
                    .signed_pre_key_id = static_cast<int32_t>(bundle.signed_pre_key_id),
                    .base_key = base.public_key.serialize(),
                    .timestamp_seconds = now_ms / 1000};
  crypto::Bytes ciphertext;
  ciphertext.reserve(1 + kem.ciphertext.size());
  // The KEM ciphertext is stored with the Kyber type byte in front, the form responder_state
  // checks for.
  ciphertext.push_back(kKyber1024KeyType);
  ciphertext.insert(ciphertext.end(), kem.ciphertext.begin(), kem.ciphertext.end());
  state.pending_kyber_pre_key = PendingKyberPreKey{.pre_key_id = bundle.kyber_pre_key_id,
                                                   .ciphertext = std::move(ciphertext)};
  state.remote_registration_id = bundle.registration_id;
  state.local_registration_id = local_registration_id;
  state.alice_base_key = base.public_key.serialize();
  // Both sides start the post-quantum state from the same authentication key, in opposite
  // directions: a2b here, b2a in responder_state.
  state.pq_state = spqr::initial_state(secrets.pq_auth_key.view(), spqr::Direction::a2b);
  return state;
}

SessionState responder_state(const ResponderKeys& keys, const ResponderMessage& message,
                             uint32_t local_registration_id) {
  // Refuses a non-canonical base key before doing any agreement with it.
  if (!crypto::x25519_public_key_is_canonical(message.base_key.curve_bytes())) {
    throw SignalError("incoming base key is invalid");
  }
  // The ciphertext must be the type byte plus exactly one Kyber-1024 ciphertext, as
  // initiator_state produces.
  if (message.kyber_ciphertext.size() != 1 + crypto::kKyber1024CiphertextSize ||
      message.kyber_ciphertext[0] != kKyber1024KeyType) {
    throw SignalError("invalid Kyber ciphertext");
  }
  AgreementInput input;
  input.add(keys.signed_pre_key.private_key, message.their_identity);
  input.add(keys.identity.private_key(), message.base_key);
  input.add(keys.signed_pre_key.private_key, message.base_key);
  if (keys.one_time_pre_key) input.add(keys.one_time_pre_key->private_key, message.base_key);
  // Decapsulation uses the ciphertext without its type byte; an empty result throws.
  auto shared = crypto::kyber1024_decapsulate(keys.kyber_pre_key.secret_key.raw(),
                                              message.kyber_ciphertext.subspan(1));
  if (!shared) throw SignalError("invalid Kyber ciphertext");
  input.add(shared->view());
  AgreedSecrets secrets = derive_agreed_secrets(input.view());

  SessionState state;
  state.local_identity = keys.identity.public_key().serialize();
  state.remote_identity = message.their_identity.serialize();
  // Unlike initiator_state, no root step runs here and no receiving chain is added; the sending
  // chain uses the signed pre-key as its ratchet key.
  state.root_key = std::move(secrets.root_key);
  state.sender_chain = Chain{.ratchet_key = keys.signed_pre_key.public_key.serialize(),
                             .ratchet_private = keys.signed_pre_key.private_key.serialize(),
                             .index = 0,
                             .key = std::move(secrets.chain_key),
                             .message_keys = {}};
  state.remote_registration_id = message.registration_id;
  state.local_registration_id = local_registration_id;
  state.alice_base_key = message.base_key.serialize();
  state.pq_state = spqr::initial_state(secrets.pq_auth_key.view(), spqr::Direction::b2a);
  return state;
}

}  // namespace tl::signal::session
