/*
 * Checks the content security policy built for the page. Connect sources follow the configured
 * default server: any https: and wss: when none is set, otherwise only that server's origin in
 * both schemes. The other ten directives stay fixed.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tl/desktop/assets.hpp"

namespace tl::desktop::assets {
namespace {

// Splits the policy at ';', trims leading spaces and maps each directive name to the text after
// its first space; each part must hold both a name and a value.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::stringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    const auto begin = part.find_first_not_of(' ');
    const auto space = part.find(' ', begin);
    out[part.substr(begin, space - begin)] = part.substr(space + 1);
  }
  return out;
}

TEST(ContentSecurityPolicy, ConnectSourcesFollowTheDefaultServer) {
  const std::string fixed = "ipc: http://ipc.localhost tldrop: tlvideo: http://tlvideo.localhost";
  const std::pair<const char*, std::string> cases[] = {
      {"", fixed + " https: wss:"},
      {"https://chat.example.org", fixed + " https://chat.example.org wss://chat.example.org"},
      {"https://127.0.0.1:8443", fixed + " https://127.0.0.1:8443 wss://127.0.0.1:8443"},
  };
  for (const auto& [server, connect] : cases) {
    auto d = directives(content_security_policy(server));
    EXPECT_EQ(d["connect-src"], connect) << server;
    EXPECT_EQ(d["default-src"], "'self'");
    EXPECT_EQ(d["script-src"], "'self'");
    EXPECT_EQ(d["style-src"], "'self' 'unsafe-inline'");
    EXPECT_EQ(d["font-src"], "'self' data:");
    EXPECT_EQ(d["img-src"], "'self' blob: data:");
    EXPECT_EQ(d["media-src"], "'self' blob: tlstream: http://tlstream.localhost");
    for (const char* none : {"frame-src", "object-src", "base-uri", "form-action"}) {
      EXPECT_EQ(d[none], "'none'") << none;
    }
    // Eleven directives in all, so any extra directive fails the test.
    EXPECT_EQ(d.size(), 11u);
  }
}

}  // namespace
}  // namespace tl::desktop::assets
