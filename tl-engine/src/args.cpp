/*
 * Reads the typed arguments of engine calls out of a request's JSON args. Each reader looks a
 * member up with member, checks its JSON type, size or range, and on any mismatch calls
 * bad_argument, which throws EngineError("bad argument"); time_arg alone turns an unusable value
 * into nothing instead. Null counts as absent for optional members, and numbers are accepted only
 * as JSON integers, never as floating point.
 */
#include "tl/engine/args.hpp"

#include <limits>

#include "tl/engine/errors.hpp"

namespace tl::engine::args {
namespace {

// The member `key` of an object, or nullptr when `args` is no object or lacks it.
const Json* member(const Json& args, std::string_view key) {
  // When args is not an object (an array, a string, null), every lookup fails, so required
  // arguments are refused and optional ones take their fallback.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

bool absent(const Json* value) {
  // An explicit JSON null is treated the same as a missing member.
  return value == nullptr || value->is_null();
}

std::optional<uint64_t> as_unsigned(const Json& value) {
  // The parser stores non-negative integers as unsigned, so they are taken here; values held as
  // signed reach the second branch, where negative ones such as -1 give nothing, and
  // floating-point values such as 3.0 fail both tests.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

uint32_t u32_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) bad_argument();
  auto number = as_unsigned(*value);
  // The range is checked before the narrowing cast, so 4294967296 is refused rather than wrapping
  // to 0.
  if (!number || *number > std::numeric_limits<uint32_t>::max()) bad_argument();
  return static_cast<uint32_t>(*number);
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) bad_argument();
  return value->get<std::string>();
}

SignedKeyArg signed_key(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_object()) bad_argument();
  return {u32_member(*value, "id"), string_member(*value, "publicKey"),
          string_member(*value, "signature")};
}

}  // namespace

void bad_argument() {
  throw EngineError("bad argument");
}

std::string str_arg(const Json& args, std::string_view key, size_t limit) {
  const Json* value = member(args, key);
  if (value == nullptr || !value->is_string()) bad_argument();
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() > limit) bad_argument();
  return text;
}

uint32_t int_arg(const Json& args, std::string_view key, bool optional, uint32_t fallback,
                 uint32_t min, uint32_t max) {
  const Json* value = member(args, key);
  uint32_t result = fallback;
  // For an optional argument the fallback is still checked against min and max below; for example,
  // device_arg with no device gives 1, while an explicit 0 is refused.
  if (absent(value)) {
    if (!optional) bad_argument();
  } else {
    auto number = as_unsigned(*value);
    if (!number || *number > std::numeric_limits<uint32_t>::max()) bad_argument();
    result = static_cast<uint32_t>(*number);
  }
  if (result < min || result > max) bad_argument();
  return result;
}

std::optional<std::string> opt_str_arg(const Json& args) {
  const Json* value = member(args, "digits");
  if (absent(value)) return std::nullopt;
  if (!value->is_string()) bad_argument();
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() > kDigitsLimit) bad_argument();
  return text;
}

std::string name_arg(const Json& args) {
  return str_arg(args, "name", kNameLimit);
}

uint32_t device_arg(const Json& args) {
  return int_arg(args, "device", true, 1, 1, kMaxCallDevice);
}

std::optional<Journal> journal_arg(const Json& args) {
  const Json* value = member(args, "journal");
  if (absent(value)) return std::nullopt;
  if (!value->is_object()) bad_argument();
  Journal journal;
  journal.id = str_arg(*value, "id", kNameLimit);
  const Json* ts = member(*value, "ts");
  if (ts == nullptr) bad_argument();
  // Negative timestamps are kept as signed values; an unsigned one above the int64_t maximum, such
  // as 2^63, is refused rather than turning negative in the cast.
  if (ts->is_number_integer() && !ts->is_number_unsigned()) {
    journal.ts = ts->get<int64_t>();
  } else if (ts->is_number_unsigned()) {
    const uint64_t v = ts->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) bad_argument();
    journal.ts = static_cast<int64_t>(v);
  } else {
    bad_argument();
  }
  return journal;
}

std::optional<uint64_t> time_arg(const Json& args) {
  const Json* value = member(args, "ts");
  // There is no bad_argument here: a null, negative, fractional or non-number ts gives nothing,
  // the same as a missing one.
  if (value == nullptr) return std::nullopt;
  return as_unsigned(*value);
}

std::vector<std::string> ids_arg(const Json& args) {
  const Json* value = member(args, "ids");
  // The count is capped before reserve, so a huge array cannot force a large allocation; the
  // length and form of each id are not checked here.
  if (value == nullptr || !value->is_array() || value->size() > kMaxInboxIds) bad_argument();
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const Json& id : *value) {
    if (!id.is_string()) bad_argument();
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

BundleJson bundle_arg(const Json& args) {
  const Json* value = member(args, "bundle");
  if (value == nullptr || !value->is_object()) bad_argument();
  BundleJson bundle;
  bundle.device_id = u32_member(*value, "deviceId");
  bundle.registration_id = u32_member(*value, "registrationId");
  bundle.identity_key = string_member(*value, "identityKey");
  bundle.signed_pre_key = signed_key(*value, "signedPreKey");
  const Json* pre_key = member(*value, "preKey");
  // preKey may be missing or null, but kyberPreKey, read with signed_key below, must be an object
  // with id, publicKey and signature.
  if (!absent(pre_key)) {
    if (!pre_key->is_object()) bad_argument();
    bundle.pre_key =
        OneTimeKeyArg{u32_member(*pre_key, "id"), string_member(*pre_key, "publicKey")};
  }
  bundle.kyber_pre_key = signed_key(*value, "kyberPreKey");
  return bundle;
}

}  // namespace tl::engine::args
