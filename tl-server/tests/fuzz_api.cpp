// Whole REST requests (method, target, token, range, body) against a real service in a
// temporary folder, signed in and anonymous.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tl/server/api.hpp"
#include "tl/server/util.hpp"

namespace {

using namespace tl::server;
namespace fs = std::filesystem;

// One service shared by every fuzz input. It holds a temporary data folder, a Service and an Api
// called directly without any network, and the token of a member registered at setup.
struct World {
  fs::path dir;
  std::unique_ptr<Service> service;
  std::unique_ptr<Api> api;
  std::string token;

  World() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("tl-server-fuzz-" + std::to_string(rd()));
    Options o;
    o.data_dir = dir;
    // These very high rates keep rate limiting from turning fuzz inputs into 429 answers.
    o.limits.anonymous = Rate{1e9, 1e9};
    o.limits.account = Rate{1e9, 1e9};
    o.limits.sealed = Rate{1e9, 1e9};
    o.limits.small_attachment = 4096;
    fs::create_directories(dir);
    service = std::make_unique<Service>(o, CertificateIssuer::open(dir / "keys"));
    api = std::make_unique<Api>(*service);
    std::string invite = service->ensure_first_invite();
    // The registration body is built by hand with fixed key strings and padded signature fields.
    // Any failure aborts, since later inputs depend on the token.
    HttpRequest r{"POST", "/v2/register", "", "", "fuzz", ""};
    r.body =
        R"({"handle":"fuzz","invite":")" + invite +
        R"(","identityKey":"BQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","registrationId":1,)"
        R"("signedPreKey":{"id":1,"publicKey":"BQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","signature":")" +
        std::string(86, 'A') + R"(=="},"kyberLastResort":{"id":2,"publicKey":"CA)" +
        std::string(2090, 'A') + R"(","signature":")" + std::string(86, 'A') + R"(=="}})";
    auto res = api->handle(r);
    auto j = Json::parse(res.body, nullptr, false);
    if (res.status != 200 || !j.contains("token")) {
      std::fprintf(stderr, "fuzz: setup failed: %s\n", res.body.c_str());
      std::abort();
    }
    token = j["token"];
  }
  ~World() {
    api.reset();
    service.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A function-local static is built on the first input and destroyed at exit, and its destructor
// removes the folder.
World& world() {
  static World w;
  return w;
}

}  // namespace

// The low two bits of byte 0 pick the method. Bit 0 of byte 1 adds the token, and bit 1 adds a
// Range made from the first 12 body bytes. The rest, up to the first newline, is the path after
// /v2/, and what follows is the body. For example, 0x01 0x01 "me\n{}" becomes a signed-in POST
// /v2/me with body "{}".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const methods[] = {"GET", "POST", "PUT", "DELETE"};
  if (size < 2) return 0;
  World& w = world();
  std::string in(reinterpret_cast<const char*>(data + 2), size - 2);
  auto cut = in.find('\n');
  HttpRequest r;
  r.method = methods[data[0] & 3];
  r.target = "/v2/" + in.substr(0, cut);
  r.body = cut == std::string::npos ? "" : in.substr(cut + 1);
  r.authorization = (data[1] & 1) ? "Bearer " + w.token : "";
  r.range = (data[1] & 2) ? "bytes=" + r.body.substr(0, 12) : "";
  r.remote = "fuzz";
  HttpResponse res = w.api->handle(r);
  // Any status outside 200-599 aborts the run. So does any answer of 300 or above that is not a
  // JSON object with string error and message fields.
  if (res.status < 200 || res.status > 599) std::abort();
  if (res.status >= 300) {
    auto j = Json::parse(res.body, nullptr, false);
    if (!j.is_object() || !j["error"].is_string() || !j["message"].is_string()) std::abort();
  }
  return 0;
}
