// Service ids and the addresses field.
#include "addresses.hpp"

namespace tl::signal::session {
namespace {

constexpr uint8_t kAciKind = 0x00;
constexpr uint8_t kPniKind = 0x01;
constexpr std::string_view kPniPrefix = "PNI:";
constexpr size_t kUuidTextSize = 36;

// Returns the value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 8-4-4-4-12 hexadecimal digits.
std::optional<crypto::Bytes> parse_uuid(std::string_view text) {
  if (text.size() != kUuidTextSize) return std::nullopt;
  crypto::Bytes out;
  out.reserve(16);
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // Positions 8, 13, 18 and 23 must be dashes; the other 32 characters are hex digits, paired
    // high nibble first for 16 bytes, e.g. "a1" gives 0xA1.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace

std::optional<crypto::Bytes> service_id_bytes(std::string_view name) {
  uint8_t kind = kAciKind;
  // The prefix is matched case-sensitively; a name without it is read as an account id with kind
  // 0x00.
  if (name.starts_with(kPniPrefix)) {
    kind = kPniKind;
    name.remove_prefix(kPniPrefix.size());
  }
  auto uuid = parse_uuid(name);
  if (!uuid) return std::nullopt;
  // The kind byte goes in front, giving 17 bytes.
  uuid->insert(uuid->begin(), kind);
  return uuid;
}

std::optional<crypto::Bytes> encode_addresses(const ProtocolAddress& sender,
                                              const ProtocolAddress& recipient) {
  auto from = service_id_bytes(sender.name);
  auto to = service_id_bytes(recipient.name);
  // Both names must be service ids and both device ids must fit in one byte, e.g. device 256 gives
  // no field; the result is 17 + 1 + 17 + 1 = 36 bytes.
  if (!from || !to || sender.device_id > 0xFF || recipient.device_id > 0xFF) return std::nullopt;
  crypto::Bytes out = std::move(*from);
  out.push_back(static_cast<uint8_t>(sender.device_id));
  out.insert(out.end(), to->begin(), to->end());
  out.push_back(static_cast<uint8_t>(recipient.device_id));
  return out;
}

}  // namespace tl::signal::session
