#pragma once
// The 36-byte `addresses` field of a SignalMessage: sender service id (kind byte and UUID),
// sender device, recipient service id, recipient device. It exists only when both names are
// service ids: a UUID for an account id, or "PNI:" and a UUID for a phone-number id.

#include <optional>
#include <string_view>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/address.hpp"

namespace tl::signal::session {

// The 17-byte fixed-width form of a service id, or nothing for a name that is none.
std::optional<crypto::Bytes> service_id_bytes(std::string_view name);

std::optional<crypto::Bytes> encode_addresses(const ProtocolAddress& sender,
                                              const ProtocolAddress& recipient);

}  // namespace tl::signal::session
