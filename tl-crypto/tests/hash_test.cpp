/*
 * Checks the hash functions against known answers, SHAKE output length and prefix behaviour, and
 * incremental Sha256/Sha512 against one-shot results for several split points, including reset
 * after finish. It also checks HMAC-SHA256 against vectors in one-shot and incremental form,
 * including reuse of a keyed object after finish and an empty key.
 */
#include "tl/crypto/hash.hpp"

#include <gtest/gtest.h>
#include <algorithm>

#include "test_util.hpp"
#include "tl/crypto/hmac.hpp"

namespace tl::crypto {
namespace {

using test::hex_of;
using test::text;

// One known-answer row: a label for failure output, a one-shot hash from ByteView to Bytes, the
// input text and the expected lowercase hex digest.
struct HashCase {
  const char* name;
  Bytes (*fn)(ByteView);
  std::string input;
  const char* expected;
};

// FIPS 180-4 and FIPS 202 example values.
const HashCase kHashCases[] = {
    {"sha256-empty", sha256, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256-abc", sha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256-448bit", sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha512-empty", sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f6"
     "3b931bd47417a81a538327af927da3e"},
    {"sha512-abc", sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd4"
     "54d4423643ce80e2a9ac94fa54ca49f"},
    {"sha3-256-empty", sha3_256, "",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"sha3-256-abc", sha3_256, "abc",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"sha3-512-empty", sha3_512, "",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac"
     "558f"
     "500199d95b6d3e301758586281dcd26"},
    {"sha3-512-abc", sha3_512, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39"
     "3405"
     "7340b4cf408d5a56592f8274eec53f0"},
};

TEST(Hash, KnownAnswers) {
  for (const auto& c : kHashCases) {
    // The row's name is streamed on failure, so a mismatch names its case.
    EXPECT_EQ(hex_of(c.fn(text(c.input))), c.expected) << c.name;
  }
}

TEST(Hash, ShakeKnownAnswersAndPrefixProperty) {
  // An empty input with 32 bytes requested must give the known SHAKE128 value.
  EXPECT_EQ(hex_of(shake128({}, 32)),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(hex_of(shake128(text("abc"), 32)),
            "5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc8");
  EXPECT_EQ(hex_of(shake256({}, 64)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb0501"
            "9d67b592f"
            "6fc821c49479ab48640292eacb3b7c4be");
  // A longer output starts with the shorter one (one squeeze stream), past a block boundary.
  const Bytes long_out = shake256(text("abc"), 500);
  // 137 is one byte past the 136-byte SHAKE256 rate, so both outputs cross a block boundary.
  const Bytes short_out = shake256(text("abc"), 137);
  EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), long_out.begin()));
  // A zero-length request gives an empty result.
  EXPECT_TRUE(shake128(text("abc"), 0).empty());
}

TEST(Hash, IncrementalMatchesOneShotAndRestarts) {
  const Bytes data = test::range(0, 256);
  // Splits 0 and 256 put all the data in one call beside an empty one. 64 ends exactly one SHA-256
  // block, and 200 falls mid-block for both hashes.
  for (size_t split : {size_t{0}, size_t{1}, size_t{64}, size_t{200}, size_t{256}}) {
    Sha256 h256;
    Sha512 h512;
    h256.update(ByteView(data).first(split));
    h256.update(ByteView(data).subspan(split));
    h512.update(ByteView(data).first(split));
    h512.update(ByteView(data).subspan(split));
    EXPECT_EQ(h256.finish(), sha256(data)) << split;
    EXPECT_EQ(h512.finish(), sha512(data)) << split;
    // After finish the hasher is fresh again.
    EXPECT_EQ(h256.finish(), sha256({}));
  }
}

struct HmacCase {
  Bytes key;
  Bytes data;
  const char* expected;
};

TEST(Hmac, Rfc4231Vectors) {
  // The fourth key is 131 bytes, longer than the 64-byte SHA-256 block, so it exercises the
  // long-key path.
  const HmacCase cases[] = {
      {test::repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {test::repeat(0xaa, 20), test::repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {test::repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_of(hmac_sha256(c.key, c.data)), c.expected);
    HmacSha256 mac(c.key);
    // The data is fed in two halves, e.g. 4 + 4 bytes for "Hi There", and the tag must match the
    // one-shot value.
    mac.update(ByteView(c.data).first(c.data.size() / 2));
    mac.update(ByteView(c.data).subspan(c.data.size() / 2));
    EXPECT_EQ(hex_of(mac.finish()), c.expected);
    // Reusable with the same key after finish.
    mac.update(c.data);
    EXPECT_EQ(hex_of(mac.finish()), c.expected);
  }
}

TEST(Hmac, EmptyKeyAndMessage) {
  // HMAC-SHA256 with empty key and empty message.
  EXPECT_EQ(hex_of(hmac_sha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // An HmacSha256 that never gets update must give the empty-message tag.
  HmacSha256 mac({});
  EXPECT_EQ(hex_of(mac.finish()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace tl::crypto
