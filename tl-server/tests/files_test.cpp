// Attachments: one-request uploads, range downloads, expiry, deletion, resumable uploads, quotas.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fixture.hpp"

namespace tl::server::test {
namespace {

using namespace std::chrono_literals;

// Builds the same bytes for the same seed on every run; each byte is the low 8 bits of one mt19937
// output.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Sends the given bytes as the body, with an optional Range value and the final Request flag
// passed as false.
Response raw(HttpClient& http, const std::string& method, const std::string& target,
             const std::string& body, const std::string& token, const std::string& range = "") {
  return http.send(Request{method, target, body, token, range, false});
}

// Members are built in declaration order after the server: bob's invite is made with alice's
// token, so alice must already exist.
class Files : public ::testing::Test {
 protected:
  TestServer server;
  Member alice = register_member(server, "alice");
  Member bob = register_member(server, "bob", make_invite(server, alice));
  HttpClient http = server.http();
};

TEST_F(Files, SmallUploadServesRanges) {
  std::string data = random_bytes(1000, 1);
  auto up = raw(http, "POST", "/v2/attachments", data, alice.token);
  ASSERT_EQ(up.status, 200) << up.body;
  std::string id = up.json()["id"];
  // 36 characters is the length of a hyphenated UUID string.
  EXPECT_EQ(id.size(), 36u);
  std::string url = "/v2/attachments/" + id;

  auto whole = http.get(url, bob.token);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");

  struct Case {
    const char* range;
    int status;
    size_t first;
    size_t length;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=995-2000", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-2", 200, 0, 1000, ""},
      {"items=0-1", 200, 0, 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = raw(http, "GET", url, "", bob.token, c.range);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-range"), c.content_range);
    // The body of a 416 answer is not compared.
    if (c.status != 416) {
      EXPECT_EQ(res.body, data.substr(c.first, c.length));
    }
  }
  // Without a token, even a valid id gets 401.
  EXPECT_EQ(http.get(url).status, 401);
  EXPECT_EQ(http.get("/v2/attachments/00000000-0000-4000-8000-000000000000", bob.token).status,
            404);
  // A target that decodes to a relative path leading out of the attachments folder gets the same
  // 404 as an unknown id.
  EXPECT_EQ(http.get("/v2/attachments/..%2Fserver.db", bob.token).status, 404);
  EXPECT_EQ(http.get("/v2/attachments/nothing", bob.token).json()["error"], "not_found");
}

TEST_F(Files, ExpiredFilesAnswer410AndAreRemoved) {
  // An expiry of 1 is outlasted by the 1100 ms sleep below.
  auto up = raw(http, "POST", "/v2/attachments?expires=1", "abc", alice.token);
  ASSERT_EQ(up.status, 200);
  std::string id = up.json()["id"];
  EXPECT_EQ(http.get("/v2/attachments/" + id, bob.token).status, 200);
  // A zero or non-numeric expiry is refused with 400 before anything is stored.
  EXPECT_EQ(raw(http, "POST", "/v2/attachments?expires=0", "abc", alice.token).status, 400);
  EXPECT_EQ(raw(http, "POST", "/v2/attachments?expires=x", "abc", alice.token).status, 400);
  std::this_thread::sleep_for(1100ms);
  auto gone = http.get("/v2/attachments/" + id, bob.token);
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.json()["error"], "expired");
  auto file = server.dir() / "data" / "files" / "attachments" / id;
  // Right after expiry the bytes are still on disk, so the 410 does not depend on the file being
  // removed.
  EXPECT_TRUE(std::filesystem::exists(file));
  server.restart();  // the sweep runs at start and every minute
  EXPECT_FALSE(std::filesystem::exists(file));
  // A new client is needed because the restarted server listens on a new port.
  HttpClient again = server.http();
  // Once the file is swept, the id still answers 410 rather than 404, so the expiry is remembered
  // apart from the file.
  EXPECT_EQ(again.get("/v2/attachments/" + id, bob.token).status, 410);
}

// When bob asks to delete alice's file he gets 404, not 403. A second delete by alice also gets
// 404.
TEST_F(Files, OnlyTheOwnerDeletes) {
  std::string id = raw(http, "POST", "/v2/attachments", "abc", alice.token).json()["id"];
  EXPECT_EQ(http.del("/v2/attachments/" + id, bob.token).status, 404);
  EXPECT_EQ(http.del("/v2/attachments/" + id, alice.token).status, 200);
  EXPECT_EQ(http.get("/v2/attachments/" + id, bob.token).status, 404);
  EXPECT_EQ(http.del("/v2/attachments/" + id, alice.token).status, 404);
}

TEST_F(Files, ResumableUploadSurvivesAnInterruptedPiece) {
  std::string data = random_bytes(3000, 2);
  auto start = http.post("/v2/uploads", Json{{"size", 3000}}, alice.token);
  ASSERT_EQ(start.status, 200) << start.body;
  std::string id = start.json()["id"];
  std::string url = "/v2/uploads/" + id;
  // Sends one piece, with its starting byte given as the offset query parameter.
  auto put = [&](size_t offset, const std::string& piece) {
    return raw(http, "PUT", url + "?offset=" + std::to_string(offset), piece, alice.token);
  };
  EXPECT_EQ(put(0, data.substr(0, 1000)).json()["received"], 1000);
  // The second piece breaks off half-way: nothing of it counts.
  http.send_cut_off("PUT", url + "?offset=1000", alice.token, 1000, data.substr(1000, 400));
  // A short pause lets the server drop the broken connection before the status is read.
  std::this_thread::sleep_for(100ms);
  auto status = http.get(url, alice.token).json();
  EXPECT_EQ(status["received"], 1000);
  EXPECT_EQ(status["size"], 3000);
  // Offset 2000 while only 1000 bytes are held is refused with 409. The answer reports `received`
  // so the client knows where to resume.
  auto skip = put(2000, data.substr(2000, 1000));
  EXPECT_EQ(skip.status, 409);
  EXPECT_EQ(skip.json()["error"], "out_of_step");
  EXPECT_EQ(skip.json()["received"], 1000);
  // Finishing before all 3000 declared bytes have arrived is refused as incomplete.
  EXPECT_EQ(http.post(url + "/finish", Json::object(), alice.token).json()["error"], "incomplete");
  EXPECT_EQ(put(1000, data.substr(1000, 1000)).json()["received"], 2000);
  // A last piece one byte too long (2000 + 1001 = 3001 > 3000) is refused as too_big, and
  // `received` stays at 2000.
  EXPECT_EQ(put(2000, data.substr(2000) + "x").json()["error"], "too_big");
  EXPECT_EQ(put(2000, data.substr(2000)).json()["received"], 3000);
  EXPECT_EQ(http.get(url, bob.token).status, 404);  // not bob's
  auto done = http.post(url + "/finish", Json::object(), alice.token);
  ASSERT_EQ(done.status, 200) << done.body;
  std::string att = done.json()["id"];
  // Finishing turns the upload into an attachment with a new id. The upload id then answers 404
  // (below).
  EXPECT_NE(att, id);
  EXPECT_EQ(http.get("/v2/attachments/" + att, bob.token).body, data);
  EXPECT_EQ(raw(http, "GET", "/v2/attachments/" + att, "", bob.token, "bytes=1000-1999").body,
            data.substr(1000, 1000));
  EXPECT_EQ(http.get(url, alice.token).status, 404);
}

TEST_F(Files, CancelledUploadIsGone) {
  std::string id =
      http.post("/v2/uploads", Json{{"size", 10}, {"expires", 60}}, alice.token).json()["id"];
  EXPECT_EQ(raw(http, "PUT", "/v2/uploads/" + id + "?offset=0", "12345", alice.token).status, 200);
  EXPECT_EQ(http.del("/v2/uploads/" + id, bob.token).status, 404);
  EXPECT_EQ(http.del("/v2/uploads/" + id, alice.token).status, 200);
  EXPECT_EQ(http.get("/v2/uploads/" + id, alice.token).status, 404);
  EXPECT_FALSE(std::filesystem::exists(server.dir() / "data" / "files" / "uploads" / id));
  // A size of zero, a negative size, a size given as a string and a missing size are each refused
  // as bad_request.
  for (const Json& bad :
       {Json{{"size", 0}}, Json{{"size", -1}}, Json{{"size", "10"}}, Json::object()}) {
    EXPECT_EQ(http.post("/v2/uploads", bad, alice.token).json()["error"], "bad_request")
        << bad.dump();
  }
}

// Quota 5000 bytes, a one-request limit of 4000 bytes, and at most two open uploads.
TEST(FileLimits, QuotaSizeAndOpenUploads) {
  TestServer server([](Limits& l) {
    l.storage_per_account = 5000;
    l.small_attachment = 4000;
    l.open_uploads_per_account = 2;
  });
  Member alice = register_member(server, "alice");
  HttpClient http = server.http();
  EXPECT_EQ(raw(http, "POST", "/v2/attachments", std::string(3000, 'a'), alice.token).status, 200);
  // 3000 stored plus 3000 more is 6000, over the 5000 quota, so the answer is 507.
  auto full = raw(http, "POST", "/v2/attachments", std::string(3000, 'a'), alice.token);
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.json()["error"], "storage_full");
  // 4001 bytes breaks both the one-request limit (4000) and the remaining quota (2000). Getting
  // 413 shows the size is checked before the quota.
  EXPECT_EQ(raw(http, "POST", "/v2/attachments", std::string(4001, 'a'), alice.token).status, 413);
  EXPECT_EQ(http.post("/v2/uploads", Json{{"size", 100}}, alice.token).status, 200);
  EXPECT_EQ(http.post("/v2/uploads", Json{{"size", 100}}, alice.token).status, 200);
  // The two 100-byte uploads keep storage at 3200, within quota, so the third is refused only for
  // being a third open upload.
  EXPECT_EQ(http.post("/v2/uploads", Json{{"size", 100}}, alice.token).json()["error"],
            "too_many_uploads");
}

}  // namespace
}  // namespace tl::server::test
