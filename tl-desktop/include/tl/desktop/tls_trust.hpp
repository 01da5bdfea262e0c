#pragma once
// Trust for a private certificate authority, asked for explicitly (--trust-ca). The web view
// has no setting for an extra authority, so the host fetches a server's certificate itself,
// checks it against the authority and the host name, and then lets the web view accept that
// one certificate for that one host.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;

namespace tl::desktop::tls_trust {

struct CertificateUnref {
  void operator()(GTlsCertificate* certificate) const;
};
using Certificate = std::unique_ptr<GTlsCertificate, CertificateUnref>;

// The authorities of one PEM file (at least one certificate).
struct Authorities {
  std::vector<Certificate> certificates;
};

// Reads every certificate in `pem_file`; nothing and `error` set when there is none.
std::optional<Authorities> load(const std::filesystem::path& pem_file, std::string& error);
// The same from PEM text.
std::optional<Authorities> parse(std::string_view pem, std::string& error);

// True when `certificate` (with the chain it carries) chains to one of `authorities`, is
// valid now, and names `host` (a DNS name or an IP address, without port).
bool verify(GTlsCertificate* certificate, std::string_view host, const Authorities& authorities);

// A server host "name" or "name:port" (port 443 when none), split.
struct Endpoint {
  std::string host;
  uint16_t port = 443;
};
std::optional<Endpoint> endpoint(std::string_view server_host);

// Connects to the endpoint and returns the certificate it presents (with its chain), without
// judging it; nothing and `error` set when no TLS handshake completes within `timeout`.
Certificate fetch(const Endpoint& endpoint, std::chrono::milliseconds timeout, std::string& error);

// A certificate the web view may accept for `host`.
struct Allowed {
  std::string host;
  Certificate certificate;
};

// fetch + verify: the server's certificate when it passes, else nothing and `error` set.
std::optional<Allowed> check_server(std::string_view server_host, const Authorities& authorities,
                                    std::chrono::milliseconds timeout, std::string& error);

}  // namespace tl::desktop::tls_trust
