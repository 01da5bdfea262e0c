// The Double Ratchet: chain steps, skipped message keys, and the message keys salted by the
// post-quantum ratchet.
#include "ratchet.hpp"

#include <string>

#include "kdf.hpp"
#include "tl/crypto/aes_cbc.hpp"
#include "tl/signal/session.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::session {
namespace {

[[noreturn]] void fail(const char* why) {
  throw SignalError(why);
}

// Both keys arrive serialized and are parsed here. An agreement that yields nothing becomes a
// SignalError.
crypto::SecretBytes agree(crypto::ByteView private_key, crypto::ByteView public_key) {
  auto shared = PrivateKey::deserialize(private_key).agree(PublicKey::deserialize(public_key));
  if (!shared) fail("invalid key agreement");
  return std::move(*shared);
}

// A new receiving chain for `their_key`, then a new sending chain: one ratchet turn.
Chain& turn_ratchet(SessionState& state, const PublicKey& their_key) {
  // The receiving secret uses our current sending private key, so a state without a sending chain
  // cannot turn.
  if (!state.sender_chain) fail("no sender chain");
  const crypto::Bytes their = their_key.serialize();
  const crypto::SecretBytes receiving = agree(state.sender_chain->ratchet_private.view(), their);
  // Two root steps run in order. The first, their new key against our old private key, gives the
  // receiving chain. Its root key feeds the second, against a freshly generated key pair, which
  // gives the sending chain and the root key that is kept.
  RootStep first = root_step(state.root_key.view(), receiving.view());

  const KeyPair ours = KeyPair::generate();
  const crypto::SecretBytes sending = *ours.private_key.agree(their_key);
  RootStep second = root_step(first.root_key.view(), sending.view());

  state.add_receiver_chain(Chain{.ratchet_key = their,
                                 .ratchet_private = {},
                                 .index = 0,
                                 .key = std::move(first.chain_key),
                                 .message_keys = {}});
  // The previous counter is the last index sent on the old chain. After 5 sends (index 5) it
  // becomes 4, and with nothing sent it stays 0.
  const uint32_t sent = state.sender_chain->index;
  state.previous_counter = sent > 0 ? sent - 1 : 0;
  state.sender_chain = Chain{.ratchet_key = ours.public_key.serialize(),
                             .ratchet_private = ours.private_key.serialize(),
                             .index = 0,
                             .key = std::move(second.chain_key),
                             .message_keys = {}};
  state.root_key = std::move(second.root_key);
  // The chain is looked up again by key so the returned reference points at the chain stored in
  // the state by add_receiver_chain.
  return *state.receiver_chain(their);
}

// The seed of message `counter` of `chain`, taken from the skipped keys or by stepping the
// chain forward (keeping the keys it passes, at most 2000).
StoredMessageKey take_message_key(Chain& chain, uint32_t counter) {
  // A counter below the chain's index can only be served by a kept key. The key is removed as it
  // is taken, so the same counter cannot be decrypted twice. If no key is found, the message
  // counts as a duplicate.
  if (counter < chain.index) {
    for (auto it = chain.message_keys.begin(); it != chain.message_keys.end(); ++it) {
      if (it->index == counter) {
        StoredMessageKey key = std::move(*it);
        chain.message_keys.erase(it);
        return key;
      }
    }
    throw DuplicateMessageError("message with old counter " + std::to_string(chain.index) + " / " +
                                std::to_string(counter));
  }
  // The subtraction cannot wrap here because counter >= chain.index. Jumps above kMaxForwardJump
  // are refused before any key is derived.
  if (counter - chain.index > kMaxForwardJump) fail("message from too far into the future");
  // Keys that would be dropped again at once are not kept.
  const uint32_t keep_from = counter - chain.index > kMaxMessageKeys
                                 ? counter - static_cast<uint32_t>(kMaxMessageKeys)
                                 : chain.index;
  crypto::SecretBytes key = std::move(chain.key);
  // The loop steps from chain.index to counter, keeping a seed for each skipped index from
  // keep_from on. With the limit at 2000, index 10 and counter 3010, keep_from is 1010, so seeds
  // 1010 to 3009 are kept and 10 to 1009 are only stepped over.
  for (uint32_t i = chain.index; i < counter; ++i) {
    if (i >= keep_from) {
      StoredMessageKey skipped;
      skipped.index = i;
      skipped.seed = message_seed(key.view());
      // Newest keys go to the front. Once the list grows past kMaxMessageKeys, the oldest key, at
      // the back, is dropped.
      chain.message_keys.push_front(std::move(skipped));
      if (chain.message_keys.size() > kMaxMessageKeys) chain.message_keys.pop_back();
    }
    key = next_chain_key(key.view());
  }
  StoredMessageKey out;
  out.index = counter;
  out.seed = message_seed(key.view());
  // The chain moves past `counter`, so the next expected index is counter + 1 and this message's
  // seed lives only in the returned value.
  chain.key = next_chain_key(key.view());
  chain.index = counter + 1;
  return out;
}

// A stored key holds either a seed, which is expanded with the given salt, or a ready cipher key,
// MAC key and IV, which are cloned as they are and take no salt.
MessageKeys keys_of(const StoredMessageKey& stored, crypto::ByteView salt) {
  if (!stored.seed.empty()) return derive_message_keys(stored.seed.view(), salt);
  return {stored.cipher_key.clone(), stored.mac_key.clone(), stored.iv.clone()};
}

}  // namespace

crypto::Bytes ratchet_encrypt(SessionState& state, crypto::ByteView plaintext,
                              const std::optional<crypto::Bytes>& addresses) {
  if (!state.sender_chain) fail("no sender chain");
  Chain& chain = *state.sender_chain;
  // The counter is a uint32_t that is incremented after each send, so a chain at UINT32_MAX
  // refuses to send.
  if (chain.index == UINT32_MAX) fail("sending chain is exhausted");

  std::optional<spqr::Sent> pq;
  // A session with an empty post-quantum state sends without it. Otherwise the step's key salts
  // the message keys and its message goes into the pq_ratchet field.
  if (!state.pq_state.empty()) pq = spqr::send(state.pq_state);
  const crypto::SecretBytes seed = message_seed(chain.key.view());
  const MessageKeys keys =
      derive_message_keys(seed.view(), pq ? pq->key.view() : crypto::ByteView{});
  const crypto::Bytes ciphertext =
      crypto::aes256cbc_encrypt(keys.cipher_key.view(), keys.iv.view(), plaintext);

  crypto::Bytes out = build_signal_message(
      SignalMessageParts{.ratchet_key = PublicKey::deserialize(chain.ratchet_key),
                         .counter = chain.index,
                         .previous_counter = state.previous_counter,
                         .ciphertext = ciphertext,
                         .pq_ratchet = pq ? crypto::ByteView(pq->message) : crypto::ByteView{},
                         .addresses = addresses},
      keys.mac_key.view(), state.local_identity, state.remote_identity);

  // The chain and the post-quantum state advance only after the message is built, so a throw above
  // leaves both as they were.
  chain.key = next_chain_key(chain.key.view());
  chain.index += 1;
  if (pq) state.pq_state = std::move(pq->state);
  return out;
}

crypto::Bytes ratchet_decrypt(SessionState& state, const SignalMessage& message,
                              const std::optional<crypto::Bytes>& expected_addresses) {
  if (message.version != state.version) fail("message version doesn't match session version");
  // A message without addresses is accepted either way. A message with addresses needs expected
  // bytes, and they must match exactly.
  if (message.addresses &&
      (!expected_addresses || !crypto::equal_ct(*message.addresses, *expected_addresses))) {
    fail("address mismatch");
  }
  const crypto::Bytes ratchet_key = message.ratchet_key.serialize();
  Chain* chain = state.receiver_chain(ratchet_key);
  // An unknown ratchet key means the sender has turned its ratchet, so ours turns too before the
  // message key is taken.
  if (!chain) chain = &turn_ratchet(state, message.ratchet_key);
  const StoredMessageKey stored = take_message_key(*chain, message.counter);

  std::optional<crypto::SecretBytes> salt;
  // The post-quantum state advances with the message's pq_ratchet field before the MAC is checked.
  // A later failure therefore leaves a changed state, which the caller's copy absorbs.
  if (!state.pq_state.empty()) {
    spqr::Received pq = spqr::recv(state.pq_state, message.pq_ratchet);
    state.pq_state = std::move(pq.state);
    salt = std::move(pq.key);
  }
  const MessageKeys keys = keys_of(stored, salt ? salt->view() : crypto::ByteView{});
  // The MAC is checked before any decryption. The remote identity is passed as sender, mirroring
  // ratchet_encrypt.
  if (!verify_mac(message, keys.mac_key.view(), state.remote_identity, state.local_identity)) {
    fail("MAC verification failed");
  }
  auto plaintext =
      crypto::aes256cbc_decrypt(keys.cipher_key.view(), keys.iv.view(), message.ciphertext);
  if (!plaintext) fail("failed to decrypt");
  // After a successful decryption the pending pre-key data is dropped, so encrypt stops wrapping
  // later messages in a PreKeySignalMessage.
  state.pending_pre_key.reset();
  state.pending_kyber_pre_key.reset();
  return std::move(*plaintext);
}

}  // namespace tl::signal::session
