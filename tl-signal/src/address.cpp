/*
 * Builds protocol addresses whose device id lies in 1 to 127 and formats them as name, dot and
 * device number.
 */
#include "tl/signal/address.hpp"

#include "tl/signal/error.hpp"

namespace tl::signal {

ProtocolAddress ProtocolAddress::make(std::string name, uint32_t device_id) {
  if (device_id < 1 || device_id > kMaxDeviceId) throw SignalError("bad device id");
  return {std::move(name), device_id};
}

std::string ProtocolAddress::to_string() const {
  // Name "x" with device 3 gives "x.3".
  return name + "." + std::to_string(device_id);
}

}  // namespace tl::signal
