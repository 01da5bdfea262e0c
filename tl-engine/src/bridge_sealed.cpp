// The engine methods of sealed sender.
#include "bridge_table.hpp"
#include "tl/engine/args.hpp"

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
         name_arg(c.args);
         device_arg(c.args);
         str_arg(c.args, "plaintext", kBodyLimit);
         str_arg(c.args, "certificate", kCertificateLimit);
         not_built("sealedEncrypt");
       }},
      {"sealedDecrypt",
       [](Call& c) -> Json {
         str_arg(c.args, "body", kBodyLimit);
         time_arg(c.args);
         journal_arg(c.args);
         not_built("sealedDecrypt");
       }},
      {"sealedSender",
       [](Call& c) -> Json {
         str_arg(c.args, "body", kBodyLimit);
         time_arg(c.args);
         not_built("sealedSender");
       }},
  };
  methods.insert(added.begin(), added.end());
}

}  // namespace tl::engine::bridge
