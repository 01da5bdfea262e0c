#pragma once
// Every key of the engine's store and the encoding of its number values (u32 big-endian).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tl/crypto/bytes.hpp"

namespace tl::engine::layout {

inline constexpr std::string_view kSelf = "id/self";
inline constexpr std::string_view kRegistration = "id/reg";
inline constexpr std::string_view kName = "id/name";
inline constexpr std::string_view kDevice = "id/device";
inline constexpr std::string_view kNextPreKey = "next/prekey";
inline constexpr std::string_view kNextKyber = "next/kyber";
inline constexpr std::string_view kNextSigned = "next/signed";
inline constexpr std::string_view kTrustRoot = "sealed/trust-root";
inline constexpr std::string_view kInboxIndex = "inbox/index";

// One-time and signed ids run from 1 to kMaxKeyId; last-resort Kyber keys start above it.
inline constexpr uint32_t kMaxKeyId = 0xEFFFFF;
inline constexpr uint32_t kLastResortKyberId = 0xF00000;

std::string prekey(uint32_t id);
std::string signed_prekey(uint32_t id);
std::string kyber(uint32_t id);
std::string session(std::string_view name, uint32_t device);
std::string remote(std::string_view name);
std::string pending_identity(std::string_view name);
std::string changed(std::string_view name);
std::string inbox(std::string_view id);

// The first 4 bytes as a big-endian number; nothing for a shorter value.
std::optional<uint32_t> read_u32(crypto::ByteView value);
crypto::Bytes write_u32(uint32_t value);

}  // namespace tl::engine::layout
