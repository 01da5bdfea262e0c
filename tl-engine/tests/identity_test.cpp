// Identity creation and adoption, pre-key batches and their records.
#include "tl/engine/identity.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "test_kv.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/engine/stores.hpp"
#include "tl/signal/kem.hpp"
#include "tl/signal/records.hpp"

namespace tl::engine {
namespace {

using testing::Json;
using testing::MemEngine;

// value() throws on undecodable text, which fails the test rather than yielding empty bytes.
crypto::Bytes b64(const Json& text) {
  return crypto::base64_decode(text.get<std::string>()).value();
}

std::vector<uint32_t> ids_of(const Json& list) {
  std::vector<uint32_t> out;
  for (const auto& k : list) out.push_back(k["id"].get<uint32_t>());
  return out;
}

// Both ends are included, so range(1, 100) has 100 ids.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// value() throws when the entry is missing or unreadable, failing the test.
uint32_t counter(MemKv& kv, std::string_view key) {
  return layout::read_u32(kv.get(key).value()).value();
}

TEST(CreateIdentity, HundredKeysGiveTheExactIdsCountersAndRecords) {
  MemEngine engine;
  // The account binding set here must be gone after createIdentity, as checked below.
  engine.ok("setAccountId", {{"accountId", "old"}, {"device", 3}});  // erased by the adoption
  const Json upload = engine.ok("createIdentity", {{"preKeyCount", 100}});

  EXPECT_EQ(ids_of(upload["preKeys"]), range(1, 100));
  EXPECT_EQ(ids_of(upload["kyberPreKeys"]), range(1, 100));
  EXPECT_EQ(upload["signedPreKey"]["id"], 1);
  EXPECT_EQ(upload["kyberLastResort"]["id"], 15728640);
  // Counters hold the next id to hand out: 100 keys from id 1 leave 101, and one signed key leaves
  // 2.
  EXPECT_EQ(counter(engine.kv, layout::kNextPreKey), 101u);
  EXPECT_EQ(counter(engine.kv, layout::kNextKyber), 101u);
  EXPECT_EQ(counter(engine.kv, layout::kNextSigned), 2u);
  EXPECT_FALSE(engine.kv.get(layout::kName));
  EXPECT_FALSE(engine.kv.get(layout::kDevice));

  const uint32_t reg = upload["registrationId"].get<uint32_t>();
  EXPECT_GE(reg, 1u);
  EXPECT_LE(reg, kMaxRegistrationId);
  EXPECT_EQ(counter(engine.kv, layout::kRegistration), reg);

  // Every public half matches its stored record and every signature verifies.
  Identities identities(engine.kv);
  const auto identity = identities.identity_key_pair().public_key();
  EXPECT_EQ(b64(upload["identityKey"]), identity.serialize());
  const auto signed_record = SignedPreKeys(engine.kv).get_signed_pre_key(1);
  EXPECT_EQ(b64(upload["signedPreKey"]["publicKey"]),
            signed_record.key_pair().public_key.serialize());
  EXPECT_TRUE(identity.verify(b64(upload["signedPreKey"]["publicKey"]),
                              b64(upload["signedPreKey"]["signature"])));
  // The signed record's timestamp must lie within 60 seconds of the current time.
  EXPECT_NEAR(static_cast<double>(signed_record.timestamp()),
              static_cast<double>(signal::now_millis()), 60000.0);

  std::vector<Json> kyber_keys(upload["kyberPreKeys"].begin(), upload["kyberPreKeys"].end());
  kyber_keys.push_back(upload["kyberLastResort"]);
  // This checks 101 Kyber keys, the 100 one-time keys plus the last-resort key. Each must have the
  // KEM key size and first byte 0x08, carry a signature that the identity key verifies, and match
  // its stored record.
  for (const Json& k : kyber_keys) {
    const crypto::Bytes pub = b64(k["publicKey"]);
    ASSERT_EQ(pub.size(), signal::kKemPublicKeySize);
    EXPECT_EQ(pub[0], 0x08);
    EXPECT_TRUE(identity.verify(pub, b64(k["signature"])));
    const auto record = KyberPreKeys(engine.kv).get_kyber_pre_key(k["id"].get<uint32_t>());
    EXPECT_EQ(record.key_pair().public_key.serialize(), pub);
  }
  // One-time prekeys are checked for size and against their records only; the upload carries no
  // signature for them.
  for (const Json& k : upload["preKeys"]) {
    EXPECT_EQ(b64(k["publicKey"]).size(), signal::kPublicKeySize);
    const auto record = PreKeys(engine.kv).get_pre_key(k["id"].get<uint32_t>());
    EXPECT_EQ(record.key_pair().public_key.serialize(), b64(k["publicKey"]));
  }
}

TEST(GeneratePreKeys, ContinuesTheCountersAndOnlyFillsTheKeyLists) {
  MemEngine engine;
  engine.ok("createIdentity", {{"preKeyCount", 100}});
  const Json more = engine.ok("generatePreKeys", {{"count", 3}});
  // The ids continue from counter 101, so 3 keys get 101 to 103 and leave the counter at 104.
  EXPECT_EQ(ids_of(more["preKeys"]), range(101, 103));
  EXPECT_EQ(ids_of(more["kyberPreKeys"]), range(101, 103));
  for (const char* absent : {"identityKey", "registrationId", "signedPreKey", "kyberLastResort"}) {
    EXPECT_FALSE(more.contains(absent)) << absent;
  }
  EXPECT_EQ(counter(engine.kv, layout::kNextPreKey), 104u);
}

TEST(GeneratePreKeys, WrapsAfterTheLastIdAndOverwrites) {
  MemEngine engine;
  engine.ok("createIdentity", {{"preKeyCount", 1}});
  engine.kv.put(layout::kNextPreKey, layout::write_u32(0xEFFFFF));
  engine.kv.put(layout::kNextKyber, layout::write_u32(0xEFFFFF));
  const crypto::Bytes old_record = engine.kv.get(layout::prekey(1)).value();
  const Json more = engine.ok("generatePreKeys", {{"count", 2}});
  // Starting at 0xEFFFFF, the first key takes that id and the next wraps to 1, not 0. The counter
  // then ends at 2, and id 1's old record is overwritten with a new key.
  EXPECT_EQ(ids_of(more["preKeys"]), (std::vector<uint32_t>{0xEFFFFF, 1}));
  EXPECT_EQ(ids_of(more["kyberPreKeys"]), (std::vector<uint32_t>{0xEFFFFF, 1}));
  EXPECT_NE(engine.kv.get(layout::prekey(1)).value(), old_record);
  EXPECT_EQ(counter(engine.kv, layout::kNextPreKey), 2u);
  // The last-resort key is untouched by one-time ids.
  EXPECT_TRUE(engine.kv.get(layout::kyber(layout::kLastResortKyberId)));
}

TEST(CreateIdentity, SecondCallChangesNothing) {
  MemEngine engine;
  engine.ok("createIdentity", {{"preKeyCount", 2}});
  const MemKv::Map before = engine.kv.entries();
  EXPECT_EQ(engine.error("createIdentity", {{"preKeyCount", 2}}),
            "this device is already set up; reset it first");
  // The refused second call must leave every entry exactly as it was.
  EXPECT_EQ(engine.kv.entries(), before);
}

TEST(AdoptIdentity, KeepsTheGivenKeysAndErasesEverythingElse) {
  MemKv kv;
  const signal::IdentityKeyPair pair = signal::IdentityKeyPair::generate();
  for (const char* key :
       {"session/bob.1", "remote/bob", "inbox/index", "sealed/trust-root", "id/name"}) {
    kv.put(key, testing::bytes("x"));
  }
  // The pair is passed as base64 of its serialized form, with a count of 1.
  const KeyUpload upload = adopt_identity(kv, crypto::base64_encode(pair.serialize().view()), 1);
  EXPECT_EQ(upload.identity_key, crypto::base64_encode(pair.public_key().serialize()));
  EXPECT_EQ(Identities(kv).identity_key_pair().public_key(), pair.public_key());
  for (const char* key :
       {"session/bob.1", "remote/bob", "inbox/index", "sealed/trust-root", "id/name"}) {
    EXPECT_FALSE(kv.get(key)) << key;
  }
  // Malformed base64 throws, and so does valid base64 too short to be a serialized key pair.
  EXPECT_THROW(adopt_identity(kv, "not base64!", 1), std::runtime_error);
  EXPECT_THROW(adopt_identity(kv, "AAAA", 1), std::runtime_error);
}

TEST(RegistrationId, DrawsUniformlyFromOneTo16380) {
  // Two random bytes give x; x ≥ 65520 is drawn again, else the id is x mod 16380 + 1.
  struct Case {
    std::vector<uint16_t> draws;
    uint32_t id;
  };
  // Worked cases: 16380 mod 16380 + 1 = 1. 65519 = 3·16380 + 16379, which gives 16380. 65520 =
  // 4·16380 is redrawn, then 5 gives 6. 65535 and 65534 are both redrawn, then 7 gives 8.
  const Case cases[] = {
      {{0}, 1},         {{16379}, 16380}, {{16380}, 1},
      {{65519}, 16380}, {{65520, 5}, 6},  {{65535, 65534, 7}, 8},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    // Answers each two-byte request high byte first, so the draw v is read back as one big-endian
    // number.
    crypto::ScopedRandomSource source([&](std::span<uint8_t> out) {
      ASSERT_EQ(out.size(), 2u);
      const uint16_t v = c.draws.at(next++);
      out[0] = static_cast<uint8_t>(v >> 8);
      out[1] = static_cast<uint8_t>(v);
    });
    EXPECT_EQ(random_registration_id(), c.id);
    // Every listed draw is used and no more, which proves that each redraw happens exactly once
    // per rejected value.
    EXPECT_EQ(next, c.draws.size());
  }
}

}  // namespace
}  // namespace tl::engine
