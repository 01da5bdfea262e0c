// Parsing SignalMessage and PreKeySignalMessage: bounds, versions and required fields.
#include <gtest/gtest.h>

#include "session/message.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

// A freshly generated public key, serialized; each call gives a different key.
crypto::Bytes key33() {
  return KeyPair::generate().public_key.serialize();
}

// A well-formed SignalMessage with the given version byte.
crypto::Bytes signal_message(uint8_t version_byte = 0x44) {
  // The MAC key and both identity keys are throwaway values; callers only parse the result, never
  // verify its MAC.
  crypto::Bytes out = session::build_signal_message(
      session::SignalMessageParts{.ratchet_key = PublicKey::deserialize(key33()),
                                  .counter = 7,
                                  .previous_counter = 3,
                                  .ciphertext = crypto::Bytes(32, 0xAB),
                                  .pq_ratchet = crypto::Bytes{1, 1, 1, 0},
                                  .addresses = std::nullopt},
      crypto::Bytes(32, 1), key33(), key33());
  // The version sits in the high nibble: 0x44 is version 4, 0x22 version 2 (too old), 0x54 version
  // 5 (unrecognized).
  out[0] = version_byte;
  return out;
}

// Empty string means parsing succeeded; only SignalError is caught, so any other exception fails
// the test.
std::string error_of(crypto::ByteView bytes, bool pre_key) {
  try {
    if (pre_key) {
      session::parse_pre_key_signal_message(bytes);
    } else {
      session::parse_signal_message(bytes);
    }
  } catch (const SignalError& e) {
    return e.what();
  }
  return "";
}

TEST(SessionMessages, SignalMessageRoundTripAndMac) {
  const crypto::Bytes mac_key(32, 9);
  const crypto::Bytes sender = key33();
  const crypto::Bytes receiver = key33();
  const PublicKey ratchet = PublicKey::deserialize(key33());
  const crypto::Bytes addresses(36, 5);
  const crypto::Bytes bytes = session::build_signal_message({.ratchet_key = ratchet,
                                                             .counter = 300,
                                                             .previous_counter = 299,
                                                             .ciphertext = crypto::Bytes(48, 1),
                                                             .pq_ratchet = crypto::Bytes{1, 2, 3},
                                                             .addresses = addresses},
                                                            mac_key, sender, receiver);
  const session::SignalMessage m = session::parse_signal_message(bytes);
  EXPECT_EQ(m.version, 4);
  EXPECT_EQ(m.ratchet_key, ratchet);
  EXPECT_EQ(m.counter, 300u);
  EXPECT_EQ(m.previous_counter, 299u);
  EXPECT_EQ(m.ciphertext, crypto::Bytes(48, 1));
  EXPECT_EQ(m.pq_ratchet, (crypto::Bytes{1, 2, 3}));
  EXPECT_EQ(m.addresses, addresses);
  // The MAC depends on key and on sender and receiver order: swapping the identities or using a
  // key of 8s both fail.
  EXPECT_TRUE(session::verify_mac(m, mac_key, sender, receiver));
  EXPECT_FALSE(session::verify_mac(m, mac_key, receiver, sender));
  EXPECT_FALSE(session::verify_mac(m, crypto::Bytes(32, 8), sender, receiver));
}

TEST(SessionMessages, SignalMessageErrors) {
  struct Case {
    const char* name;
    crypto::Bytes bytes;
    const char* error;
  };
  // Eight bytes are rejected for length, while the nine-to-eleven byte cases reach protobuf
  // decoding; 0x10 is field 2 as a varint, so a lone counter lacks required fields.
  const Case cases[] = {
      {"empty", {}, "ciphertext serialized bytes were too short <0>"},
      {"eight bytes", crypto::Bytes(8, 0x44), "ciphertext serialized bytes were too short <8>"},
      {"version 2", signal_message(0x22), "ciphertext version was too old <2>"},
      {"version 5", signal_message(0x54), "ciphertext version was unrecognized <5>"},
      {"bad protobuf", {0x44, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, "protobuf encoding was invalid"},
      {"no fields", {0x44, 1, 2, 3, 4, 5, 6, 7, 8}, "protobuf encoding was invalid"},
      {"counter only", {0x44, 0x10, 1, 1, 2, 3, 4, 5, 6, 7, 8}, "protobuf encoding was invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes, false), c.error) << c.name;
  // The low nibble is not read; version 3 parses (the session refuses it later).
  EXPECT_EQ(error_of(signal_message(0x40), false), "");
  // 0x33 has high nibble 3, which the parser accepts.
  EXPECT_EQ(error_of(signal_message(0x33), false), "");
}

TEST(SessionMessages, PreKeyMessageRoundTripAndErrors) {
  const crypto::Bytes inner = signal_message();
  const crypto::Bytes base = key33();
  const crypto::Bytes identity = key33();
  // 1569 bytes of 8 act as the Kyber ciphertext; only its length and content are checked on the
  // way back.
  const crypto::Bytes kem(1569, 8);
  const crypto::Bytes bytes = session::build_pre_key_signal_message({.pre_key_id = 17,
                                                                     .base_key = base,
                                                                     .identity_key = identity,
                                                                     .registration_id = 77,
                                                                     .signed_pre_key_id = 5,
                                                                     .kyber_pre_key_id = 6,
                                                                     .kyber_ciphertext = kem,
                                                                     .message = inner});
  const session::PreKeySignalMessage m = session::parse_pre_key_signal_message(bytes);
  EXPECT_EQ(m.pre_key_id, 17u);
  EXPECT_EQ(m.base_key.serialize(), base);
  EXPECT_EQ(m.identity_key.serialize(), identity);
  EXPECT_EQ(m.registration_id, 77u);
  EXPECT_EQ(m.signed_pre_key_id, 5u);
  EXPECT_EQ(m.kyber_pre_key_id, 6u);
  EXPECT_EQ(m.kyber_ciphertext, kem);
  EXPECT_EQ(m.message.serialized, inner);

  EXPECT_EQ(error_of({}, true), "ciphertext serialized bytes were too short <0>");
  // The version check comes before decoding: {0x22, ...} fails as too old although the rest would
  // also be rejected.
  EXPECT_EQ(error_of(crypto::Bytes{0x22, 0x08, 1}, true), "ciphertext version was too old <2>");
  // 0x08 is field 1 as a varint, so this is a pre-key id and nothing else, which lacks required
  // fields.
  EXPECT_EQ(error_of(crypto::Bytes{0x44, 0x08, 1}, true), "protobuf encoding was invalid");
  EXPECT_EQ(error_of(crypto::Bytes{0x44, 0xFF, 2, 3}, true), "protobuf encoding was invalid");
  // Cutting the message anywhere inside fails cleanly.
  for (size_t n = 1; n < bytes.size(); n += 3) {
    // Samples every third length from 1; each prefix must give some error, never a successful
    // parse.
    EXPECT_NE(error_of(crypto::ByteView(bytes).first(n), true), "") << n;
  }
  // The Kyber id and ciphertext come together or not at all: drop the last field (8).
  const crypto::Bytes id_only(bytes.begin(), bytes.end() - (1 + 2 + 1569));
  EXPECT_EQ(error_of(id_only, true), "protobuf encoding was invalid");
}

}  // namespace
}  // namespace tl::signal
