/*
 * Tests the engine's stores and free helpers over an in-memory key-value store. They cover pre-key
 * id allocation and its wrap-around, which Kyber pre-keys are deleted when used, identity saving
 * and the own-account trust rule, the library error texts for missing or malformed records, and
 * how key-value failures surface. They also cover the local name, device and address helpers and
 * lossy UTF-8 decoding. `MemKv` supplies plain state, and `ProbeKv` with `fail_after = 0` makes
 * the very first key-value call throw. Each case compares exception text through `error_of`.
 */
#include "tl/engine/stores.hpp"

#include <gtest/gtest.h>

#include "test_kv.hpp"
#include "tl/engine/identity.hpp"
#include "tl/engine/layout.hpp"
#include "tl/signal/error.hpp"

namespace tl::engine {
namespace {

using crypto::Bytes;
using signal::ProtocolAddress;
using testing::bytes;
using testing::ProbeKv;

// Runs `fn` and returns the `what()` text of any `std::exception` it throws, or "(no error)" when
// it returns normally. A case that expects an error then fails as a string mismatch rather than
// ending the test. Exceptions not derived from `std::exception` still propagate.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IdAllocation, CounterTable) {
  struct Case {
    std::optional<Bytes> stored;
    uint32_t id;
    uint32_t next;
  };
  // An absent, empty or 2-byte counter is treated as missing, so the id is 1 and the next is 2.
  // Otherwise the first four bytes are read big-endian: 00 00 00 09 FF gives 9. Using 0xEFFFFF
  // wraps the counter back to 1, so ids stay within 1..0xEFFFFF.
  const Case cases[] = {
      {std::nullopt, 1, 2},
      {Bytes{0x00, 0x07}, 1, 2},  // 2 bytes count as absent
      {Bytes{}, 1, 2},
      {layout::write_u32(5), 5, 6},
      {layout::write_u32(0xEFFFFE), 0xEFFFFE, 0xEFFFFF},
      {layout::write_u32(0xEFFFFF), 0xEFFFFF, 1},
      {Bytes{0x00, 0x00, 0x00, 0x09, 0xFF}, 9, 10},  // only the first 4 bytes count
  };
  for (const auto& c : cases) {
    MemKv kv;
    if (c.stored) kv.put(layout::kNextPreKey, *c.stored);
    EXPECT_EQ(allocate_id(kv, layout::kNextPreKey), c.id);
    // The counter is written back on every call, including the first call that finds no stored
    // value.
    EXPECT_EQ(kv.get(layout::kNextPreKey), layout::write_u32(c.next));
  }
}

TEST(KyberPreKeys, MarkingUsedRemovesOnlyOneTimeKeys) {
  struct Case {
    uint32_t id;
    bool kept;
  };
  // These cases bracket the boundary. Ids 7 and 0xEFFFFF are deleted on use, while 0xF00000 and
  // 0xF00001 keep their record.
  for (const Case c :
       {Case{7, false}, Case{0xEFFFFF, false}, Case{0xF00000, true}, Case{0xF00001, true}}) {
    MemKv kv;
    kv.put(layout::kyber(c.id), bytes("record"));
    KyberPreKeys(kv).mark_kyber_pre_key_used(c.id);
    EXPECT_EQ(kv.get(layout::kyber(c.id)).has_value(), c.kept) << c.id;
  }
  // The key holds the id in decimal: 0xF00000 is 15728640.
  EXPECT_EQ(layout::kyber(0xF00000), "kyber/15728640");
}

TEST(Identities, SaveIdentityMarkersTable) {
  const signal::PublicKey k1 = signal::KeyPair::generate().public_key;
  const signal::PublicKey k2 = signal::KeyPair::generate().public_key;
  const auto bob = ProtocolAddress::make("bob", 2);
  struct Step {
    const signal::PublicKey* key;
    bool replaced;
    bool marker;
  };
  // First key, same key again, a new key, the new key again.
  const Step steps[] = {
      {&k1, false, false}, {&k1, false, false}, {&k2, true, true}, {&k2, false, true}};
  MemKv kv;
  // Seeded so that the check after the loop shows saving an identity clears the pending entry.
  kv.put(layout::pending_identity("bob"), bytes("pending"));
  for (const auto& s : steps) {
    EXPECT_EQ(Identities(kv).save_identity(bob, *s.key), s.replaced);
    EXPECT_EQ(kv.get(layout::remote("bob")), s.key->serialize());
    EXPECT_EQ(kv.get(layout::changed("bob")).has_value(), s.marker);
  }
  EXPECT_EQ(kv.get(layout::changed("bob")), Bytes{0x01});
  EXPECT_FALSE(kv.get(layout::pending_identity("bob")));
  // Identities are per account: another device of bob reads the same key.
  EXPECT_EQ(Identities(kv).get_identity(ProtocolAddress::make("bob", 9)), k2);
  EXPECT_FALSE(Identities(kv).get_identity(ProtocolAddress::make("carol", 1)));
}

TEST(Identities, OwnAccountTrustRule) {
  const signal::IdentityKeyPair own = signal::IdentityKeyPair::generate();
  const signal::PublicKey other = signal::KeyPair::generate().public_key;
  struct Case {
    bool named;
    const char* name;
    const signal::PublicKey* key;
    bool trusted;
  };
  // Once `kName` is "alice", a key for "alice" is trusted only if it equals the own identity key.
  // Other names are trusted, including "alicex", so the name must match exactly. With no name
  // bound, every key is trusted.
  const Case cases[] = {
      {false, "alice", &other, true},  // no account bound yet
      {true, "alice", &other, false}, {true, "alice", &own.public_key(), true},
      {true, "bob", &other, true},    {true, "alicex", &other, true},
  };
  for (const auto& c : cases) {
    MemKv kv;
    kv.put(layout::kSelf, own.serialize().view());
    if (c.named) kv.put(layout::kName, bytes("alice"));
    EXPECT_EQ(Identities(kv).is_trusted_identity(ProtocolAddress::make(c.name, 2), *c.key,
                                                 signal::Direction::receiving),
              c.trusted)
        << c.name;
  }
  // Without `kSelf`, the check throws even in the sending direction.
  MemKv bare;
  bare.put(layout::kName, bytes("alice"));
  EXPECT_EQ(error_of([&] {
              Identities(bare).is_trusted_identity(ProtocolAddress::make("alice", 2), other,
                                                   signal::Direction::sending);
            }),
            "invalid state for call to store to succeed: no identity yet");
}

TEST(Stores, MissingRecordsGiveTheLibraryErrors) {
  MemKv kv;
  Stores s(kv);
  // A 2-byte registration value hits the "bad registration id" path. An absent value, in the
  // nested empty store, gives "no registration id yet" instead.
  kv.put(layout::kRegistration, Bytes{0, 1});
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { s.pre_keys.get_pre_key(5); }, "invalid prekey identifier"},
      {[&] { s.signed_pre_keys.get_signed_pre_key(5); }, "invalid signed prekey identifier"},
      {[&] { s.kyber_pre_keys.get_kyber_pre_key(5); }, "invalid Kyber prekey identifier"},
      {[&] { s.identities.identity_key_pair(); },
       "invalid state for call to store to succeed: no identity yet"},
      {[&] { s.identities.local_registration_id(); },
       "invalid state for call to store to succeed: bad registration id"},
      {[&] {
         MemKv empty;
         Identities(empty).local_registration_id();
       },
       "invalid state for call to store to succeed: no registration id yet"},
  };
  for (const auto& [fn, text] : cases) EXPECT_EQ(error_of(fn), text);
  // A full 4-byte value reads back as 16380. Sessions are stored under "session/<name>.<device>",
  // and an absent session loads as empty.
  kv.put(layout::kRegistration, layout::write_u32(16380));
  EXPECT_EQ(s.identities.local_registration_id(), 16380u);
  EXPECT_FALSE(s.sessions.load_session(ProtocolAddress::make("bob", 1)));
  s.sessions.store_session(ProtocolAddress::make("bob", 1), bytes("rec"));
  EXPECT_EQ(kv.get("session/bob.1"), bytes("rec"));
}

TEST(Stores, KvFailuresAreWrappedInsideStoresAndPassedThroughByHelpers) {
  ProbeKv kv;
  // Zero means the first key-value call throws `StoreError("vault: disk I/O error")`.
  kv.fail_after = 0;
  Stores s(kv);
  const auto bob = ProtocolAddress::make("bob", 1);
  const std::string wrapped = "invalid state for call to store to succeed: vault: disk I/O error";
  const std::function<void()> store_ops[] = {
      [&] { s.sessions.load_session(bob); },
      [&] { s.sessions.store_session(bob, bytes("x")); },
      [&] { s.pre_keys.get_pre_key(1); },
      [&] { s.pre_keys.remove_pre_key(1); },
      [&] { s.signed_pre_keys.get_signed_pre_key(1); },
      [&] { s.kyber_pre_keys.get_kyber_pre_key(1); },
      [&] { s.kyber_pre_keys.mark_kyber_pre_key_used(1); },
      [&] { s.identities.identity_key_pair(); },
      [&] { s.identities.local_registration_id(); },
      [&] { s.identities.get_identity(bob); },
      [&] { s.identities.save_identity(bob, signal::KeyPair::generate().public_key); },
  };
  // Store methods prefix the key-value error with the library's invalid-state text.
  for (const auto& op : store_ops) EXPECT_EQ(error_of(op), wrapped);
  const std::function<void()> helpers[] = {
      [&] { local_name(kv); },
      [&] { local_device(kv); },
      [&] { has_identity(kv); },
      [&] { has_session(kv, "bob", 1); },
  };
  // The free helpers let the same error through unchanged.
  for (const auto& op : helpers) EXPECT_EQ(error_of(op), "vault: disk I/O error");
}

TEST(Helpers, LocalNameDeviceAndAddress) {
  MemKv kv;
  // An empty store gives the defaults "self" and device 1.
  EXPECT_EQ(local_name(kv), "self");
  EXPECT_EQ(local_device(kv), 1u);
  // Each invalid part becomes U+FFFD (EF BF BD): the stray 0xFF, and the truncated E2 82 as a
  // single replacement.
  kv.put(layout::kName, Bytes{'a', 0xFF, 'b', 0xE2, 0x82});
  EXPECT_EQ(local_name(kv),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // A 2-byte device value is ignored, and the device falls back to 1.
  kv.put(layout::kDevice, Bytes{0, 7});
  EXPECT_EQ(local_device(kv), 1u);
  kv.put(layout::kDevice, layout::write_u32(127));
  EXPECT_EQ(local_address(kv).to_string(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD.127");
  // Device 127 forms the address "name.127", while 128 makes `local_address` throw "bad device
  // id".
  kv.put(layout::kDevice, layout::write_u32(128));
  EXPECT_EQ(error_of([&] { local_address(kv); }), "bad device id");
}

TEST(Helpers, Utf8LossyTable) {
  // The overlong C0 80 gives one replacement per byte, and the surrogate ED A0 80 gives three. A
  // truncated valid prefix gives one replacement, and F4 90 80 80, above U+10FFFF, gives four.
  const std::pair<Bytes, std::string> cases[] = {
      {bytes("plain"), "plain"},
      {bytes("\xC3\xA9"), "\xC3\xA9"},
      {Bytes{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {Bytes{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {Bytes{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},  // truncated 4-byte sequence
      {Bytes{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {Bytes{0xF4, 0x90, 0x80, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

}  // namespace
}  // namespace tl::engine
