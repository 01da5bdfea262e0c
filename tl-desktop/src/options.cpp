/*
 * Builds the start-up Options from three sources in order: the built-in server, then environment
 * variables, then command-line arguments, each later value replacing an earlier one. apply checks
 * and stores one named setting, so the environment and the command line share the same rules and
 * error texts. parse stops at the first error and returns it along with the options read so far.
 */
#include "tl/desktop/options.hpp"

#include <cstdlib>

#include "tl/store/server_host.hpp"

namespace tl::desktop::options {
namespace {

// Rejects ASCII control characters and DEL. Bytes from 0x80 up pass, so UTF-8 text counts as
// printable.
bool printable(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Applies one setting's value; an error text when the value is not acceptable.
std::optional<std::string> apply(Options& o, std::string_view name, const std::string& value,
                                 std::string_view source) {
  // Prefixes the error with where the value came from: the variable's name or "--name".
  const auto bad = [&](std::string_view what) {
    return std::string(source) + ": " + std::string(what);
  };
  if (name == "default-server") {
    // An empty value clears a built-in or environment server. parse skips empty environment
    // values, so clearing happens only from the command line, e.g. "--default-server=".
    if (value.empty()) {
      o.default_server.clear();
      return std::nullopt;
    }
    auto origin = server_origin(value);
    if (!origin) return bad("needs an https address such as https://chat.example.org");
    o.default_server = std::move(*origin);
  } else if (name == "setup-invite") {
    // An empty invite passes both checks and stores an empty code.
    if (value.size() > kMaxInvite || !printable(value)) return bad("is not an invite code");
    o.setup_invite = value;
  } else if (name == "trust-ca") {
    if (value.empty()) {
      o.trust_ca.reset();
      return std::nullopt;
    }
    // The path is not checked here; tls_trust::load reads it later.
    o.trust_ca = std::filesystem::path(value);
  } else if (name == "data-dir") {
    // Unlike default-server and trust-ca, an empty data-dir is an error rather than a reset.
    if (value.empty()) return bad("needs a directory");
    o.data_dir = std::filesystem::path(value);
  }
  // A name that matches none of the branches is ignored; parse passes only the four names it
  // knows.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> server_origin(std::string_view address) {
  std::string text(address);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto host = server::https_host(text);
  if (!host || host->front() == ':' || host->back() == ':') return std::nullopt;
  return "https://" + *host;
}

Parsed parse(const std::vector<std::string>& args, const Environment& environment,
             std::string_view built_in_server) {
  Parsed parsed;
  Options& o = parsed.options;
  // A built-in server that server_origin refuses is dropped silently, unlike the same value from
  // the environment or the command line.
  if (!built_in_server.empty()) {
    if (auto origin = server_origin(built_in_server)) o.default_server = std::move(*origin);
  }
  const std::pair<const char*, const char*> from_environment[] = {
      {"default-server", kDefaultServerEnv},
      {"setup-invite", kSetupInviteEnv},
      {"trust-ca", kTrustCaEnv},
  };
  for (const auto& [name, variable] : from_environment) {
    const auto value = environment(variable);
    // An unset variable and an empty one both leave the current value.
    if (!value || value->empty()) continue;
    if (auto error = apply(o, name, *value, variable)) {
      parsed.error = std::move(error);
      return parsed;
    }
  }
  const auto on = [&](const char* variable) {
    const auto value = environment(variable);
    // A switch is on for any non-empty value except "0", so "false" also turns it on.
    return value && !value->empty() && *value != "0";
  };
  o.startup_trace = on(kStartupTraceEnv);
  o.hardware_acceleration = on(kAccelerationEnv);

  static constexpr std::string_view kWithValue[] = {"default-server", "setup-invite", "trust-ca",
                                                    "data-dir"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help and --automation take no value and may appear anywhere. --help does not stop parsing,
    // so a later error still returns an error.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--automation") {
      o.automation = true;
      continue;
    }
    // A lone "-", or any single-dash argument other than -h, is an error.
    if (!arg.starts_with("--")) {
      parsed.error = "unexpected argument \"" + arg + "\" (see --help)";
      return parsed;
    }
    const std::string body = arg.substr(2);
    const auto eq = body.find('=');
    // Both "--name=value" and "--name value" work. For example, ["--data-dir", "/tmp/x"] gives the
    // name "data-dir" and the value "/tmp/x", and i moves past the value.
    const std::string name = body.substr(0, eq);
    bool known = false;
    // Option names must match exactly; abbreviations are not accepted.
    for (auto candidate : kWithValue) known = known || candidate == name;
    if (!known) {
      parsed.error = "unknown option --" + name + " (see --help)";
      return parsed;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = body.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with "--".
      value = args[++i];
    } else {
      parsed.error = "--" + name + " needs a value";
      return parsed;
    }
    if (auto error = apply(o, name, value, "--" + name)) {
      parsed.error = std::move(error);
      return parsed;
    }
  }
  // Options are applied in the order given, so a repeated option keeps its last value.
  return parsed;
}

std::string usage() {
  return R"(Usage: tessaline [OPTION...]

The Tessaline desktop messenger.

Options (each, except --data-dir and --automation, may also be set in the environment
variable named after it; the command line wins):
  --default-server URL  The server the setup screen offers, e.g. https://chat.example.org.
                        The page may then contact only this server (and its wss origin).
                        [TESSALINE_DEFAULT_SERVER]
  --setup-invite CODE   The invite code the setup screen offers. [TESSALINE_SETUP_INVITE]
  --trust-ca FILE       Trust the certificate authority in FILE (PEM) for the default server
                        and the signed-in account's server. Off unless given. At start the
                        host fetches each of those servers' certificates, and lets the web
                        view accept a certificate only when it chains to an authority in
                        FILE and names that host; it is trusted for that host alone and for
                        this run only. Other hosts keep the system's trust.
                        [TESSALINE_TRUST_CA]
  --data-dir DIR        Keep this computer's data in DIR instead of
                        $XDG_DATA_HOME/org.tessaline.desktop (several instances side by side).
  --automation          Let WebKit's WebDriver control the window (tests only).
  -h, --help            Show this text.

Environment:
  TESSALINE_STARTUP_TRACE=1  Write start-up timestamps ("startup: <ms> <step>") to standard
                             error, up to the first screen of the page.
  TESSALINE_HARDWARE_ACCELERATION=1
                             Let the web view composite with the GPU. Off by default: the
                             window draws on the CPU and the app uses much less memory.
)";
}

}  // namespace tl::desktop::options
