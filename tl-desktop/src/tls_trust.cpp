/*
 * Decides whether a server may be trusted on the strength of a private certificate authority.
 * Authorities are read from PEM text or from a file of at most 1 MiB, and a server host string is
 * split into host and port. The server's certificate is then fetched over a TLS handshake that
 * accepts whatever is presented, and checked against each authority in turn for the host name.
 * check_server runs these steps in that order and fills the caller's error string with the first
 * failure, while unique_ptr wrappers release the GObject references on each early return.
 */
#include "tl/desktop/tls_trust.hpp"

#include <gio/gio.h>

#include <charconv>
#include <fstream>

namespace tl::desktop::tls_trust {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// Upper bound on a PEM file's size in bytes (1 MiB); load reads one byte more than this to tell an
// oversized file apart from one of exactly this size.
constexpr size_t kMaxPemFile = 1024 * 1024;
// Certificates past the 256th are not read, because parse stops looking once it holds this many.
constexpr size_t kMaxAuthorities = 256;

// unique_ptr deleter that drops one GObject reference.
template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of a GError and returns a copy of its message; the string is built before owned
// frees the error. A null error gives "unknown error".
std::string take(GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  return owned ? owned->message : "unknown error";
}

// What a certificate's names are checked against: an address for IP literals, else a name.
Ref<GSocketConnectable> identity_for(const std::string& host, uint16_t port) {
  if (Ref<GInetAddress> ip{g_inet_address_new_from_string(host.c_str())}) {
    return Ref<GSocketConnectable>(G_SOCKET_CONNECTABLE(g_inet_socket_address_new(ip.get(), port)));
  }
  return Ref<GSocketConnectable>(g_network_address_new(host.c_str(), port));
}

gboolean accept_any(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  // Only the certificate is wanted here; it is judged afterwards against the private
  // authority alone, and nothing is ever sent over this connection.
  return TRUE;
}

}  // namespace

void CertificateUnref::operator()(GTlsCertificate* certificate) const {
  if (certificate != nullptr) g_object_unref(certificate);
}

std::optional<Authorities> parse(std::string_view pem, std::string& error) {
  Authorities out;
  size_t at = 0;
  // Scans for BEGIN/END pairs from at onward. Text between blocks is skipped, and a BEGIN with no
  // later END ends the scan without an error.
  while (out.certificates.size() < kMaxAuthorities) {
    const size_t begin = pem.find(kBegin, at);
    if (begin == std::string_view::npos) break;
    const size_t end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    // at moves just past the END marker, so the cut block includes both markers and the next
    // search starts after it.
    at = end + kEnd.size();
    const std::string block(pem.substr(begin, at - begin));
    GError* e = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(block.c_str(), static_cast<gssize>(block.size()), &e);
    // One unreadable block fails the whole parse, even when earlier blocks were read.
    if (certificate == nullptr) {
      error = "a certificate could not be read: " + take(e);
      return std::nullopt;
    }
    out.certificates.emplace_back(certificate);
  }
  // Covers both text with no markers and text whose only BEGIN has no END.
  if (out.certificates.empty()) {
    error = "no PEM certificate in it";
    return std::nullopt;
  }
  return out;
}

std::optional<Authorities> load(const std::filesystem::path& pem_file, std::string& error) {
  std::ifstream in(pem_file, std::ios::binary);
  if (!in) {
    error = "couldn't open " + pem_file.string();
    return std::nullopt;
  }
  // A 1048576-byte file reads fully and passes; a 1048577-byte file fills all kMaxPemFile + 1
  // bytes and is refused. resize trims the buffer to what was actually read.
  std::string text(kMaxPemFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxPemFile) {
    error = pem_file.string() + " is too large for a certificate file";
    return std::nullopt;
  }
  auto parsed = parse(text, error);
  // Prefix the path so the caller sees which file a parse error came from.
  if (!parsed) error = pem_file.string() + ": " + error;
  return parsed;
}

bool verify(GTlsCertificate* certificate, std::string_view host, const Authorities& authorities) {
  if (certificate == nullptr || host.empty()) return false;
  // The identity always carries port 443; only the host decides whether the IP or the name form is
  // built.
  const auto identity = identity_for(std::string(host), 443);
  for (const auto& authority : authorities.certificates) {
    // g_tls_certificate_verify returns zero flags when it finds no problem. The first authority
    // that yields zero accepts the certificate, and an empty list accepts none.
    if (g_tls_certificate_verify(certificate, identity.get(), authority.get()) == 0) return true;
  }
  return false;
}

std::optional<Endpoint> endpoint(std::string_view server_host) {
  Endpoint out;
  // Splits "chat.example:8443" into host "chat.example" and port 8443; without a colon, port keeps
  // the Endpoint default.
  const size_t colon = server_host.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(server_host);
  } else {
    // One colon only: a server host never holds a bracketed IPv6 address.
    if (server_host.find(':') != colon) return std::nullopt;
    const auto digits = server_host.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Rejects an empty port ("host:"), trailing non-digits ("host:12x"), port 0 and anything above
    // 65535.
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    out.host = std::string(server_host.substr(0, colon));
    out.port = static_cast<uint16_t>(value);
  }
  // A leading colon, as in ":443", leaves no host and is refused.
  if (out.host.empty()) return std::nullopt;
  return out;
}

Certificate fetch(const Endpoint& endpoint, std::chrono::milliseconds timeout, std::string& error) {
  Ref<GSocketClient> client(g_socket_client_new());
  // The client timeout is set in whole seconds, so milliseconds are rounded up with a floor of
  // one: 1500 ms gives 2, 1 ms gives 1 and 0 ms gives 1.
  const auto seconds = std::max<int64_t>(1, (timeout.count() + 999) / 1000);
  g_socket_client_set_timeout(client.get(), static_cast<guint>(seconds));
  Ref<GSocketConnectable> address(g_network_address_new(endpoint.host.c_str(), endpoint.port));
  GError* e = nullptr;
  Ref<GSocketConnection> connection(
      g_socket_client_connect(client.get(), address.get(), nullptr, &e));
  if (!connection) {
    error = take(e);
    return nullptr;
  }
  // Gives the TLS client the host it expects, in the same IP or name form that verify uses.
  const auto identity = identity_for(endpoint.host, endpoint.port);
  Ref<GIOStream> tls(
      g_tls_client_connection_new(G_IO_STREAM(connection.get()), identity.get(), &e));
  if (!tls) {
    error = take(e);
    return nullptr;
  }
  // Connected before the handshake, so a certificate that fails the default checks is still
  // accepted and can be read below.
  g_signal_connect(tls.get(), "accept-certificate", G_CALLBACK(accept_any), nullptr);
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, &e)) {
    error = take(e);
    return nullptr;
  }
  // The peer certificate belongs to the connection, so a reference is taken before tls is released
  // at return.
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get()));
  if (peer == nullptr) {
    error = "the server presented no certificate";
    return nullptr;
  }
  // The reference is taken before the stream is closed; the close result is ignored because only
  // the certificate is kept.
  Certificate out(G_TLS_CERTIFICATE(g_object_ref(peer)));
  (void)g_io_stream_close(tls.get(), nullptr, nullptr);
  return out;
}

std::optional<Allowed> check_server(std::string_view server_host, const Authorities& authorities,
                                    std::chrono::milliseconds timeout, std::string& error) {
  const auto target = endpoint(server_host);
  if (!target) {
    error = "not a server host";
    return std::nullopt;
  }
  // fetch has already set error when it returns null.
  Certificate certificate = fetch(*target, timeout, error);
  if (!certificate) return std::nullopt;
  // The certificate is judged on the host part of the endpoint; the port used for the connection
  // is not passed here.
  if (!verify(certificate.get(), target->host, authorities)) {
    error = "its certificate is not issued for " + target->host + " by the trusted authority";
    return std::nullopt;
  }
  // Allowed carries the host without its port, together with the fetched certificate.
  return Allowed{target->host, std::move(certificate)};
}

}  // namespace tl::desktop::tls_trust
