// Server information, invites, registration, profile, users, devices and linking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"

namespace tl::server::test {
namespace {

using namespace std::chrono_literals;

// Returns only the first line, so the comparison with first_invite ignores a trailing newline; a
// missing file gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

TEST(FirstStart, MakesTheInviteFileAndLocalCa) {
  TestServer server;
  auto file = server.dir() / "data" / "first-invite";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are compared: 0600 is owner read and write, with nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(file), server.first_invite());
  EXPECT_EQ(server.first_invite().size(), 14u);  // XXXX-XXXX-XXXX
  EXPECT_TRUE(std::filesystem::exists(server.dir() / "data" / "dev-ca.pem"));
  // The first account registered is expected to be the admin, and the invite file is gone
  // afterwards.
  Member admin = register_member(server, "root");
  EXPECT_TRUE(admin.is_admin);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The server keeps its identity across restarts.
  auto id = server.http().get("/v2/server").json()["serverId"];
  // The server id is read before the restart so that it can be compared after it.
  server.restart();
  EXPECT_EQ(server.http().get("/v2/server").json()["serverId"], id);
  // With an account already present, a restart offers no new first invite.
  EXPECT_TRUE(server.first_invite().empty());
}

TEST(ServerInfo, AnswersItsIdentityWithoutLogin) {
  TestServer server;
  auto res = server.http().get("/v2/server");
  ASSERT_EQ(res.status, 200);
  auto j = res.json();
  EXPECT_EQ(j["name"], "Tessaline");
  EXPECT_TRUE(j["version"].is_string());
  // 36 characters is the dashed UUID form.
  EXPECT_EQ(j["serverId"].get<std::string>().size(), 36u);
  // The public URL is expected to default to https on the loopback address and the test's port.
  EXPECT_EQ(j["publicUrl"], "https://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(j["formerUrls"], Json::array());
  EXPECT_TRUE(j["sealedSender"].is_boolean());
  auto roadmap = server.http().get("/v2/roadmap").json();
  EXPECT_TRUE(roadmap["done"].is_array());
}

TEST(Errors, UnknownPathsMethodsAndBodies) {
  // Lowering the JSON body limit to 2048 bytes lets the 4096-byte body trip 413, while the 80-byte
  // "too deep" body passes the size check and must fail on nesting depth.
  TestServer server([](Limits& l) { l.json_body = 2048; });
  HttpClient http = server.http();
  struct Case {
    const char* name;
    Request request;
    int status;
    const char* code;
  };
  // The 64 'f' characters have a token's length and hex shape, so that case tests the lookup and
  // not the format.
  const Case cases[] = {
      {"unknown path", {"GET", "/v2/nothing", "", "", "", true}, 404, "not_found"},
      {"outside /v2", {"GET", "/", "", "", "", true}, 404, "not_found"},
      {"wrong method", {"DELETE", "/v2/server", "", "", "", true}, 405, "bad_method"},
      {"not JSON", {"POST", "/v2/invites/check", "{nope", "", "", true}, 400, "bad_request"},
      {"JSON but not an object",
       {"POST", "/v2/invites/check", "[1]", "", "", true},
       400,
       "bad_request"},
      {"too deep",
       {"POST", "/v2/invites/check", std::string(40, '[') + std::string(40, ']'), "", "", true},
       400,
       "bad_request"},
      {"too big", {"POST", "/v2/register", std::string(4096, ' '), "", "", true}, 413, "too_big"},
      {"no token", {"GET", "/v2/me", "", "", "", true}, 401, "unauthorized"},
      {"unknown token", {"GET", "/v2/me", "", std::string(64, 'f'), "", true}, 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    auto res = http.send(c.request);
    EXPECT_EQ(res.status, c.status);
    auto j = res.json();
    // Every error is expected to carry both a machine-readable code and a message string.
    EXPECT_EQ(j["error"], c.code);
    EXPECT_TRUE(j["message"].is_string());
  }
}

TEST(Invites, CheckCreateListRevoke) {
  TestServer server;
  HttpClient http = server.http();
  std::string first = server.first_invite();
  std::string typed = first;
  // Lowercases the code and drops its dashes to mimic hand typing, so "ABCD-EFGH-JKMN" becomes
  // "abcdefghjkmn"; the check must still accept it.
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", first}}).json()["valid"], true);
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", typed}}).json()["valid"], true);
  // A well-formed code that was never issued is not valid.
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", "ABCD-EFGH-JKMN"}}).json()["valid"],
            false);

  Member admin = register_member(server, "admin");
  // Registering the admin spent the first invite.
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", first}}).json()["valid"], false);
  // The invite allows two uses and lasts one hour; expiresAt is only checked to be positive.
  auto made = http.post("/v2/invites", Json{{"uses", 2}, {"expiresInHours", 1}}, admin.token);
  ASSERT_EQ(made.status, 200);
  std::string code = made.json()["code"];
  EXPECT_GT(made.json()["expiresAt"].get<int64_t>(), 0);
  auto list = http.get("/v2/invites", admin.token).json()["invites"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["code"], code);
  EXPECT_EQ(list[0]["usesLeft"], 2);
  EXPECT_EQ(list[0]["createdBy"], "admin");

  Member m = register_member(server, "member", code);
  EXPECT_FALSE(m.is_admin);
  // One registration spends one use, so 2 becomes 1.
  EXPECT_EQ(http.get("/v2/invites", admin.token).json()["invites"][0]["usesLeft"], 1);
  // Members cannot invite.
  EXPECT_EQ(http.post("/v2/invites", Json::object(), m.token).json()["error"], "not_admin");
  EXPECT_EQ(http.del("/v2/invites/" + code, admin.token).status, 200);
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", code}}).json()["valid"], false);
  // A second revoke of the same code finds nothing.
  EXPECT_EQ(http.del("/v2/invites/" + code, admin.token).json()["error"], "not_found");
}

TEST(Register, RefusesWhatItCannotTake) {
  TestServer server;
  Member admin = register_member(server, "admin");
  std::string invite = make_invite(server, admin, 10);
  // Each case starts from a valid body for its handle and breaks one field, so the expected error
  // points at that field.
  auto body = [&](const std::string& handle) {
    Json b = key_upload(1, 2);
    b["handle"] = handle;
    b["displayName"] = handle;
    b["invite"] = invite;
    return b;
  };
  Json no_keys = body("nokeys");
  no_keys.erase("signedPreKey");
  Json bad_key = body("badkey");
  // Replaced with a value too short for an identity key.
  bad_key["identityKey"] = "BQ==";
  Json wrong_type = body("wrongtype");
  wrong_type["preKeys"][0]["publicKey"] = std::string(44, 'B');  // 33 bytes starting with 4
  Json bad_invite = body("badinvite");
  bad_invite["invite"] = "0000-0000-0000";
  Json used_first = body("usedfirst");
  // The first invite was already spent registering admin above.
  used_first["invite"] = server.first_invite();
  Json too_many = body("toomany");
  // Appends 201 copies of the first pre-key, pushing the count past what the server accepts.
  for (int i = 0; i < 201; ++i) too_many["preKeys"].push_back(too_many["preKeys"][0]);
  struct Case {
    const char* name;
    Json body;
    int status;
    const char* code;
  };
  // "admin" is taken by the account made above, so only that case gets 409.
  const Case cases[] = {
      {"handle with upper case", body("Bob"), 400, "bad_handle"},
      {"handle too short", body("b"), 400, "bad_handle"},
      {"handle with a space", body("b b"), 400, "bad_handle"},
      {"handle taken", body("admin"), 409, "handle_taken"},
      {"missing signed pre-key", no_keys, 400, "bad_request"},
      {"identity key too short", bad_key, 400, "bad_request"},
      {"pre-key of the wrong type", wrong_type, 400, "bad_request"},
      {"more keys than allowed", too_many, 400, "bad_request"},
      {"unknown invite", bad_invite, 403, "bad_invite"},
      {"used first invite", used_first, 403, "bad_invite"},
  };
  HttpClient http = server.http();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = http.post("/v2/register", c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.json()["error"], c.code);
  }
  // Dots, dashes and digits are all allowed in a handle.
  auto ok = http.post("/v2/register", body("fine.name-1"));
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto j = ok.json();
  EXPECT_EQ(j["handle"], "fine.name-1");
  EXPECT_EQ(j["isAdmin"], false);
  // A new account's first device is number 1.
  EXPECT_EQ(j["deviceId"], 1);
  // 64 characters, the size new_token produces.
  EXPECT_EQ(j["token"].get<std::string>().size(), 64u);
}

TEST(Me, ReadUpdateDelete) {
  TestServer server;
  Member admin = register_member(server, "admin");
  Member bob = register_member(server, "bob", make_invite(server, admin));
  HttpClient http = server.http();
  auto me = http.get("/v2/me", bob.token).json();
  EXPECT_EQ(me["accountId"], bob.account_id);
  EXPECT_EQ(me["handle"], "bob");
  EXPECT_EQ(http.put("/v2/me", Json{{"displayName", "Bobby"}}, bob.token).status, 200);
  EXPECT_EQ(http.get("/v2/users/by-handle/bob", admin.token).json()["displayName"], "Bobby");
  // A display name made only of spaces is refused.
  EXPECT_EQ(http.put("/v2/me", Json{{"displayName", "  "}}, bob.token).json()["error"],
            "bad_request");
  // The admin cannot leave while members remain.
  EXPECT_EQ(http.del("/v2/me", admin.token).json()["error"], "members_remain");
  EXPECT_EQ(http.del("/v2/me", bob.token).status, 200);
  // Deleting bob ends his token and makes him unknown to other accounts.
  EXPECT_EQ(http.get("/v2/me", bob.token).status, 401);
  EXPECT_EQ(http.get("/v2/users/" + bob.account_id, admin.token).json()["error"], "not_found");
  // The last account leaving makes a new first invite.
  EXPECT_EQ(http.del("/v2/me", admin.token).status, 200);
  // With no accounts left, the invite file is written again, as on first start.
  EXPECT_TRUE(std::filesystem::exists(server.dir() / "data" / "first-invite"));
}

TEST(Users, LookupsAndLists) {
  TestServer server;
  Member admin = register_member(server, "admin");
  Member bob = register_member(server, "bob", make_invite(server, admin));
  HttpClient http = server.http();
  auto u = http.get("/v2/users/" + admin.account_id, bob.token).json();
  EXPECT_EQ(u["handle"], "admin");
  // reachable is true by default; the admin tests show it turning false when adminPrivate is set.
  EXPECT_EQ(u["reachable"], true);
  EXPECT_EQ(http.get("/v2/users/by-handle/bob", admin.token).json()["accountId"], bob.account_id);
  EXPECT_EQ(http.get("/v2/users/by-handle/nobody", admin.token).status, 404);
  EXPECT_EQ(http.get("/v2/users/by-handle/bob", "").status, 401);
  // Bob's open socket makes him the only account reported online.
  auto ws = live(server, bob);
  auto list = http.get("/v2/users", admin.token).json()["users"];
  ASSERT_EQ(list.size(), 2u);
  // Each entry's online flag must equal whether that entry is bob.
  for (const auto& e : list) EXPECT_EQ(e["online"], e["accountId"] == bob.account_id);
  EXPECT_EQ(http.get("/v2/users/nobody/devices", bob.token).json()["error"], "not_found");
}

TEST(Linking, ProvisioningSocketLinkCodeAndNewDevice) {
  TestServer server;
  Member alice = register_member(server, "alice");
  HttpClient http = server.http();

  // The new device opens a provisioning socket without a token and is first told an address that a
  // logged-in device can post to.
  auto prov = server.ws("/v2/provision");
  auto addr = prov->next_json();
  ASSERT_TRUE(addr);
  EXPECT_EQ((*addr)["t"], "address");
  std::string address = (*addr)["address"];

  auto code_res = http.post("/v2/devices/link-code", Json::object(), alice.token);
  ASSERT_EQ(code_res.status, 200);
  std::string code = code_res.json()["code"];
  // No token is needed to ask whose code this is, so the owner can be shown before linking.
  auto owner = http.post("/v2/devices/link-code/owner", Json{{"linkCode", code}});
  EXPECT_EQ(owner.json()["handle"], "alice");
  // An unknown code gives 404.
  EXPECT_EQ(http.post("/v2/devices/link-code/owner", Json{{"linkCode", "WRONG"}}).status, 404);

  // The posted body is expected to arrive on the socket unchanged.
  EXPECT_EQ(http.post("/v2/provision/" + address, Json{{"body", "c2VhbGVk"}}, alice.token).status,
            200);
  auto msg = prov->next_json();
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["t"], "message");
  EXPECT_EQ((*msg)["body"], "c2VhbGVk");
  // One message per address.
  EXPECT_EQ(http.post("/v2/provision/" + address, Json{{"body", "eA=="}}, alice.token).status, 404);

  // Without alice's identity the upload carries a different identity key, so the link is refused;
  // the code outlives that failure and is used below.
  Json wrong = key_upload(1, 3);
  wrong["linkCode"] = code;
  wrong["name"] = "laptop";
  EXPECT_EQ(http.post("/v2/devices", wrong).json()["error"], "identity_mismatch");
  Json upload = key_upload(1, 3, alice.identity);
  upload["linkCode"] = code;
  upload["name"] = "laptop";
  auto linked = http.post("/v2/devices", upload);
  ASSERT_EQ(linked.status, 200) << linked.body;
  auto lj = linked.json();
  EXPECT_EQ(lj["accountId"], alice.account_id);
  EXPECT_EQ(lj["deviceId"], 2);
  EXPECT_EQ(lj["handle"], "alice");
  EXPECT_EQ(lj["isAdmin"], true);
  // The linked device shares the account's admin flag, as isAdmin true shows.
  Member laptop{alice.account_id, lj["token"], "alice", 2, true, alice.identity};
  // The code is used up.
  EXPECT_EQ(http.post("/v2/devices", upload).status, 404);

  auto mine = http.get("/v2/devices", laptop.token).json();
  EXPECT_EQ(mine["current"], 2);
  ASSERT_EQ(mine["devices"].size(), 2u);
  EXPECT_EQ(mine["devices"][1]["name"], "laptop");
  // Only the primary device may issue link codes.
  EXPECT_EQ(http.post("/v2/devices/link-code", Json::object(), laptop.token).json()["error"],
            "not_primary");

  // The third argument is reported back per device in the presence frame's apps map.
  auto phone_ws = live(server, alice, "1.2.3");
  auto laptop_ws = live(server, laptop, "0.1.175");
  // The phone hears about the laptop coming online.
  std::optional<Json> presence;
  // Waits up to a second for each frame and keeps the latest presence, stopping once it lists both
  // devices or the socket goes quiet.
  while (auto f = phone_ws->next_json(1000ms)) {
    if ((*f)["t"] == "presence") presence = f;
    if (presence && (*presence)["online"].size() == 2) break;
  }
  ASSERT_TRUE(presence);
  EXPECT_EQ((*presence)["online"], Json::array({1, 2}));
  EXPECT_EQ((*presence)["apps"], (Json{{"1", "1.2.3"}, {"2", "0.1.175"}}));

  // Unlinking from the phone closes the laptop's socket and ends its login.
  EXPECT_EQ(http.del("/v2/devices/1", alice.token).json()["error"], "not_allowed");
  EXPECT_EQ(http.del("/v2/devices/2", alice.token).status, 200);
  // The removed device's socket is expected to close with 4003, the same code the admin's removal
  // uses.
  EXPECT_EQ(laptop_ws->wait_closed(), 4003);
  EXPECT_EQ(http.get("/v2/me", laptop.token).status, 401);
  // A second removal finds no device.
  EXPECT_EQ(http.del("/v2/devices/2", alice.token).json()["error"], "no_device");
}

TEST(Linking, LinkedDeviceMayUnlinkItselfOnly) {
  TestServer server;
  Member alice = register_member(server, "alice");
  HttpClient http = server.http();
  std::vector<Member> devices;
  for (int i = 0; i < 2; ++i) {
    std::string code =
        http.post("/v2/devices/link-code", Json::object(), alice.token).json()["code"];
    Json upload = key_upload(1, 1, alice.identity);
    upload["linkCode"] = code;
    auto j = http.post("/v2/devices", upload).json();
    devices.push_back(
        Member{alice.account_id, j["token"], "alice", j["deviceId"], true, alice.identity});
  }
  EXPECT_EQ(devices[0].device, 2u);
  EXPECT_EQ(devices[1].device, 3u);
  // A linked device may not remove another device, but removing itself succeeds.
  EXPECT_EQ(http.del("/v2/devices/3", devices[0].token).json()["error"], "not_primary");
  EXPECT_EQ(http.del("/v2/devices/3", devices[1].token).status, 200);
  // Device numbers are not handed out again.
  std::string code = http.post("/v2/devices/link-code", Json::object(), alice.token).json()["code"];
  Json upload = key_upload(1, 1, alice.identity);
  upload["linkCode"] = code;
  // After devices 2 and 3, with 3 removed, the next link still gets 4.
  EXPECT_EQ(http.post("/v2/devices", upload).json()["deviceId"], 4);
}

TEST(RateLimits, AnonymousCallsAreBounded) {
  // The statuses below show that this anonymous rate lets three quick calls through and refuses
  // the fourth and fifth.
  TestServer server([](Limits& l) { l.anonymous = Rate{0.001, 3}; });
  HttpClient http = server.http();
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i)
    statuses.push_back(http.post("/v2/invites/check", Json{{"invite", "x"}}).status);
  // Each check answers 200 even for the invalid invite "x", so every 429 comes from the limiter.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
  // A sixth call is still limited and names the error.
  EXPECT_EQ(http.post("/v2/invites/check", Json{{"invite", "x"}}).json()["error"], "rate_limited");
  // Server information is not limited.
  EXPECT_EQ(http.get("/v2/server").status, 200);
}

}  // namespace
}  // namespace tl::server::test
