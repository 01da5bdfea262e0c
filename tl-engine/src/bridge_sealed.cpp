// The engine methods of sealed sender.
#include "bridge_table.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/engine/args.hpp"
#include "tl/engine/journal.hpp"
#include "tl/engine/sealed.hpp"

namespace tl::engine::bridge {
namespace {
inline constexpr size_t kCertificateLimit = 4000;
}  // namespace

using Json = nlohmann::json;
using namespace args;

void add_sealed_methods(Table& methods) {
  const Table added = {
      {"sealedEncrypt",
       [](Call& c) -> Json {
         const std::string name = name_arg(c.args);
         const uint32_t device = device_arg(c.args);
         const std::string plaintext = str_arg(c.args, "plaintext", kBodyLimit);
         const std::string certificate = str_arg(c.args, "certificate", kCertificateLimit);
         const crypto::Bytes envelope = sealed_encrypt(c.kv, name, device, plaintext, certificate);
         // The type is kSealedCiphertextType, which the decrypt method's type range of 2 to 3
         // refuses, and the envelope bytes are returned as Base64.
         return Json{{"type", kSealedCiphertextType}, {"body", crypto::base64_encode(envelope)}};
       }},
      {"sealedDecrypt",
       [](Call& c) -> Json {
         const std::string body = str_arg(c.args, "body", kBodyLimit);
         // When ts is absent, the certificate is judged at the current time.
         const std::optional<uint64_t> at = time_arg(c.args);
         // The journal argument is read before decrypting, so a malformed one is refused before
         // the ratchet advances.
         const std::optional<Journal> entry = journal_arg(c.args);
         SealedPlaintext opened = sealed_decrypt(c.kv, body, at);
         if (entry) {
           // The sender and device come from the certificate inside the envelope, not from the
           // call's arguments; only the id and ts are supplied by the client.
           journal(c.kv, {.id = entry->id,
                          .from = opened.sender.from,
                          .device = opened.sender.device,
                          .ts = entry->ts,
                          .plaintext = opened.plaintext.plaintext,
                          .identity_changed = opened.plaintext.identity_changed,
                          .identity_replaced = opened.plaintext.identity_replaced});
         }
         return to_json(opened);
       }},
      {"sealedSender",
       [](Call& c) -> Json {
         const std::string body = str_arg(c.args, "body", kBodyLimit);
         // This reads the store only, and no inner message is decrypted.
         return to_json(sealed_sender(c.kv, body, time_arg(c.args)));
       }},
  };
  methods.insert(added.begin(), added.end());
}

}  // namespace tl::engine::bridge
