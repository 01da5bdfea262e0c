// The admin's endpoints: status, members, devices, settings, log and reset.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/crypto/hash.hpp"

namespace tl::server::test {
namespace {

using namespace std::chrono_literals;

// Each test starts with a server, an admin and a member bob invited by the admin; the fields are
// initialized in declaration order, so the server exists before either registration.
class Admin : public ::testing::Test {
 protected:
  TestServer server;
  Member admin = register_member(server, "admin");
  Member bob = register_member(server, "bob", make_invite(server, admin));
  HttpClient http = server.http();

  // Links a new device to m's account with a code issued to m's token, so m must be a primary
  // device; the result copies m's handle, admin flag and identity.
  Member link(const Member& m) {
    std::string code = http.post("/v2/devices/link-code", Json::object(), m.token).json()["code"];
    Json upload = key_upload(1, 1, m.identity);
    upload["linkCode"] = code;
    auto j = http.post("/v2/devices", upload).json();
    return Member{m.account_id, j["token"], m.handle, j["deviceId"], m.is_admin, m.identity};
  }
};

TEST_F(Admin, MembersCannotUseAdminEndpoints) {
  // Every admin-only request, including the invite list, which the accounts tests use with an
  // admin token.
  const Request requests[] = {
      {"GET", "/v2/admin/status", "", "", "", true},
      {"GET", "/v2/admin/accounts", "", "", "", true},
      {"GET", "/v2/admin/accounts/" + admin.account_id + "/devices", "", "", "", true},
      {"DELETE", "/v2/admin/accounts/" + admin.account_id, "", "", "", true},
      {"GET", "/v2/admin/settings", "", "", "", true},
      {"PUT", "/v2/admin/settings", R"({"adminPrivate":true})", "", "", true},
      {"POST", "/v2/admin/reset", R"({"confirm":"RESET SERVER"})", "", "", true},
      {"GET", "/v2/admin/log", "", "", "", true},
      {"GET", "/v2/invites", "", "", "", true},
  };
  // r is a copy, so setting and clearing its token leaves the array untouched.
  for (Request r : requests) {
    SCOPED_TRACE(r.method + " " + r.target);
    r.token = bob.token;
    auto res = http.send(r);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.json()["error"], "not_admin");
    r.token.clear();
    // With no token the answer is 401 rather than 403, so a missing login is reported before the
    // admin check.
    EXPECT_EQ(http.send(r).status, 401);
  }
}

TEST_F(Admin, StatusCountsAccountsOnlineQueuesAndStorage) {
  auto b = live(server, bob);
  // Uploads a 5-byte attachment, which the storage counts below expect.
  http.send(Request{"POST", "/v2/attachments", "12345", bob.token, "", false});
  auto a = live(server, admin);
  // The admin sends a message to its own device; queuedMessages is only checked to be
  // non-negative.
  a->send(Json{{"t", "send"},
               {"id", "1"},
               {"to", admin.account_id},
               {"device", 1},
               {"type", 3},
               {"body", "AAAA"}});
  // Closing bob's socket still leaves the admin online, hence the lower bound of one.
  b->close();
  auto s = http.get("/v2/admin/status", admin.token).json();
  EXPECT_EQ(s["accounts"], 2);
  EXPECT_GE(s["online"], 1);
  EXPECT_EQ(s["callsNow"], 0);
  EXPECT_EQ(s["videoNow"], 0);
  EXPECT_GE(s["queuedMessages"], 0);
  EXPECT_EQ(s["storage"]["bytes"], 5);
  EXPECT_EQ(s["storage"]["files"], 1);
  EXPECT_GE(s["uptimeSeconds"], 0);
  EXPECT_EQ(s["turn"], false);
}

TEST_F(Admin, AccountsAndDevicesAreListedAndRemovable) {
  Member laptop = link(bob);
  auto laptop_ws = live(server, laptop);
  auto accounts = http.get("/v2/admin/accounts", admin.token).json()["accounts"];
  ASSERT_EQ(accounts.size(), 2u);
  for (const auto& a : accounts) {
    bool is_bob = a["accountId"] == bob.account_id;
    EXPECT_EQ(a["isAdmin"], !is_bob);
    // Bob has his first device plus the linked laptop, and the admin has one device.
    EXPECT_EQ(a["devices"], is_bob ? 2 : 1);
    EXPECT_EQ(a["online"], is_bob);
    EXPECT_GT(a["createdAt"], 0);
  }
  auto devices =
      http.get("/v2/admin/accounts/" + bob.account_id + "/devices", admin.token).json()["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["deviceId"], 2);
  EXPECT_EQ(devices[1]["online"], true);
  EXPECT_EQ(http.get("/v2/admin/accounts/nobody/devices", admin.token).status, 404);

  std::string base = "/v2/admin/accounts/" + bob.account_id + "/devices/";
  // Device 1 of any account cannot be removed, not even by the admin.
  EXPECT_EQ(http.del(base + "1", admin.token).json()["error"], "not_allowed");
  EXPECT_EQ(http.del("/v2/admin/accounts/" + admin.account_id + "/devices/1", admin.token)
                .json()["error"],
            "not_allowed");
  EXPECT_EQ(http.del(base + "2", admin.token).status, 200);
  EXPECT_EQ(laptop_ws->wait_closed(), 4003);
  EXPECT_EQ(http.get("/v2/me", laptop.token).status, 401);

  auto bob_ws = live(server, bob);
  std::string file =
      http.send(Request{"POST", "/v2/attachments", "xyz", bob.token, "", false}).json()["id"];
  // The admin cannot delete its own account.
  EXPECT_EQ(http.del("/v2/admin/accounts/" + admin.account_id, admin.token).json()["error"],
            "not_allowed");
  EXPECT_EQ(http.del("/v2/admin/accounts/" + bob.account_id, admin.token).status, 200);
  EXPECT_EQ(bob_ws->wait_closed(), 4003);
  EXPECT_EQ(http.get("/v2/me", bob.token).status, 401);
  // Deleting an account removes its attachment from the API and from the files directory.
  EXPECT_EQ(http.get("/v2/attachments/" + file, admin.token).status, 404);
  EXPECT_FALSE(std::filesystem::exists(server.dir() / "data" / "files" / "attachments" / file));
  // A second delete finds no account.
  EXPECT_EQ(http.del("/v2/admin/accounts/" + bob.account_id, admin.token).status, 404);
}

TEST_F(Admin, PrivateAdminIsReachedOnlyByPeopleTheyWroteTo) {
  EXPECT_EQ(http.get("/v2/admin/settings", admin.token).json()["adminPrivate"], false);
  auto set = http.put("/v2/admin/settings", Json{{"adminPrivate", true}}, admin.token);
  EXPECT_EQ(set.json()["adminPrivate"], true);
  // A non-boolean value is refused with 400.
  EXPECT_EQ(http.put("/v2/admin/settings", Json{{"adminPrivate", "yes"}}, admin.token).status, 400);
  // Stores a verifier that is the SHA-256 of a 16-byte key whose bytes are all 1, the same key the
  // sealed post below presents.
  http.put("/v2/access",
           Json{{"verifier", crypto::base64_encode(crypto::sha256(crypto::Bytes(16, 1)))}},
           admin.token);

  EXPECT_EQ(http.get("/v2/users/" + admin.account_id, bob.token).json()["reachable"], false);
  EXPECT_EQ(http.get("/v2/keys/" + admin.account_id + "/1", bob.token).json()["error"],
            "not_reachable");
  auto sealed =
      http.post("/v2/sealed", Json{{"to", admin.account_id},
                                   {"device", 1},
                                   {"type", 6},
                                   {"accessKey", crypto::base64_encode(crypto::Bytes(16, 1))},
                                   {"body", "AAAA"}});
  // Even with the matching access key, sealed sending to a private admin is refused as
  // identified_only.
  EXPECT_EQ(sealed.json()["error"], "identified_only");
  Json to_admin{{"t", "send"}, {"id", "a"}, {"to", admin.account_id},
                {"device", 1}, {"type", 3}, {"body", "AAAA"}};
  auto b = live(server, bob);
  b->send(to_admin);
  std::optional<Json> answer;
  // Skips presence frames to reach the answer to bob's send.
  while ((answer = b->next_json()) && (*answer)["t"] == "presence") {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["code"], "not_reachable");

  // Once the admin writes to bob, bob gets through.
  auto a = live(server, admin);
  a->send(Json{{"t", "send"},
               {"id", "b"},
               {"to", bob.account_id},
               {"device", 1},
               {"type", 3},
               {"body", "AAAA"}});
  std::optional<Json> sent;
  // Waits for the "sent" acknowledgment, so the admin's write to bob has been recorded before
  // reachability is checked.
  while ((sent = a->next_json()) && (*sent)["t"] != "sent") {
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(http.get("/v2/users/" + admin.account_id, bob.token).json()["reachable"], true);
  EXPECT_EQ(http.get("/v2/keys/" + admin.account_id + "/1", bob.token).status, 200);
}

TEST_F(Admin, LogListsWhatHappened) {
  auto lines = http.get("/v2/admin/log", admin.token).json()["lines"];
  ASSERT_GE(lines.size(), 2u);
  bool joined = false;
  for (const auto& l : lines) {
    EXPECT_TRUE(l["ts"].is_number_integer());
    EXPECT_TRUE(l["level"].is_string());
    // The log must name bob by handle when he joins.
    joined = joined || l["msg"] == "@bob joined";
  }
  EXPECT_TRUE(joined);
}

TEST_F(Admin, ResetNeedsTheWordsThenStartsOver) {
  auto b = live(server, bob);
  std::string file =
      http.send(Request{"POST", "/v2/attachments", "xyz", bob.token, "", false}).json()["id"];
  // The confirmation must match exactly, case included.
  EXPECT_EQ(
      http.post("/v2/admin/reset", Json{{"confirm", "reset server"}}, admin.token).json()["error"],
      "bad_confirm");
  auto reset = http.post("/v2/admin/reset", Json{{"confirm", "RESET SERVER"}}, admin.token);
  ASSERT_EQ(reset.status, 200);
  std::string invite = reset.json()["adminInvite"];
  // The new admin invite comes in the grouped 14-character form.
  EXPECT_EQ(invite.size(), 14u);
  // Reset closes open sockets with 4001, a different code from the 4003 used for device removal.
  EXPECT_EQ(b->wait_closed(), 4001);
  EXPECT_EQ(http.get("/v2/me", admin.token).status, 401);
  EXPECT_EQ(http.get("/v2/me", bob.token).status, 401);
  EXPECT_FALSE(std::filesystem::exists(server.dir() / "data" / "files" / "attachments" / file));
  Member again = register_member(server, "newadmin", invite);
  EXPECT_TRUE(again.is_admin);
  // After the reset only the new admin's account exists.
  EXPECT_EQ(http.get("/v2/admin/accounts", again.token).json()["accounts"].size(), 1u);
}

}  // namespace
}  // namespace tl::server::test
