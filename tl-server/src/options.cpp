/*
 * Turns the command-line arguments into either a filled Options or a Usage holding text to print,
 * plus a flag that is true when that text reports an error. parse_options walks the arguments
 * once. Every option except --help/-h and --dev-tls takes the following argument as its value.
 * Required and conflicting options are checked only after the loop. Each --limit value goes
 * through set_limit, which finds the named field of Limits in one of three tables and stores the
 * parsed number there.
 */
#include "tl/server/options.hpp"

#include <charconv>
#include <cstdlib>

namespace tl::server {

// Printed alone for --help and appended after every error message.
const char* const kUsage =
    "usage: tl-server --data DIR --listen HOST:PORT (--cert PEM --key PEM | --dev-tls)\n"
    "                 [--public-url URL] [--former-url URL]... [--name NAME]\n"
    "                 [--limit NAME=VALUE]...\n";

namespace {

// Succeeds only when from_chars reads the whole text as an in-range T. "8080" passes, while
// "8080x", "" and an out-of-range number fail. On a partial read such as "8080x", out has still
// been written.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Copies into a std::string so strtod sees a terminating null. It then accepts only when the whole
// text was consumed and the result is not negative: "1.5" passes, while "", "1.5s" and "-2" fail.
bool parse_double(std::string_view text, double& out) {
  std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && out >= 0;
}

bool is_origin(const std::string& url) {
  return url.rfind("https://", 0) == 0 && url.size() > 8 && url.size() <= 300 &&
         url.find_first_of("/?#@ ", 8) == std::string::npos;
}

}  // namespace

// Returns nullopt on success or an error text otherwise. The name is looked up first among the
// unsigned byte limits, then among the signed count and time limits, then as <rate>.per_second or
// <rate>.burst. A name matching none is reported as unknown.
std::optional<std::string> set_limit(Limits& l, std::string_view name, std::string_view value) {
  struct U {
    const char* name;
    uint64_t Limits::*field;
  };
  struct I {
    const char* name;
    int64_t Limits::*field;
  };
  struct R {
    const char* name;
    Rate Limits::*field;
  };
  static const U unsigned_fields[] = {
      {"json_body", &Limits::json_body},
      {"frame", &Limits::frame},
      {"small_attachment", &Limits::small_attachment},
      {"upload_piece", &Limits::upload_piece},
      {"upload_total", &Limits::upload_total},
      {"storage_per_account", &Limits::storage_per_account},
      {"queue_bytes", &Limits::queue_bytes},
      {"outgoing_bytes", &Limits::outgoing_bytes},
  };
  static const I int_fields[] = {
      {"open_uploads_per_account", &Limits::open_uploads_per_account},
      {"queue_envelopes", &Limits::queue_envelopes},
      {"keys_per_upload", &Limits::keys_per_upload},
      {"keys_per_device", &Limits::keys_per_device},
      {"low_prekeys", &Limits::low_prekeys},
      {"devices_per_account", &Limits::devices_per_account},
      {"outgoing_frames", &Limits::outgoing_frames},
      {"provisioning_sockets", &Limits::provisioning_sockets},
      {"link_code_seconds", &Limits::link_code_seconds},
      {"upload_idle_seconds", &Limits::upload_idle_seconds},
      {"certificate_seconds", &Limits::certificate_seconds},
      {"auth_timeout_seconds", &Limits::auth_timeout_seconds},
      {"log_lines", &Limits::log_lines},
  };
  static const R rate_fields[] = {
      {"anonymous", &Limits::anonymous},
      {"sealed", &Limits::sealed},
      {"account", &Limits::account},
      {"sends", &Limits::sends},
  };
  for (const auto& f : unsigned_fields) {
    if (name == f.name) {
      uint64_t v = 0;
      // Zero is refused even though it parses, so every byte limit stays at least 1.
      if (!parse_number(value, v) || v == 0) return "bad value for " + std::string(name);
      l.*f.field = v;
      return std::nullopt;
    }
  }
  for (const auto& f : int_fields) {
    if (name == f.name) {
      int64_t v = 0;
      // The signed fields refuse negatives as well as zero, so "-5" and "0" both give bad value.
      if (!parse_number(value, v) || v <= 0) return "bad value for " + std::string(name);
      l.*f.field = v;
      return std::nullopt;
    }
  }
  for (const auto& f : rate_fields) {
    std::string base(f.name);
    // For example "sends.burst=20" matches the sends entry with burst set, so 20.0 is written into
    // l.sends.burst; rates refuse zero too.
    bool per = name == base + ".per_second";
    bool burst = name == base + ".burst";
    if (per || burst) {
      double v = 0;
      if (!parse_double(value, v) || v <= 0) return "bad value for " + std::string(name);
      (per ? (l.*f.field).per_second : (l.*f.field).burst) = v;
      return std::nullopt;
    }
  }
  return "unknown limit " + std::string(name);
}

std::variant<Options, Usage> parse_options(const std::vector<std::string>& args) {
  Options o;
  bool have_data = false;
  bool have_listen = false;
  // Every error is prefixed with the program name and followed by the full usage text, with the
  // error flag set to true.
  auto error = [](std::string text) { return Usage{"tl-server: " + text + "\n" + kUsage, true}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help returns at once with the flag false, even when required options have not been seen yet.
    if (a == "--help" || a == "-h") return Usage{kUsage, false};
    if (a == "--dev-tls") {
      o.dev_tls = true;
      continue;
    }
    // An option that needs a value but comes last is an error rather than a read past the end. The
    // value is consumed here, so the loop skips it.
    if (i + 1 >= args.size()) return error(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--data") {
      o.data_dir = v;
      have_data = true;
    } else if (a == "--listen") {
      // rfind splits at the last colon so an IPv6 host works: "[::1]:8443" gives host "::1" once
      // the brackets are stripped, and port 8443. A leading colon leaves no host and is refused.
      auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) return error("--listen wants HOST:PORT");
      o.listen_host = v.substr(0, colon);
      if (o.listen_host.size() > 2 && o.listen_host.front() == '[' && o.listen_host.back() == ']') {
        o.listen_host = o.listen_host.substr(1, o.listen_host.size() - 2);
      }
      // The port must be a whole number that fits listen_port, with nothing after it.
      if (!parse_number(std::string_view(v).substr(colon + 1), o.listen_port)) {
        return error("--listen wants HOST:PORT");
      }
      have_listen = true;
    } else if (a == "--cert") {
      o.cert = v;
    } else if (a == "--key") {
      o.key = v;
    } else if (a == "--public-url") {
      if (!is_origin(v))
        return error("--public-url wants an https origin such as https://chat.example.org");
      o.public_url = v;
    } else if (a == "--former-url") {
      if (!is_origin(v)) return error("--former-url wants an https origin");
      // Repeatable; origins are kept in the order given.
      o.former_urls.push_back(v);
    } else if (a == "--name") {
      if (v.empty() || v.size() > 64) return error("--name wants 1 to 64 bytes");
      o.name = v;
    } else if (a == "--limit") {
      auto eq = v.find('=');
      if (eq == std::string::npos) return error("--limit wants NAME=VALUE");
      // Splitting at the first '=' turns "frame=65536" into the name frame and the value 65536.
      // set_limit's message is passed on through error.
      if (auto err = set_limit(o.limits, std::string_view(v).substr(0, eq),
                               std::string_view(v).substr(eq + 1))) {
        return error(*err);
      }
    } else {
      return error("unknown option " + a);
    }
  }
  // Repeated --data, --listen, --cert, --key, --public-url or --name simply overwrite earlier
  // values; only presence is checked here.
  if (!have_data) return error("--data is required");
  if (!have_listen) return error("--listen is required");
  // Exactly one TLS source is allowed. --dev-tls together with either file is refused, and without
  // --dev-tls both files are needed.
  if (o.dev_tls && (!o.cert.empty() || !o.key.empty())) {
    return error("use either --cert/--key or --dev-tls");
  }
  if (!o.dev_tls && (o.cert.empty() || o.key.empty())) {
    return error("--cert and --key are required (or --dev-tls for a local test server)");
  }
  return o;
}

}  // namespace tl::server
