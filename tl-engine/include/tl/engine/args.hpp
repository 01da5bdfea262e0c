#pragma once
// Readers of call arguments. Every failure is EngineError("bad argument").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tl::engine::args {

using Json = nlohmann::json;

inline constexpr size_t kNameLimit = 64;
inline constexpr uint32_t kMaxCallDevice = 64;
inline constexpr size_t kBodyLimit = 2000000;
inline constexpr size_t kDigitsLimit = 200;
inline constexpr size_t kMaxInboxIds = 1000;

[[noreturn]] void bad_argument();

// `args` is an object holding `key` as a string of at most `limit` bytes.
std::string str_arg(const Json& args, std::string_view key, size_t limit);

// A non-negative integer below 2^32 in [min, max]; `fallback` when absent or null and
// `optional` is set.
uint32_t int_arg(const Json& args, std::string_view key, bool optional, uint32_t fallback,
                 uint32_t min, uint32_t max);

// The member `digits`: nothing when absent or null, else a string of at most 200 bytes.
std::optional<std::string> opt_str_arg(const Json& args);

// "name": a string of at most 64 bytes. "device": optional integer 1..64, default 1.
std::string name_arg(const Json& args);
uint32_t device_arg(const Json& args);

struct Journal {
  std::string id;
  int64_t ts = 0;
};
// The member `journal`: nothing when absent or null; else an object with `id` (string ≤ 64)
// and `ts` (an integer that fits a signed 64-bit number).
std::optional<Journal> journal_arg(const Json& args);

// The member `ts`: the time when it is a non-negative integer, else nothing ("now").
// Never fails.
std::optional<uint64_t> time_arg(const Json& args);

// The member `ids`: an array of at most 1000 strings.
std::vector<std::string> ids_arg(const Json& args);

struct SignedKeyArg {
  uint32_t id = 0;
  std::string public_key;
  std::string signature;
};
struct OneTimeKeyArg {
  uint32_t id = 0;
  std::string public_key;
};
struct BundleJson {
  uint32_t device_id = 0;
  uint32_t registration_id = 0;
  std::string identity_key;
  SignedKeyArg signed_pre_key;
  std::optional<OneTimeKeyArg> pre_key;
  SignedKeyArg kyber_pre_key;
};
// The member `bundle` read as a BundleJson (members not listed are ignored).
BundleJson bundle_arg(const Json& args);

}  // namespace tl::engine::args
