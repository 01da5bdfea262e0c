#pragma once
// A protocol address: an account identifier and one of its devices (1 to 127).

#include <cstdint>
#include <string>

namespace tl::signal {

inline constexpr uint32_t kMaxDeviceId = 127;

struct ProtocolAddress {
  std::string name;
  uint32_t device_id = 1;

  // Throws SignalError("bad device id") for a device outside 1 to 127.
  static ProtocolAddress make(std::string name, uint32_t device_id);
  // "<name>.<device>"
  std::string to_string() const;

  friend bool operator==(const ProtocolAddress&, const ProtocolAddress&) = default;
};

}  // namespace tl::signal
