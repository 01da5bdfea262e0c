#pragma once
// A local certificate authority and a certificate for localhost and 127.0.0.1, made inside the
// data folder for tests and local demos (`--dev-tls`). Never used unless asked for.

#include <filesystem>

namespace tl::server {

struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::filesystem::path ca;  // DIR/dev-ca.pem, the one file clients must trust
};

// Reuses files made earlier; otherwise makes a P-256 CA (ten years) and a leaf certificate
// (one year) with subjectAltName localhost, 127.0.0.1 and ::1. Private keys are written with
// mode 0600. Throws std::runtime_error on failure.
TlsFiles ensure_dev_tls(const std::filesystem::path& data_dir);

}  // namespace tl::server
