/*
 * Tests command-line and environment option parsing. Each Case feeds arguments, a map used as the
 * environment and a built-in server to parse. The test then checks the default server, invite and
 * CA path that come out, or only that an error was reported. The cases cover precedence of command
 * line over environment over build, normalisation of server URLs, and refusal of bad values.
 */
#include "tl/desktop/options.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tl::desktop::options {
namespace {

// Cases that leave error at its false default are expected to parse.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string built_in;
  std::string server;  // expected default server
  std::string invite;  // expected invite
  std::string trust;   // expected CA path ("" for none)
  bool error = false;
};

Parsed run(const Case& c) {
  return parse(
      c.args,
      [&](const char* name) -> std::optional<std::string> {
        const auto it = c.env.find(name);
        if (it == c.env.end()) return std::nullopt;
        return it->second;
      },
      c.built_in);
}

TEST(Options, SettingsComeFromTheCommandLineTheEnvironmentAndTheBuild) {
  // Server URLs keep scheme, lowercased host and port. A trailing slash, path, query and fragment
  // are dropped, and a bare host gains https. An empty environment value counts as unset, while an
  // empty command-line value clears the built-in server. Plain http, user information, missing
  // values, unknown options, stray arguments, control characters and invites longer than
  // kMaxInvite are errors.
  const Case cases[] = {
      {"nothing set", {}, {}, "", "", "", ""},
      {"built-in server", {}, {}, "https://Chat.Example.org/", "https://chat.example.org", "", ""},
      {"environment over the build",
       {},
       {{"TESSALINE_DEFAULT_SERVER", "https://env.example:8443"}},
       "https://built.example",
       "https://env.example:8443",
       "",
       ""},
      {"command line over the environment",
       {"--default-server", "https://cli.example"},
       {{"TESSALINE_DEFAULT_SERVER", "https://env.example"}},
       "",
       "https://cli.example",
       "",
       ""},
      {"equals form",
       {"--default-server=https://a.example:9/x?y#z"},
       {},
       "",
       "https://a.example:9",
       "",
       ""},
      {"bare host means https",
       {"--default-server", "a.example"},
       {},
       "",
       "https://a.example",
       "",
       ""},
      {"empty environment value is unset",
       {},
       {{"TESSALINE_DEFAULT_SERVER", ""}},
       "https://built.example",
       "https://built.example",
       "",
       ""},
      {"empty option clears the built-in",
       {"--default-server="},
       {},
       "https://built.example",
       "",
       "",
       ""},
      {"invite and CA from the environment",
       {},
       {{"TESSALINE_SETUP_INVITE", "ABCD-1234"}, {"TESSALINE_TRUST_CA", "/etc/ca.pem"}},
       "",
       "",
       "ABCD-1234",
       "/etc/ca.pem"},
      {"invite and CA on the command line",
       {"--setup-invite", "XY", "--trust-ca=/tmp/x.pem"},
       {{"TESSALINE_SETUP_INVITE", "ENV"}},
       "",
       "",
       "XY",
       "/tmp/x.pem"},
      {"plain http is refused", {"--default-server", "http://a.example"}, {}, "", "", "", "", true},
      {"user information is refused",
       {"--default-server", "https://u@a.example"},
       {},
       "",
       "",
       "",
       "",
       true},
      {"bad environment server is refused",
       {},
       {{"TESSALINE_DEFAULT_SERVER", "ftp://x"}},
       "",
       "",
       "",
       "",
       true},
      {"missing value", {"--trust-ca"}, {}, "", "", "", "", true},
      {"unknown option", {"--trust-everything"}, {}, "", "", "", "", true},
      {"stray argument", {"somefile"}, {}, "", "", "", "", true},
      {"control character in invite", {"--setup-invite", "a\nb"}, {}, "", "", "", "", true},
      {"overlong invite",
       {"--setup-invite", std::string(kMaxInvite + 1, 'A')},
       {},
       "",
       "",
       "",
       "",
       true},
      {"longest invite",
       {"--setup-invite", std::string(kMaxInvite, 'A')},
       {},
       "",
       "",
       std::string(kMaxInvite, 'A'),
       ""},
  };
  for (const auto& c : cases) {
    const Parsed p = run(c);
    // Printing the error text makes an unexpected failure readable in the test output.
    EXPECT_EQ(p.error.has_value(), c.error) << c.what << ": " << p.error.value_or("");
    // On an expected error, no option values are checked.
    if (c.error) continue;
    EXPECT_EQ(p.options.default_server, c.server) << c.what;
    EXPECT_EQ(p.options.setup_invite, c.invite) << c.what;
    // An unset CA path is compared as an empty string.
    EXPECT_EQ(p.options.trust_ca ? p.options.trust_ca->string() : "", c.trust) << c.what;
  }
}

TEST(Options, TestAndTraceSwitches) {
  Case c{"switches", {"--automation", "--data-dir", "/tmp/d", "--help"}, {}, "", "", "", ""};
  // A value of "1" switches on the environment-controlled flags; the "0" below leaves them off.
  c.env["TESSALINE_STARTUP_TRACE"] = "1";
  c.env["TESSALINE_HARDWARE_ACCELERATION"] = "1";
  Parsed p = run(c);
  ASSERT_FALSE(p.error);
  EXPECT_TRUE(p.options.automation);
  EXPECT_TRUE(p.options.help);
  EXPECT_TRUE(p.options.startup_trace);
  EXPECT_TRUE(p.options.hardware_acceleration);
  EXPECT_EQ(p.options.data_dir, std::filesystem::path("/tmp/d"));

  // Reassigning the Case also clears the environment entries set above.
  c = Case{"off", {}, {{"TESSALINE_STARTUP_TRACE", "0"}}, "", "", "", ""};
  p = run(c);
  EXPECT_FALSE(p.options.automation);
  EXPECT_FALSE(p.options.startup_trace);
  EXPECT_FALSE(p.options.hardware_acceleration);
  EXPECT_FALSE(p.options.data_dir);
  EXPECT_FALSE(p.options.trust_ca);  // never on by default
}

TEST(Options, UsageNamesEveryOptionAndVariable) {
  // usage must mention every option and the environment variables named by the constants.
  const std::string text = usage();
  for (const char* word :
       {"--default-server", "--setup-invite", "--trust-ca", "--data-dir", "--automation",
        kDefaultServerEnv, kSetupInviteEnv, kTrustCaEnv, kStartupTraceEnv}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tl::desktop::options
