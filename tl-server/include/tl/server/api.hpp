#pragma once
// The REST side under /v2/: routing, authentication, rate limits and every endpoint. Works on
// plain HttpRequest/HttpResponse values; the network layer does the I/O.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tl/server/http_types.hpp"
#include "tl/server/json_input.hpp"
#include "tl/server/service.hpp"

namespace tl::server {

class Api {
 public:
  explicit Api(Service& service) : s_(service) {}

  // The largest body this request may have, judged from its method and target before the
  // body is read.
  uint64_t body_limit(std::string_view method, std::string_view target) const;

  // Never throws: failures become {error, message} answers. Every answer, errors included,
  // carries the cross-origin headers; OPTIONS under /v2/ is a preflight.
  HttpResponse handle(const HttpRequest& request);

  struct Caller {
    DeviceRef device;
    Account account;
  };

  struct Route {
    const HttpRequest* request = nullptr;
    std::vector<std::string> parts;  // decoded path segments after /v2/
    std::map<std::string, std::string> query;
  };

 private:
  HttpResponse answer(const HttpRequest& request);
  HttpResponse dispatch(const Route& r);
  Caller authenticate(const HttpRequest& request);
  Caller admin(const HttpRequest& request);
  void anonymous_limit(const HttpRequest& request);

  // Server, invites, accounts, users and devices.
  HttpResponse server_info();
  HttpResponse check_invite(const HttpRequest& r);
  HttpResponse register_account(const HttpRequest& r);
  HttpResponse me(const Caller& c);
  HttpResponse update_me(const Caller& c, const HttpRequest& r);
  HttpResponse delete_me(const Caller& c);
  HttpResponse user(const Caller& c, const std::optional<Account>& a);
  HttpResponse users(const Caller& c);
  HttpResponse devices_of(const Caller& c, const std::string& account_id);
  HttpResponse my_devices(const Caller& c);
  HttpResponse unlink_device(const Caller& c, const std::string& device);
  HttpResponse new_link_code(const Caller& c);
  HttpResponse link_code_owner(const HttpRequest& r);
  HttpResponse link_device(const HttpRequest& r);
  HttpResponse provision(const Caller& c, const std::string& address, const HttpRequest& r);
  HttpResponse create_invite(const Caller& c, const HttpRequest& r);
  HttpResponse list_invites(const Caller& c);
  HttpResponse revoke_invite(const Caller& c, const std::string& code);

  // Keys and sealed sending.
  HttpResponse key_count(const Caller& c);
  HttpResponse upload_keys(const Caller& c, const HttpRequest& r);
  HttpResponse bundle(const Caller& c, const std::string& account_id, const std::string& device);
  HttpResponse certificate(const Caller& c);
  HttpResponse set_access(const Caller& c, const HttpRequest& r);
  HttpResponse sealed(const HttpRequest& r);

  // Attachments and resumable uploads.
  HttpResponse upload_small(const Caller& c, const Route& r);
  HttpResponse download(const std::string& id, const HttpRequest& r);
  HttpResponse delete_attachment(const Caller& c, const std::string& id);
  HttpResponse start_upload(const Caller& c, const HttpRequest& r);
  HttpResponse upload_status(const Caller& c, const std::string& id);
  HttpResponse upload_piece(const Caller& c, const std::string& id, const Route& r);
  HttpResponse cancel_upload(const Caller& c, const std::string& id);
  HttpResponse finish_upload(const Caller& c, const std::string& id);

  // Administration.
  HttpResponse admin_status();
  HttpResponse admin_accounts();
  HttpResponse admin_devices(const std::string& account_id);
  HttpResponse admin_remove_account(const Caller& c, const std::string& account_id);
  HttpResponse admin_remove_device(const Caller& c, const std::string& account_id,
                                   const std::string& device);
  HttpResponse admin_settings();
  HttpResponse admin_set_settings(const HttpRequest& r);
  HttpResponse admin_reset(const Caller& c, const HttpRequest& r);
  HttpResponse admin_log();

  void remove_account(const std::string& account_id);
  void check_quota(const std::string& owner, uint64_t more);

  Service& s_;
};

// Helpers shared by the endpoint files.
HttpResponse json_response(const Json& body, int status = 200);
HttpResponse error_response(int status, const std::string& code, const std::string& message);
uint32_t device_number(const std::string& text);  // 1..127 or ApiError(404, no_device)

}  // namespace tl::server
