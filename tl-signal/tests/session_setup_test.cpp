// Session set-up between two of our devices: with and without a one-time pre-key, the pre-key
// messages until the first answer, re-established sessions, refused bundles and identities.
#include <gtest/gtest.h>

#include "session/addresses.hpp"
#include "session/message.hpp"
#include "session/record.hpp"
#include "session_fixture.hpp"

namespace tl::signal {
namespace {

using testing::Device;
using testing::text;

// Both names are well-formed service ids, so the addresses field is sent; tests that need it
// absent use plain names such as "alice" instead.
constexpr const char* kAliceUuid = "9d0652a3-dcc3-4d11-975f-74d61598733f";
constexpr const char* kBobUuid = "796abedb-ca4e-4f18-8803-1fde5b921f9f";

// Reads and parses the session owner stored for peer; callers use it only after such a session was
// stored.
session::SessionRecord record_of(Device& owner, const Device& peer) {
  auto bytes = owner.stores.load_session(peer.address);
  EXPECT_TRUE(bytes.has_value());
  return session::SessionRecord::deserialize(*bytes);
}

// The parameter says whether Bob's bundle carries a one-time pre-key, so each test body runs once
// with it and once without.
class SetUp : public ::testing::TestWithParam<bool> {};

TEST_P(SetUp, FirstMessagesArePreKeyMessagesUntilTheAnswer) {
  const bool one_time = GetParam();
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  const PreKeyBundle bundle = bob.bundle(one_time);
  alice.process(bundle, bob.address);
  EXPECT_TRUE(has_current_session(bob.address, alice.stores));

  // Until Bob answers, every message Alice sends repeats the set-up header, so both of these come
  // out as pre-key messages.
  const Ciphertext first = alice.encrypt_to(bob, text("one"));
  const Ciphertext second = alice.encrypt_to(bob, text("two"));
  ASSERT_EQ(first.type, MessageType::pre_key);
  ASSERT_EQ(second.type, MessageType::pre_key);
  const auto parsed_first = session::parse_pre_key_signal_message(first.body);
  const auto parsed_second = session::parse_pre_key_signal_message(second.body);
  // Both messages reuse one pending set-up, with the same base key and the same Kyber ciphertext,
  // so Bob derives the same session from either.
  EXPECT_EQ(parsed_first.base_key, parsed_second.base_key);
  EXPECT_EQ(parsed_first.kyber_ciphertext, parsed_second.kyber_ciphertext);
  // pre_key_id is compared as an optional: with no one-time pre-key, both sides hold no id.
  EXPECT_EQ(parsed_first.pre_key_id, bundle.pre_key_id);
  EXPECT_EQ(parsed_first.kyber_pre_key_id, bundle.kyber_pre_key_id);
  EXPECT_EQ(parsed_first.signed_pre_key_id, bundle.signed_pre_key_id);
  EXPECT_EQ(parsed_first.registration_id, alice.stores.local_registration_id());
  EXPECT_EQ(parsed_first.kyber_ciphertext.size(), 1569u);
  EXPECT_EQ(first.body[0], 0x44);

  // The second one arrives first; the first still decrypts, and the pre-key is used once.
  EXPECT_EQ(bob.decrypt_from(alice, second), text("two"));
  EXPECT_EQ(bob.decrypt_from(alice, first), text("one"));
  if (one_time) {
    // A one-time pre-key is deleted from Bob's store on first use; its store key is "prekey/"
    // followed by the decimal id.
    EXPECT_FALSE(bob.stores.contents().contains("prekey/" + std::to_string(*bundle.pre_key_id)));
  }
  // The Kyber pre-key is recorded as used exactly once, though two messages named it.
  EXPECT_EQ(bob.stores.used_kyber_pre_keys, std::set<uint32_t>{bundle.kyber_pre_key_id});
  // The second pre-key message lands on the session the first one created, so nothing is archived.
  EXPECT_EQ(record_of(bob, alice).previous.size(), 0u);
  EXPECT_EQ(bob.stores.get_identity(alice.address), alice.identity_key());

  const Ciphertext answer = bob.encrypt_to(alice, text("three"));
  EXPECT_EQ(answer.type, MessageType::whisper);
  EXPECT_EQ(alice.decrypt_from(bob, answer), text("three"));
  const Ciphertext after = alice.encrypt_to(bob, text("four"));
  EXPECT_EQ(after.type, MessageType::whisper);
  EXPECT_EQ(bob.decrypt_from(alice, after), text("four"));
  // Once Alice has decrypted Bob's answer, her state drops the pending pre-key, which is why
  // "four" goes out as a whisper message.
  EXPECT_FALSE(record_of(alice, bob).current->pending_pre_key.has_value());
}

INSTANTIATE_TEST_SUITE_P(OneTimePreKey, SetUp, ::testing::Bool());

TEST(SessionSetUp, RecordKeepsTheStoredLayout) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  // The last argument is a time in milliseconds; the pending pre-key keeps it in whole seconds, so
  // 1'700'000'123'456 becomes 1'700'000'123 below.
  alice.process(bob.bundle(), bob.address, 1'700'000'123'456);
  const session::SessionRecord record = record_of(alice, bob);
  ASSERT_TRUE(record.current.has_value());
  const session::SessionState& state = *record.current;
  EXPECT_EQ(state.version, 4u);
  EXPECT_EQ(state.local_identity, alice.identity_key().serialize());
  EXPECT_EQ(state.remote_identity, bob.identity_key().serialize());
  ASSERT_TRUE(state.pending_pre_key.has_value());
  EXPECT_EQ(state.pending_pre_key->timestamp_seconds, 1'700'000'123u);
  EXPECT_EQ(state.pending_pre_key->base_key, state.alice_base_key);
  ASSERT_TRUE(state.pending_kyber_pre_key.has_value());
  // Right after processing a bundle, Alice already holds one receiver chain, before any message
  // has arrived.
  EXPECT_EQ(state.receiver_chains.size(), 1u);
  EXPECT_FALSE(state.pq_state.empty());
  // Serializing and reading back gives the same bytes.
  const crypto::SecretBytes bytes = record.serialize();
  // The round trip is checked twice: first the lengths, then the bytes with crypto::equal_ct.
  EXPECT_EQ(session::SessionRecord::deserialize(bytes.view()).serialize().view().size(),
            bytes.size());
  EXPECT_TRUE(crypto::equal_ct(session::SessionRecord::deserialize(bytes.view()).serialize().view(),
                               bytes.view()));
}

TEST(SessionSetUp, NewBundleArchivesTheOldStateAndLateMessagesStillDecrypt) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  alice.process(bob.bundle(), bob.address);
  EXPECT_EQ(bob.decrypt_from(alice, alice.encrypt_to(bob, text("hello"))), text("hello"));
  EXPECT_EQ(alice.decrypt_from(bob, bob.encrypt_to(alice, text("hi"))), text("hi"));
  // Encrypted on the old session before Alice re-keys and delivered only afterwards, so it must be
  // decrypted with the archived state.
  const Ciphertext late = bob.encrypt_to(alice, text("late"));

  // Alice builds a new session from a new bundle; the old state is archived.
  alice.process(bob.bundle(false), bob.address);
  EXPECT_EQ(record_of(alice, bob).previous.size(), 1u);
  const Ciphertext fresh = alice.encrypt_to(bob, text("fresh"));
  EXPECT_EQ(fresh.type, MessageType::pre_key);

  // A message of the old session decrypts with the archived state, which becomes current.
  EXPECT_EQ(alice.decrypt_from(bob, late), text("late"));
  // Bob gets the new session's first message: his old state is archived too.
  EXPECT_EQ(bob.decrypt_from(alice, fresh), text("fresh"));
  // Bob's pre-key message from the new session pushes his first state into his archive as well.
  EXPECT_EQ(record_of(bob, alice).previous.size(), 1u);
  EXPECT_EQ(alice.decrypt_from(bob, bob.encrypt_to(alice, text("on new"))), text("on new"));
}

TEST(SessionSetUp, ArchiveKeepsAtMostFortyStates) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  const PreKeyBundle bundle = bob.bundle(false);
  // The same bundle is processed 43 times: the first call creates the current state and each later
  // call archives it, giving 42 archivals, more than the archive holds.
  for (int i = 0; i < 43; ++i) alice.process(bundle, bob.address);
  EXPECT_EQ(record_of(alice, bob).previous.size(), session::kMaxArchivedStates);
}

// A bundle that must be refused: nothing is written.
struct BadBundle {
  const char* name;
  void (*spoil)(PreKeyBundle&);
  const char* error;
};

// Every spoiled field, including a foreign identity key that cannot verify the signatures, gives
// the same error, and the store must stay byte-for-byte as before.
TEST(SessionSetUp, RefusedBundlesWriteNothing) {
  const BadBundle cases[] = {
      {"signed pre-key signature", [](PreKeyBundle& b) { b.signed_pre_key_signature[5] ^= 1; },
       "invalid signature detected"},
      {"Kyber pre-key signature", [](PreKeyBundle& b) { b.kyber_pre_key_signature[9] ^= 1; },
       "invalid signature detected"},
      {"signature of the other key",
       [](PreKeyBundle& b) { b.kyber_pre_key_signature = b.signed_pre_key_signature; },
       "invalid signature detected"},
      {"short signature", [](PreKeyBundle& b) { b.signed_pre_key_signature.resize(63); },
       "invalid signature detected"},
      {"another identity",
       [](PreKeyBundle& b) { b.identity_key = IdentityKeyPair::generate().public_key(); },
       "invalid signature detected"},
  };
  for (const BadBundle& c : cases) {
    SCOPED_TRACE(c.name);
    Device alice(kAliceUuid, 1);
    Device bob(kBobUuid, 2);
    PreKeyBundle bundle = bob.bundle();
    c.spoil(bundle);
    // A snapshot of the whole store, compared after the refusal to show that no partial state was
    // written.
    const auto before = alice.stores.contents();
    try {
      alice.process(bundle, bob.address);
      ADD_FAILURE() << "accepted";
    } catch (const SignalError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(alice.stores.contents(), before);
  }
}

TEST(SessionSetUp, UntrustedIdentitiesAreRefusedWithoutWrites) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  // With the flag set, the store rejects every identity check, so processing fails before anything
  // is saved and the store stays empty.
  alice.stores.refuse_identities = true;
  EXPECT_THROW(alice.process(bob.bundle(), bob.address), UntrustedIdentityError);
  EXPECT_TRUE(alice.stores.contents().empty());

  alice.stores.refuse_identities = false;
  alice.process(bob.bundle(), bob.address);
  const Ciphertext first = alice.encrypt_to(bob, text("x"));

  // The identity is checked again at encryption time; a refusal leaves the stored session
  // unchanged, and the error names the peer as uuid.device.
  const auto alice_before = alice.stores.contents();
  alice.stores.refuse_identities = true;
  try {
    alice.encrypt_to(bob, text("y"));
    ADD_FAILURE() << "encrypted";
  } catch (const UntrustedIdentityError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("untrusted identity for address ") + kBobUuid + ".2");
  }
  EXPECT_EQ(alice.stores.contents(), alice_before);

  bob.stores.refuse_identities = true;
  const auto bob_before = bob.stores.contents();
  // Bob refuses the first message without storing anything, so the same ciphertext still decrypts
  // once he accepts the identity again.
  EXPECT_THROW(bob.decrypt_from(alice, first), UntrustedIdentityError);
  EXPECT_EQ(bob.stores.contents(), bob_before);
  bob.stores.refuse_identities = false;
  EXPECT_EQ(bob.decrypt_from(alice, first), text("x"));
}

TEST(SessionSetUp, UnansweredSessionOlderThanThirtyDaysRefusesToEncrypt) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  const uint64_t day = 24ull * 60 * 60 * 1000;
  // The session starts 31 days in the past, so both send times below still lie before now.
  const uint64_t start = now_millis() - 31 * day;
  alice.process(bob.bundle(), bob.address, start);
  // Exactly 30 days after set-up, an unanswered session still encrypts; two seconds later it
  // counts as absent, with the same error as no session and no change to the store.
  EXPECT_EQ(alice.encrypt_to(bob, text("a"), start + 30 * day).type, MessageType::pre_key);
  const auto before = alice.stores.contents();
  try {
    alice.encrypt_to(bob, text("b"), start + 30 * day + 2000);
    ADD_FAILURE() << "encrypted";
  } catch (const SignalError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("session with ") + kBobUuid + ".2 not found");
  }
  EXPECT_EQ(alice.stores.contents(), before);
  EXPECT_FALSE(has_current_session(bob.address, alice.stores));
}

TEST(SessionSetUp, StatesWithoutThePostQuantumChainAreNotCurrent) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  alice.process(bob.bundle(), bob.address);
  session::SessionRecord record = record_of(alice, bob);
  // Clearing only the post-quantum state and storing the record back is enough to make
  // has_current_session report no session.
  record.current->pq_state.clear();
  alice.stores.store_session(bob.address, record.serialize().view());
  EXPECT_FALSE(has_current_session(bob.address, alice.stores));
}

TEST(SessionSetUp, UnreadableRecordsAreRefused) {
  for (const crypto::Bytes& bytes :
       {crypto::Bytes{0x0A, 0x05, 1, 2}, crypto::Bytes{0x0A, 0x02, 0x08, 0x04}, crypto::Bytes{0xFF},
        crypto::Bytes{0x12, 0x80}}) {
    // Each malformed encoding throws, while an empty buffer parses as a record with no current
    // state.
    EXPECT_THROW(session::SessionRecord::deserialize(bytes), SignalError);
  }
  EXPECT_FALSE(session::SessionRecord::deserialize({}).current.has_value());
}

TEST(SessionSetUp, NoSessionAtAll) {
  // Plain names are valid addresses here; the error text prints them as name.device.
  Device alice("alice", 1);
  Device bob("bob", 1);
  EXPECT_FALSE(has_current_session(bob.address, alice.stores));
  try {
    alice.encrypt_to(bob, text("a"));
    ADD_FAILURE();
  } catch (const SignalError& e) {
    EXPECT_STREQ(e.what(), "session with bob.1 not found");
  }
}

TEST(SessionSetUp, PreKeyMessageNamingUnknownKeysFailsWithoutWrites) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  const PreKeyBundle bundle = bob.bundle();
  alice.process(bundle, bob.address);
  const Ciphertext first = alice.encrypt_to(bob, text("x"));
  // Bob drops the one-time pre-key that Alice's message names, so the lookup fails.
  bob.stores.remove_pre_key(*bundle.pre_key_id);
  const auto before = bob.stores.contents();
  try {
    bob.decrypt_from(alice, first);
    ADD_FAILURE();
  } catch (const SignalError& e) {
    EXPECT_STREQ(e.what(), "invalid prekey identifier");
  }
  EXPECT_EQ(bob.stores.contents(), before);
  // The failure comes before any Kyber pre-key is marked used.
  EXPECT_TRUE(bob.stores.used_kyber_pre_keys.empty());
}

TEST(SessionAddresses, ServiceIdsAndTheField) {
  // A service id encodes as 17 bytes: a kind byte, 0 for a bare UUID and 1 for the "PNI:" prefix,
  // then the UUID's 16 bytes, whose first four appear at offsets 1 to 4 below.
  EXPECT_EQ(session::service_id_bytes(kAliceUuid)->size(), 17u);
  EXPECT_EQ((*session::service_id_bytes(kAliceUuid))[0], 0x00);
  EXPECT_EQ((*session::service_id_bytes(std::string("PNI:") + kAliceUuid))[0], 0x01);
  // Hex digits are read case-insensitively, so upper-case input gives the same bytes.
  EXPECT_EQ(session::service_id_bytes("9D0652A3-DCC3-4D11-975F-74D61598733F"),
            session::service_id_bytes(kAliceUuid));
  // Refused inputs: a plain name, an empty string, missing dashes, one digit short, a non-hex
  // digit, a wrong separator and the "ACI:" prefix.
  for (const char* bad :
       {"alice", "", "9d0652a3dcc34d11975f74d61598733f", "9d0652a3-dcc3-4d11-975f-74d61598733",
        "9d0652a3-dcc3-4d11-975f-74d61598733g", "9d0652a3-dcc3-4d11-975f_74d61598733f",
        "ACI:9d0652a3-dcc3-4d11-975f-74d61598733f"}) {
    EXPECT_FALSE(session::service_id_bytes(bad).has_value()) << bad;
  }
  const auto field = session::encode_addresses(ProtocolAddress::make(kAliceUuid, 3),
                                               ProtocolAddress::make(kBobUuid, 7));
  ASSERT_TRUE(field.has_value());
  ASSERT_EQ(field->size(), session::kAddressesSize);
  // Each address contributes its 17 service id bytes followed by its device id, so device 3 sits
  // at offset 17 and device 7 at 17 + 18 = 35.
  EXPECT_EQ((*field)[17], 3);
  EXPECT_EQ((*field)[35], 7);
  EXPECT_EQ(crypto::Bytes(field->begin() + 1, field->begin() + 5),
            (crypto::Bytes{0x9d, 0x06, 0x52, 0xa3}));
  // If either name is not a service id, no field is produced.
  EXPECT_FALSE(session::encode_addresses(ProtocolAddress::make("alice", 1),
                                         ProtocolAddress::make(kBobUuid, 1)));
}

TEST(SessionAddresses, SentWhenBothNamesAreServiceIds) {
  struct Case {
    const char* alice;
    const char* bob;
    bool present;
  };
  for (const Case c : {Case{kAliceUuid, kBobUuid, true}, Case{"alice", kBobUuid, false},
                       Case{kAliceUuid, "bob", false}}) {
    Device alice(c.alice, 1);
    Device bob(c.bob, 2);
    alice.process(bob.bundle(), bob.address);
    const Ciphertext first = alice.encrypt_to(bob, text("x"));
    const auto parsed = session::parse_pre_key_signal_message(first.body);
    // Messages in both directions carry the field only when both names are service ids; decryption
    // succeeds either way.
    EXPECT_EQ(parsed.message.addresses.has_value(), c.present) << c.alice << " " << c.bob;
    EXPECT_EQ(bob.decrypt_from(alice, first), text("x"));
    const Ciphertext answer = bob.encrypt_to(alice, text("y"));
    EXPECT_EQ(session::parse_signal_message(answer.body).addresses.has_value(), c.present);
    EXPECT_EQ(alice.decrypt_from(bob, answer), text("y"));
  }
}

}  // namespace
}  // namespace tl::signal
