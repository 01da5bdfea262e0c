// The engine methods of one-to-one sessions.
#include "bridge_table.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/engine/args.hpp"
#include "tl/engine/journal.hpp"
#include "tl/engine/sessions.hpp"
#include "tl/engine/stores.hpp"

namespace tl::engine::bridge {
namespace {

using Json = nlohmann::json;
using namespace args;

// Failing Base64 gets its own error text, "bad base64", instead of "bad argument".
crypto::Bytes decode(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) throw EngineError("bad base64");
  return std::move(*bytes);
}

Json ciphertext_json(const signal::Ciphertext& ciphertext) {
  // The enum is sent as its integer value and the body as Base64.
  return Json{{"type", static_cast<int>(ciphertext.type)},
              {"body", crypto::base64_encode(ciphertext.body)}};
}

}  // namespace

void add_session_methods(Table& methods) {
  const Table added = {
      {"hasSession",
       [](Call& c) {
         const std::string name = name_arg(c.args);
         const uint32_t device = device_arg(c.args);
         return value(has_session(c.kv, name, device));
       }},
      {"processBundle",
       [](Call& c) -> Json {
         // The bundle is parsed before the name, so a malformed bundle is reported first; both are
         // checked before the store is touched.
         const BundleJson bundle = bundle_arg(c.args);
         const std::string name = name_arg(c.args);
         process_bundle(c.kv, name, bundle);
         return Json(nullptr);
       }},
      {"encrypt",
       [](Call& c) -> Json {
         const std::string name = name_arg(c.args);
         const uint32_t device = device_arg(c.args);
         const std::string text = str_arg(c.args, "plaintext", kBodyLimit);
         // This is checked before decoding, so an unacknowledged identity change is reported even
         // when the plaintext is bad; encrypt_message checks it again.
         require_acknowledged(c.kv, name);
         crypto::Bytes plaintext = decode(text);
         Json out = ciphertext_json(encrypt_message(c.kv, name, device, plaintext));
         // The decoded plaintext is overwritten once it has been encrypted, so it does not stay in
         // freed memory.
         crypto::wipe(plaintext.data(), plaintext.size());
         return out;
       }},
      {"decrypt",
       [](Call& c) -> Json {
         // Only types 2 and 3 are accepted; anything else, including the sealed type 6, is refused
         // before the cast to MessageType.
         const uint32_t type = int_arg(c.args, "type", false, 0, 2, 3);
         const std::string name = name_arg(c.args);
         const uint32_t device = device_arg(c.args);
         const std::string body = str_arg(c.args, "body", kBodyLimit);
         // The journal argument is parsed before decrypting, so a malformed one is refused before
         // the ratchet advances.
         const auto entry = journal_arg(c.args);
         const Plaintext plaintext = decrypt_message(
             c.kv, name, device, static_cast<signal::MessageType>(type), decode(body));
         // Journaled in the same transaction: a journal failure undoes the ratchet step too.
         if (entry) {
           journal(c.kv, InboxEntry{entry->id, name, device, entry->ts, plaintext.plaintext,
                                    plaintext.identity_changed, plaintext.identity_replaced});
         }
         return to_json(plaintext);
       }},
  };
  methods.insert(added.begin(), added.end());
}

}  // namespace tl::engine::bridge
