// tl-server: the Tessaline server. See README.md for running it for real.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tl/server/dev_tls.hpp"
#include "tl/server/options.hpp"
#include "tl/server/server.hpp"

int main(int argc, char** argv) {
  using namespace tl::server;
  // The argument list leaves out the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_options(args);
  if (auto* usage = std::get_if<Usage>(&parsed)) {
    std::fputs(usage->text.c_str(), usage->error ? stderr : stdout);
    // Exit status is 2 for a usage error and 0 otherwise.
    return usage->error ? 2 : 0;
  }
  Options options = std::get<Options>(parsed);
  ::umask(077);  // the database, keys and files are the server's alone

  // Signals are taken by sigwait below, never by the network thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before Server::start creates the network thread, which inherits it, so SIGINT
  // and SIGTERM stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a peer that hung up returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    if (options.dev_tls) {
      std::filesystem::create_directories(options.data_dir);
      TlsFiles files = ensure_dev_tls(options.data_dir);
      // The generated certificate and key replace any given in the options.
      options.cert = files.cert;
      options.key = files.key;
      std::fprintf(stderr, "server: test certificates only: clients must trust %s\n",
                   files.ca.c_str());
    }
    Server server(options);
    uint16_t port = server.start();
    std::fprintf(stderr, "server: listening on %s port %u\n", options.listen_host.c_str(), port);
    if (!server.first_invite().empty()) {
      std::printf("first-account invite: %s (also in %s)\n", server.first_invite().c_str(),
                  (options.data_dir / "first-invite").c_str());
      std::fflush(stdout);
    }
    int sig = 0;
    // The main thread blocks here until SIGINT or SIGTERM arrives.
    sigwait(&signals, &sig);
    std::fprintf(stderr, "server: stopping\n");
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
