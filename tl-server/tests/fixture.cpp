/*
 * Runs a real server for the tests in a fresh temporary folder and builds members on it.
 * TestServer keeps the Options it started with, so restart can bring up a new Server on the same
 * data folder; the destructor stops the server before deleting that folder. key_upload makes
 * random key material in the JSON shape of a device upload. register_member sends it to
 * /v2/register with an invite, make_invite asks an admin's token for another invite, and live
 * opens a socket and waits for its ready frame. Failures are reported through gtest instead of
 * being thrown.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/server/dev_tls.hpp"

namespace tl::server::test {

namespace fs = std::filesystem;

namespace {

// Base64 of n random bytes. A non-zero `first` overwrites byte 0, while 0 leaves every byte
// random.
std::string random_b64(size_t n, uint8_t first) {
  crypto::Bytes b(n);
  crypto::random_bytes(b);
  if (first) b[0] = first;
  return crypto::base64_encode(b);
}

// The folder name is built from two random_device draws so that parallel test runs do not share a
// folder.
fs::path temp_dir() {
  std::random_device rd;
  fs::path p =
      fs::temp_directory_path() / ("tl-server-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

}  // namespace

// Port 0 lets the system pick a port, and start returns the port actually used. The anonymous
// limit is set before `tune` runs, so a test's own tuning wins. The dev TLS files are made in the
// data folder before the Server is built, and the CA path is kept for the clients.
TestServer::TestServer(const std::function<void(Limits&)>& tune) : dir_(temp_dir()) {
  options_.data_dir = dir_ / "data";
  options_.listen_host = "127.0.0.1";
  options_.listen_port = 0;
  options_.limits.anonymous = Rate{100, 1000};
  if (tune) tune(options_.limits);
  fs::create_directories(options_.data_dir);
  TlsFiles files = ensure_dev_tls(options_.data_dir);
  options_.cert = files.cert;
  options_.key = files.key;
  options_.dev_tls = true;
  ca_ = files.ca;
  server_ = std::make_unique<Server>(options_);
  port_ = server_->start();
}

// The server is stopped before its folder is removed. The error_code overload keeps a failed
// removal from throwing out of the destructor.
TestServer::~TestServer() {
  server_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestServer::stop() {
  server_.reset();
}

// The same options mean the same data folder, keys and limits. Because listen_port is 0, the new
// Server gets a new port.
void TestServer::restart() {
  server_.reset();
  server_ = std::make_unique<Server>(options_);
  port_ = server_->start();
}

// `identity` is taken by value so it can be filled in when empty. With `full` false, only the two
// one-time key lists are sent, as the refill uploads in the key tests do.
Json key_upload(uint32_t first_id, int count, std::string identity, bool full) {
  Json j;
  if (full) {
    if (identity.empty()) identity = random_b64(33, 5);
    j["identityKey"] = identity;
    j["registrationId"] = 1234;
    j["signedPreKey"] =
        Json{{"id", 1}, {"publicKey", random_b64(33, 5)}, {"signature", random_b64(64, 0)}};
    j["kyberLastResort"] = Json{
        {"id", 15728640}, {"publicKey", random_b64(1569, 8)}, {"signature", random_b64(64, 0)}};
  }
  Json pre = Json::array();
  Json kyber = Json::array();
  // Both kinds of key get the ids first_id to first_id + count - 1. For example, key_upload(100,
  // 30) gives ids 100 to 129.
  for (int i = 0; i < count; ++i) {
    pre.push_back(Json{{"id", first_id + i}, {"publicKey", random_b64(33, 5)}});
    kyber.push_back(Json{{"id", first_id + i},
                         {"publicKey", random_b64(1569, 8)},
                         {"signature", random_b64(64, 0)}});
  }
  j["preKeys"] = pre;
  j["kyberPreKeys"] = kyber;
  return j;
}

Member register_member(const TestServer& server, const std::string& handle,
                       const std::string& invite) {
  // Each member starts with five one-time keys of each kind, with ids 1 to 5, and a random
  // identity.
  Json body = key_upload(1, 5);
  body["handle"] = handle;
  body["displayName"] = handle;
  body["invite"] = invite.empty() ? server.first_invite() : invite;
  auto res = server.http().post("/v2/register", body);
  // On failure an empty Member is returned so the test goes on and its later requests fail with a
  // blank token.
  if (res.status != 200) {
    ADD_FAILURE() << "register " << handle << ": " << res.status << " " << res.body;
    return {};
  }
  auto j = res.json();
  // The identity is taken from the request body, which lets tests compare it with what bundles and
  // certificates report.
  return Member{j["accountId"], j["token"], j["handle"], 1, j["isAdmin"], body["identityKey"]};
}

std::string make_invite(const TestServer& server, const Member& admin, int uses) {
  auto res = server.http().post("/v2/invites", Json{{"uses", uses}}, admin.token);
  EXPECT_EQ(res.status, 200) << res.body;
  // value("code", "") yields an empty code when the answer has none.
  return res.json().value("code", "");
}

std::unique_ptr<WsClient> live(const TestServer& server, const Member& m, const std::string& app) {
  auto ws = server.ws();
  ws->send(Json{{"t", "auth"}, {"token", m.token}, {"caps", {"sealed", "pad"}}, {"app", app}});
  // Reads at most 10 frames, skipping any that come before `ready`, and stops early when no frame
  // arrives. The socket is returned even when `ready` never came.
  for (int i = 0; i < 10; ++i) {
    auto f = ws->next_json();
    if (!f) break;
    if ((*f)["t"] == "ready") return ws;
  }
  ADD_FAILURE() << "no ready frame for " << m.handle;
  return ws;
}

}  // namespace tl::server::test
