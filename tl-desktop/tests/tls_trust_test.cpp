/*
 * Tests the TLS trust code at four levels: reading authority files, checking one certificate
 * against a host and a set of authorities, splitting "host:port" text, and checking what a live
 * loopback server presents. A fixture runs an external script once per suite to write throw-away
 * authorities, keys and server certificates into a per-process temporary directory, and the tests
 * read them through its helpers. The live checks run in a forked child: a `Server` object answers
 * TLS handshakes on its own thread until it is destroyed, and the failures are reported through
 * the child's exit code and stderr.
 */
#include "tl/desktop/tls_trust.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tl::desktop::tls_trust {
namespace {

namespace fs = std::filesystem;

// Throw-away authorities and server certificates, made once for the whole suite.
class TlsTrust : public ::testing::Test {
 protected:
  // Shared by every test of the suite; set in SetUpTestSuite and removed in TearDownTestSuite.
  static fs::path dir;

  static void SetUpTestSuite() {
    // The process id in the name keeps runs in parallel processes out of each other's directory.
    dir = fs::temp_directory_path() / ("tl-tls-trust-" + std::to_string(::getpid()));
    // TL_TEST_CA_SCRIPT is a build-time macro; the directory is passed single-quoted so the shell
    // keeps it as one argument, and the script's output is discarded.
    const std::string command =
        std::string(TL_TEST_CA_SCRIPT) + " '" + dir.string() + "' >/dev/null 2>&1";
    // A non-zero status fails the suite's setup and prints the command that was run.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Returns the whole file as text; a file that cannot be opened gives an empty string.
  static std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A load failure is recorded as a non-fatal failure carrying the error text, and an empty
  // Authorities is returned so the calling test keeps running.
  static Authorities authorities(const std::string& name) {
    std::string error;
    auto loaded = load(dir / name, error);
    EXPECT_TRUE(loaded) << error;
    return loaded ? std::move(*loaded) : Authorities{};
  }
  static Certificate certificate(const std::string& name) {
    const std::string pem = read(name);
    // The parse error is discarded; a failed parse leaves the wrapper empty, which the callers
    // check with ASSERT_TRUE.
    return Certificate(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
  }
};
fs::path TlsTrust::dir;

// One file gives one authority, two PEM texts joined give two, and text without a readable
// certificate, a missing file or a key file are all refused.
TEST_F(TlsTrust, ReadsEveryCertificateOfAFileAndRefusesFilesWithoutOne) {
  std::string error;
  EXPECT_EQ(authorities("ca.pem").certificates.size(), 1u);
  const auto both = parse(read("ca.pem") + "\n" + read("other-ca.pem"), error);
  ASSERT_TRUE(both) << error;
  EXPECT_EQ(both->certificates.size(), 2u);
  EXPECT_FALSE(parse("", error));
  // Correct PEM armour around a body that is not a certificate must still be refused.
  EXPECT_FALSE(parse("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", error));
  EXPECT_FALSE(load(dir / "missing.pem", error));
  EXPECT_FALSE(load(dir / "ca.key", error));  // a key, not a certificate
}

// A certificate is accepted only when it was issued by one of the given authorities and carries
// the host asked for, compared without regard to case.
TEST_F(TlsTrust, AcceptsOnlyCertificatesOfTheAuthorityForTheirOwnHost) {
  const Authorities ca = authorities("ca.pem");
  std::string error;
  // The other authority comes first, so acceptance cannot depend on the issuer being the first
  // certificate of the set.
  const auto both = parse(read("other-ca.pem") + read("ca.pem"), error);
  ASSERT_TRUE(both);
  const struct {
    const char* file;
    const char* host;
    const Authorities* trusted;
    bool ok;
  } cases[] = {
      {"leaf.pem", "localhost", &ca, true},
      {"leaf.pem", "127.0.0.1", &ca, true},
      {"leaf.pem", "LOCALHOST", &ca, true},
      {"leaf.pem", "localhost", &*both, true},  // any authority of the file
      {"leaf.pem", "example.org", &ca, false},  // a name the certificate doesn't carry
      {"leaf.pem", "127.0.0.2", &ca, false},
      {"wrong-name.pem", "localhost", &ca, false},
      {"other-leaf.pem", "localhost", &ca, false},  // another authority's
      {"self.pem", "localhost", &ca, false},        // self-signed
      {"ca.pem", "localhost", &ca, false},          // the authority itself
  };
  for (const auto& c : cases) {
    const Certificate cert = certificate(c.file);
    // Stops at a file that did not parse, since verifying a null certificate would not test the
    // case.
    ASSERT_TRUE(cert) << c.file;
    EXPECT_EQ(verify(cert.get(), c.host, *c.trusted), c.ok) << c.file << " for " << c.host;
  }
  // A null certificate and an empty host are refused rather than matched.
  EXPECT_FALSE(verify(nullptr, "localhost", ca));
  EXPECT_FALSE(verify(certificate("leaf.pem").get(), "", ca));
}

// A missing port means 443; a port must be decimal digits in 1..65535, with a non-empty host and
// exactly one colon.
TEST(TlsTrustEndpoint, SplitsHostAndPort) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"chat.example.org", true, "chat.example.org", 443},
      {"chat.example.org:8443", true, "chat.example.org", 8443},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"a:65535", true, "a", 65535},
      {"a:65536", false, "", 0},
      {"a:0", false, "", 0},
      {"a:", false, "", 0},
      {":80", false, "", 0},
      {"a:8x", false, "", 0},
      {"a:1:2", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto e = endpoint(c.text);
    // Presence is checked first; the host and port are compared only for accepted text.
    ASSERT_EQ(e.has_value(), c.ok) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
  }
}

// A TLS server on loopback presenting one certificate to every client, until dropped.
class Server {
 public:
  // Loads the certificate and key as the server's identity (on failure the error is freed and the
  // identity stays null), listens on a port the system picks, and starts the accept thread.
  explicit Server(const fs::path& cert, const fs::path& key) {
    GError* e = nullptr;
    identity_ = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &e);
    if (e != nullptr) g_error_free(e);
    listener_ = g_socket_listener_new();
    port_ = g_socket_listener_add_any_inet_port(listener_, nullptr, nullptr);
    cancel_ = g_cancellable_new();
    // Each accepted connection gets one TLS handshake with the identity and is then dropped; the
    // loop ends when accept returns null, which cancelling `cancel_` causes.
    thread_ = std::thread([this] {
      for (;;) {
        GSocketConnection* c = g_socket_listener_accept(listener_, nullptr, cancel_, nullptr);
        if (c == nullptr) return;
        GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(c), identity_, nullptr);
        if (tls != nullptr) {
          (void)g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancel_, nullptr);
          g_object_unref(tls);
        }
        g_object_unref(c);
      }
    });
  }
  // Cancels first so a blocked accept returns and the thread ends, and joins before releasing the
  // objects the thread still uses.
  ~Server() {
    g_cancellable_cancel(cancel_);
    thread_.join();
    g_object_unref(cancel_);
    g_object_unref(listener_);
    if (identity_ != nullptr) g_object_unref(identity_);
  }
  uint16_t port() const { return port_; }

 private:
  GTlsCertificate* identity_ = nullptr;
  GSocketListener* listener_ = nullptr;
  GCancellable* cancel_ = nullptr;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Every check against live servers; the failures as text, empty when all hold.
std::string live_server_failures(const fs::path& dir) {
  // Failures are collected as text rather than as test assertions because this runs inside the
  // death-test child, whose only result the parent sees is its exit code and stderr.
  std::string failures;
  const auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  std::string error;
  // value() throws when a file fails to load, ending the child abnormally, which the parent counts
  // as a failure.
  const auto load_ca = [&](const char* name) { return load(dir / name, error).value(); };
  const Authorities ca = load_ca("ca.pem");
  const std::chrono::milliseconds timeout(5000);
  {
    // Scoped so this server is gone before the next ones start.
    Server server(dir / "leaf.pem", dir / "leaf.key");
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const auto allowed = check_server(at, ca, timeout, error);
    expect(allowed.has_value(), "the authority's certificate is refused: " + error);
    if (allowed) {
      expect(allowed->host == "127.0.0.1", "allowed for " + allowed->host);
      std::ifstream in(dir / "leaf.pem");
      std::stringstream pem;
      pem << in.rdbuf();
      // Reads the server's own certificate back from its file, so the one returned by the check
      // can be compared with what was presented.
      const Certificate presented(g_tls_certificate_new_from_pem(pem.str().c_str(), -1, nullptr));
      expect(g_tls_certificate_is_same(allowed->certificate.get(), presented.get()) != FALSE,
             "not the certificate the server presented");
    }
    expect(
        check_server("localhost:" + std::to_string(server.port()), ca, timeout, error).has_value(),
        "refused by name: " + error);
    expect(!check_server(at, load_ca("other-ca.pem"), timeout, error),
           "accepted under another authority");
  }
  // Each of these certificates must be refused, and with a reason; the error is cleared first so
  // text left by an earlier check cannot stand in for one.
  for (const std::string name : {"other-leaf", "self", "wrong-name"}) {
    Server server(dir / (name + ".pem"), dir / (name + ".key"));
    error.clear();
    expect(!check_server("127.0.0.1:" + std::to_string(server.port()), ca, timeout, error),
           name + " accepted");
    expect(!error.empty(), name + " refused without a reason");
  }
  uint16_t closed = 0;
  { closed = Server(dir / "leaf.pem", dir / "leaf.key").port(); }
  error.clear();
  expect(!check_server("127.0.0.1:" + std::to_string(closed), ca, timeout, error),
         "a closed port passed");
  expect(!error.empty(), "a closed port gave no reason");
  return failures;
}

// Run in a child process that ends with _exit: GLib's TLS module leaves worker threads behind
// that LeakSanitizer's exit-time scan cannot cope with.
TEST_F(TlsTrust, ChecksTheCertificateALiveServerPresents) {
  // "fast" forks the running process, so the child keeps `dir` and the files already written; the
  // "threadsafe" style would re-run the test binary instead.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the fixture's files
  // The empty pattern matches any stderr; only the exit code decides, and _exit skips the
  // exit-time handlers and destructors.
  EXPECT_EXIT(
      {
        const std::string failures = live_server_failures(dir);
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
        ::_exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tl::desktop::tls_trust
