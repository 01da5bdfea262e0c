// The engine methods of one-to-one sessions.
#include "bridge_table.hpp"
#include "tl/engine/args.hpp"
#include "tl/engine/stores.hpp"

namespace tl::engine::bridge {

using Json = nlohmann::json;
using namespace args;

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
         bundle_arg(c.args);
         name_arg(c.args);
         not_built("processBundle");
       }},
      {"encrypt",
       [](Call& c) -> Json {
         name_arg(c.args);
         device_arg(c.args);
         str_arg(c.args, "plaintext", kBodyLimit);
         not_built("encrypt");
       }},
      {"decrypt",
       [](Call& c) -> Json {
         int_arg(c.args, "type", false, 0, 2, 3);
         name_arg(c.args);
         device_arg(c.args);
         str_arg(c.args, "body", kBodyLimit);
         journal_arg(c.args);
         not_built("decrypt");
       }},
  };
  methods.insert(added.begin(), added.end());
}

}  // namespace tl::engine::bridge
