// The method table of the engine's call surface.
#include "tl/engine/bridge.hpp"

#include "bridge_table.hpp"
#include "tl/engine/args.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/identity.hpp"
#include "tl/engine/journal.hpp"
#include "tl/engine/peers.hpp"
#include "tl/engine/safety.hpp"
#include "tl/engine/stores.hpp"

namespace tl::engine::bridge {
namespace {

using Json = nlohmann::json;
using namespace args;

inline constexpr uint32_t kMaxPreKeyCount = 200;
inline constexpr size_t kRootLimit = 200;
inline constexpr size_t kIdentityLimit = 200;
inline constexpr size_t kScannedLimit = 1000;
inline constexpr size_t kProvisionBodyLimit = 1000000;

// createIdentity, provisionAdopt and provisionKeypair call this first, so none of them can replace
// an identity that is already stored.
void refuse_when_set_up(store::Kv& kv) {
  if (has_identity(kv)) throw EngineError("this device is already set up; reset it first");
}

Table make_table() {
  Table methods = {
      {"createIdentity",
       [](Call& c) {
         refuse_when_set_up(c.kv);
         // The argument is required, so the fallback 0 is never used, and a count outside 1 to 200
         // is refused.
         const uint32_t n = int_arg(c.args, "preKeyCount", false, 0, 1, kMaxPreKeyCount);
         return to_json(create_identity(c.kv, n));
       }},
      {"provisionAdopt",
       [](Call& c) {
         refuse_when_set_up(c.kv);
         const uint32_t n = int_arg(c.args, "preKeyCount", false, 0, 1, kMaxPreKeyCount);
         // Adopting takes the identity received by provisionOpen out of the in-memory linking
         // state, so a second adopt without a new link fails.
         return to_json(c.linking.adopt(c.kv, n));
       }},
      {"generatePreKeys",
       [](Call& c) {
         const uint32_t n = int_arg(c.args, "count", false, 0, 1, kMaxPreKeyCount);
         return to_json(generate_pre_keys(c.kv, n));
       }},
      {"setAccountId",
       [](Call& c) {
         const std::string account = str_arg(c.args, "accountId", kNameLimit);
         const uint32_t device = device_arg(c.args);
         set_account_id(c.kv, account, device);
         return Json(nullptr);
       }},
      {"hasIdentity", [](Call& c) { return value(has_identity(c.kv)); }},
      {"identityKey", [](Call& c) { return value(identity_key(c.kv)); }},
      {"inboxList",
       [](Call& c) {
         return Json{{"entries", inbox_list(c.kv)}};
       }},
      {"inboxDone",
       [](Call& c) {
         inbox_done(c.kv, ids_arg(c.args));
         return Json(nullptr);
       }},
      {"setTrustRoot",
       [](Call& c) {
         set_trust_root(c.kv, str_arg(c.args, "root", kRootLimit));
         return Json(nullptr);
       }},
      {"remoteIdentity",
       [](Call& c) {
         // A peer with no accepted key gives a JSON null result rather than an error.
         auto key = remote_identity(c.kv, name_arg(c.args));
         return value(key ? Json(*key) : Json(nullptr));
       }},
      {"pinIdentity",
       [](Call& c) {
         const std::string name = name_arg(c.args);
         const std::string identity = str_arg(c.args, "identity", kIdentityLimit);
         pin_identity(c.kv, name, identity);
         return Json(nullptr);
       }},
      {"safetyNumber", [](Call& c) { return to_json(safety_number(c.kv, name_arg(c.args))); }},
      {"verifyScanned",
       [](Call& c) {
         const std::string name = name_arg(c.args);
         const std::string scanned = str_arg(c.args, "scanned", kScannedLimit);
         return Json{{"result", verify_scanned(c.kv, name, scanned)}};
       }},
      {"acknowledgeIdentity",
       [](Call& c) {
         const std::string name = name_arg(c.args);
         acknowledge_identity(c.kv, name, opt_str_arg(c.args));
         return Json(nullptr);
       }},
      {"provisionKeypair",
       [](Call& c) {
         refuse_when_set_up(c.kv);
         // A new keypair replaces any pending key and forgets any received identity, so a link in
         // progress starts over.
         return Json{{"publicKey", c.linking.keypair()}};
       }},
      {"provisionOpen",
       [](Call& c) {
         // There is no refuse_when_set_up here: opening only fills the in-memory linking state,
         // and the guard applies at provisionAdopt.
         return to_json(c.linking.open(str_arg(c.args, "body", kProvisionBodyLimit)));
       }},
      {"wipe",
       [](Call& c) {
         // The in-memory linking state is cleared along with the store; the empty prefix matches
         // every key, so remove_prefix removes all of them.
         c.linking.reset();
         c.kv.remove_prefix("");
         return Json(nullptr);
       }},
  };
  // The session and sealed-sender methods are added from their own files after the core entries.
  add_session_methods(methods);
  add_sealed_methods(methods);
  return methods;
}

const Table& table() {
  // The table is built once, on first use; the language makes this static initialization
  // thread-safe, and every later call shares the same table.
  static const Table methods = make_table();
  return methods;
}

}  // namespace

std::optional<nlohmann::json> call(Linking& linking, std::string_view method,
                                   const nlohmann::json& args, store::Kv& kv) {
  const auto& methods = table();
  auto it = methods.find(method);
  // An unknown method gives nothing, which stays distinct from a method whose result is JSON null.
  if (it == methods.end()) return std::nullopt;
  Call c{linking, args, kv};
  return it->second(c);
}

}  // namespace tl::engine::bridge
