// Pre-keys and bundles, access verifiers, sealed sending and sender certificates.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fixture.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/server/util.hpp"
#ifdef TL_SERVER_CERTIFICATES
#include "tl/signal/certificate.hpp"
#endif

namespace tl::server::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh server with alice, and with bob registered from an invite alice made.
class Keys : public ::testing::Test {
 protected:
  TestServer server;
  Member alice = register_member(server, "alice");
  Member bob = register_member(server, "bob", make_invite(server, alice));
  HttpClient http = server.http();
};

// Registration leaves 5 one-time keys, which counts as low. Adding 30 gives 35 and clears the
// flag, while replaceOneTime swaps the whole set for the 3 new keys. key_upload(1, 1) is a full
// upload with a fresh random identity, so it is refused.
TEST_F(Keys, CountRefillAndReplace) {
  auto count = http.get("/v2/keys", alice.token).json();
  EXPECT_EQ(count["preKeys"], 5);
  EXPECT_EQ(count["low"], true);
  auto up = http.put("/v2/keys", key_upload(100, 30, "", false), alice.token);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json()["preKeys"], 35);
  EXPECT_EQ(http.get("/v2/keys", alice.token).json()["low"], false);
  // With `full` false the upload carries no identity, so only the one-time keys change.
  Json replace = key_upload(200, 3, "", false);
  replace["replaceOneTime"] = true;
  EXPECT_EQ(http.put("/v2/keys", replace, alice.token).json()["preKeys"], 3);
  // A device's identity cannot change.
  EXPECT_EQ(http.put("/v2/keys", key_upload(1, 1), alice.token).json()["error"],
            "identity_mismatch");
}

// The first five fetches each take one EC key and one Kyber key, ids 1 to 5, each handed out once.
// The sixth and seventh get no EC pre-key and the last-resort Kyber key from key_upload.
// Afterwards alice's count is 0.
TEST_F(Keys, BundlesHandOutEachOneTimeKeyOnceThenTheLastResort) {
  std::set<uint32_t> pre_ids;
  std::set<uint32_t> kyber_ids;
  for (int i = 0; i < 7; ++i) {
    auto res = http.get("/v2/keys/" + alice.account_id + "/1", bob.token);
    ASSERT_EQ(res.status, 200) << res.body;
    auto b = res.json();
    EXPECT_EQ(b["deviceId"], 1);
    EXPECT_EQ(b["registrationId"], 1234);
    EXPECT_EQ(b["identityKey"], alice.identity);
    EXPECT_EQ(b["signedPreKey"]["id"], 1);
    EXPECT_TRUE(b["signedPreKey"]["signature"].is_string());
    if (i < 5) {
      ASSERT_TRUE(b["preKey"].is_object());
      pre_ids.insert(b["preKey"]["id"].get<uint32_t>());
      kyber_ids.insert(b["kyberPreKey"]["id"].get<uint32_t>());
    } else {
      EXPECT_TRUE(b["preKey"].is_null());
      EXPECT_EQ(b["kyberPreKey"]["id"], 15728640);
    }
  }
  EXPECT_EQ(pre_ids, (std::set<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(kyber_ids, (std::set<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(http.get("/v2/keys", alice.token).json()["preKeys"], 0);
}

TEST_F(Keys, BundleErrors) {
  struct Case {
    std::string target;
    const char* code;
  };
  // A missing account gives not_found. Device 9, a non-numeric device and device 0 all give
  // no_device.
  const Case cases[] = {
      {"/v2/keys/00000000-0000-4000-8000-000000000000/1", "not_found"},
      {"/v2/keys/" + alice.account_id + "/9", "no_device"},
      {"/v2/keys/" + alice.account_id + "/abc", "no_device"},
      {"/v2/keys/" + alice.account_id + "/0", "no_device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = http.get(c.target, bob.token);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.json()["error"], c.code);
  }
  // Fetching a bundle needs a token.
  EXPECT_EQ(http.get("/v2/keys/" + alice.account_id + "/1").status, 401);
}

// 5 keys from registration plus 95 gives 100 of each kind, and 6 threads times 20 requests makes
// 120 requests, each thread with its own client. A missing EC key is recorded as -1, and Kyber ids
// are shifted by 1000000000 so both kinds share one multiset without clashing. The totals must be
// 20 requests without an EC key, 20 last-resort Kyber keys and 200 distinct ids.
TEST_F(Keys, ConcurrentBundleRequestsNeverShareAOneTimeKey) {
  ASSERT_EQ(http.put("/v2/keys", key_upload(100, 95, "", false), alice.token).status, 200);
  const int threads = 6;
  const int each = 20;  // 120 requests for 100 keys
  std::vector<std::vector<int64_t>> seen(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      HttpClient client = server.http();
      for (int i = 0; i < each; ++i) {
        auto b = client.get("/v2/keys/" + alice.account_id + "/1", bob.token).json();
        seen[t].push_back(b["preKey"].is_object() ? b["preKey"]["id"].get<int64_t>() : -1);
        seen[t].push_back(b["kyberPreKey"]["id"].get<int64_t>() + 1000000000);
      }
    });
  }
  for (auto& th : pool) th.join();
  std::multiset<int64_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  std::set<int64_t> unique;
  int none = 0;
  int last_resort = 0;
  for (int64_t id : all) {
    if (id == -1) {
      ++none;
    } else if (id == 15728640 + 1000000000) {
      ++last_resort;
    } else {
      EXPECT_TRUE(unique.insert(id).second) << "handed out twice: " << id;
    }
  }
  EXPECT_EQ(none, 20);
  EXPECT_EQ(last_resort, 20);
  EXPECT_EQ(unique.size(), 200u);
}

// Sixteen bytes of `fill`; verifier_b64 with the same fill is the SHA-256 of this key, so fill 7
// matches verifier 7.
std::string access_key_b64(uint8_t fill) {
  return crypto::base64_encode(crypto::Bytes(16, fill));
}
std::string verifier_b64(uint8_t fill) {
  return crypto::base64_encode(crypto::sha256(crypto::Bytes(16, fill)));
}

TEST_F(Keys, SealedSendChecksTheAccessKey) {
  // "AAAA" decodes to far fewer bytes than a SHA-256 digest, so it is refused.
  ASSERT_EQ(http.put("/v2/access", Json{{"verifier", verifier_b64(7)}}, bob.token).status, 200);
  EXPECT_EQ(http.put("/v2/access", Json{{"verifier", "AAAA"}}, bob.token).json()["error"],
            "bad_request");
  // Bob is connected so the sealed message can be seen arriving on his socket.
  auto b = live(server, bob);
  // Sealed sends carry no token; the access key alone must prove the right to send. The type
  // defaults to 6.
  auto sealed = [&](const std::string& to, int device, const std::string& key, int type = 6) {
    return http.post("/v2/sealed", Json{{"to", to},
                                        {"device", device},
                                        {"type", type},
                                        {"accessKey", key},
                                        {"body", "c2VhbGVk"},
                                        {"ephemeral", false},
                                        {"alert", "message"}});
  };
  auto ok = sealed(bob.account_id, 1, access_key_b64(7));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["devices"], Json::array({1}));
  std::optional<Json> msg;
  // Skips other frames until a `msg` arrives, and stops if the socket yields nothing.
  while (auto f = b->next_json()) {
    if ((*f)["t"] == "msg") {
      msg = f;
      break;
    }
  }
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["type"], 6);
  // A sealed message reaches the recipient with an empty sender and no sender device.
  EXPECT_EQ((*msg)["from"], "");
  EXPECT_FALSE(msg->contains("fromDevice"));
  EXPECT_EQ((*msg)["body"], "c2VhbGVk");

  struct Case {
    const char* name;
    Response res;
    int status;
    const char* code;
  };
  // Each request is sent while the table is built, in this order. Alice stored no verifier, so she
  // accepts identified senders only. Type 3 is refused on this route.
  const Case cases[] = {
      {"wrong access key", sealed(bob.account_id, 1, access_key_b64(8)), 401, "bad_access"},
      {"no verifier stored", sealed(alice.account_id, 1, access_key_b64(7)), 403,
       "identified_only"},
      {"unknown account", sealed("00000000-0000-4000-8000-000000000000", 1, access_key_b64(7)), 404,
       "no_recipient"},
      {"unknown device", sealed(bob.account_id, 5, access_key_b64(7)), 404, "no_device"},
      {"identified type", sealed(bob.account_id, 1, access_key_b64(7), 3), 400, "bad_request"},
      {"access key of the wrong size", sealed(bob.account_id, 1, "AAAA"), 400, "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.res.status, c.status) << c.res.body;
    EXPECT_EQ(c.res.json()["error"], c.code);
  }
}

TEST_F(Keys, SealedSendsAreRateLimitedPerAddress) {
  // With l.sealed = Rate{0.001, 2}, the first two requests are checked and refused as malformed
  // (400) and the third is refused with 429. The limit therefore counts requests before their body
  // is checked.
  TestServer limited([](Limits& l) { l.sealed = Rate{0.001, 2}; });
  HttpClient client = limited.http();
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    statuses.push_back(client.post("/v2/sealed", Json{{"to", "x"}}).status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{400, 400, 429}));
}

#ifdef TL_SERVER_CERTIFICATES
TEST_F(Keys, CertificatesValidateAgainstTheTrustRoot) {
  EXPECT_EQ(http.get("/v2/server").json()["sealedSender"], true);
  auto res = http.get("/v2/certificate", bob.token);
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  // The trust root must decode to 33 bytes beginning with 5, matching the keys uploaded for
  // members.
  auto root_bytes = crypto::base64_decode(j["trustRoot"].get<std::string>());
  ASSERT_TRUE(root_bytes);
  ASSERT_EQ(root_bytes->size(), 33u);
  EXPECT_EQ((*root_bytes)[0], 5);
  auto root = signal::PublicKey::deserialize(*root_bytes);
  auto cert = signal::SenderCertificate::deserialize(
      *crypto::base64_decode(j["certificate"].get<std::string>()));
  EXPECT_EQ(cert.sender_uuid(), bob.account_id);
  EXPECT_EQ(cert.sender_device(), 1u);
  EXPECT_EQ(crypto::base64_encode(cert.identity_key().serialize()), bob.identity);
  EXPECT_EQ(static_cast<int64_t>(cert.expires()), j["expiresAt"].get<int64_t>());
  uint64_t now = static_cast<uint64_t>(now_ms());
  // 23 * 3600 * 1000 = 82,800,000 ms, so the certificate must stay valid for at least 23 more
  // hours.
  EXPECT_GT(cert.expires(), now + 23 * 3600 * 1000ull);
  EXPECT_TRUE(cert.validate(root, now));
  // The certificate must fail one millisecond after its expiry, and also against a freshly
  // generated key that is not the trust root.
  EXPECT_FALSE(cert.validate(root, cert.expires() + 1));
  EXPECT_FALSE(cert.validate(signal::PrivateKey::generate().public_key(), now));
  // The same trust root after a restart.
  server.restart();
  auto again = server.http().get("/v2/certificate", bob.token).json();
  EXPECT_EQ(again["trustRoot"], j["trustRoot"]);
  EXPECT_EQ(server.http().get("/v2/certificate").status, 401);
}
#endif

}  // namespace
}  // namespace tl::server::test
