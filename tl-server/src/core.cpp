/*
 * Core is a facade that owns a Service and an Api built on it. Construction opens the certificate
 * issuer under data_dir/keys, builds the Service, then the Api, then ensures a first invite and
 * runs one sweep. Requests go to the Api, live links get a LiveSession on the Service, and the
 * remaining calls forward to the Service.
 */
#include "tl/server/core.hpp"

#include <cstdio>

#include "tl/server/api.hpp"
#include "tl/server/live_session.hpp"
#include "tl/server/service.hpp"

namespace tl::server {

struct Core::Impl {
  std::unique_ptr<Service> service;
  // Declared after service, so it is destroyed before the service it was built from.
  std::unique_ptr<Api> api;
  std::string first_invite;
};

Core::Core(const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->service =
      std::make_unique<Service>(options, CertificateIssuer::open(options.data_dir / "keys"));
  impl_->api = std::make_unique<Api>(*impl_->service);
  impl_->first_invite = impl_->service->ensure_first_invite();
  impl_->service->sweep();
}

Core::~Core() = default;

const Limits& Core::limits() const {
  return impl_->service->limits();
}

uint64_t Core::body_limit(std::string_view method, std::string_view target) const {
  return impl_->api->body_limit(method, target);
}

HttpResponse Core::handle(const HttpRequest& request) {
  return impl_->api->handle(request);
}

std::unique_ptr<LiveHandler> Core::live(LiveLink& link) {
  return std::make_unique<LiveSession>(*impl_->service, link);
}

std::optional<std::string> Core::open_provisioning(LiveLink* link) {
  return impl_->service->open_provisioning(link);
}

void Core::close_provisioning(const std::string& address) {
  impl_->service->close_provisioning(address);
}

// Errors from this sweep are logged and swallowed, unlike the unguarded sweep in the constructor,
// which throws.
void Core::sweep() {
  try {
    impl_->service->sweep();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server: sweep failed: %s\n", e.what());
  }
}

void Core::set_stopping() {
  impl_->service->set_stopping();
}

void Core::set_listen_port(uint16_t port) {
  impl_->service->set_listen_port(port);
}

const std::string& Core::first_invite() const {
  return impl_->first_invite;
}

}  // namespace tl::server
