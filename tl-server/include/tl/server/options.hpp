#pragma once
// The command line of `tl-server`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "tl/server/limits.hpp"

namespace tl::server {

struct Options {
  std::filesystem::path data_dir;
  std::string listen_host = "127.0.0.1";
  uint16_t listen_port = 8443;  // 0 picks a free port
  std::filesystem::path cert;   // PEM chain
  std::filesystem::path key;    // PEM private key
  bool dev_tls = false;         // make a local CA and a localhost certificate in the data folder
  std::string public_url;       // the https origin people use; empty means https://listen
  std::vector<std::string> former_urls;
  std::string name = "Tessaline";
  Limits limits;
};

struct Usage {
  std::string text;  // help or the error, for stderr
  bool error = true;
};

std::variant<Options, Usage> parse_options(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace tl::server
