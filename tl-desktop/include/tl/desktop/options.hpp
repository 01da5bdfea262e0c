#pragma once
// The host's command line. Every setting but the two for tests can also come from an
// environment variable; the command line wins over the environment, which wins over the
// build's own default.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::desktop::options {

inline constexpr char kDefaultServerEnv[] = "TESSALINE_DEFAULT_SERVER";
inline constexpr char kSetupInviteEnv[] = "TESSALINE_SETUP_INVITE";
inline constexpr char kTrustCaEnv[] = "TESSALINE_TRUST_CA";
inline constexpr char kStartupTraceEnv[] = "TESSALINE_STARTUP_TRACE";
inline constexpr char kAccelerationEnv[] = "TESSALINE_HARDWARE_ACCELERATION";

inline constexpr size_t kMaxInvite = 256;

struct Options {
  bool help = false;
  bool automation = false;  // let WebKit's WebDriver drive the window
  std::optional<std::filesystem::path> data_dir;
  std::string default_server;  // an https origin ("https://host[:port]"), or empty
  std::string setup_invite;    // pre-filled on the setup screen, or empty
  std::optional<std::filesystem::path> trust_ca;  // PEM file of a private authority
  bool startup_trace = false;                     // start-up timestamps on standard error
  bool hardware_acceleration = false;  // GPU compositing in the web view (off: less memory)
};

struct Parsed {
  Options options;
  std::optional<std::string> error;  // one line for standard error; the run must not start
};

// Looks up an environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// Reads the arguments after the program name. `built_in_server` is the build's default
// server address (empty when the build has none).
Parsed parse(const std::vector<std::string>& args, const Environment& environment,
             std::string_view built_in_server);

// "https://host[:port]" for an https address, or nothing when the address is not one.
std::optional<std::string> server_origin(std::string_view address);

// The text `tessaline --help` prints.
std::string usage();

}  // namespace tl::desktop::options
