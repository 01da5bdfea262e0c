/*
 * Test helpers that load JSON vector files from the directory named by the TL_SPQR_VECTORS macro
 * and convert between hex text and bytes.
 */
#pragma once
// Helpers shared by the post-quantum ratchet tests: vector files and hex.

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr::testing {

inline nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in(std::string(TL_SPQR_VECTORS) + "/" + name);
  // A file that cannot be opened throws at once instead of reaching the JSON parser as an empty
  // stream.
  if (!in) throw std::runtime_error("missing vector file " + name);
  return nlohmann::json::parse(in);
}

inline crypto::Bytes unhex(const nlohmann::json& value) {
  return crypto::hex_decode(value.get<std::string>()).value();
}

inline std::string to_hex(crypto::ByteView bytes) {
  return crypto::hex_encode(bytes);
}

}  // namespace tl::signal::spqr::testing
