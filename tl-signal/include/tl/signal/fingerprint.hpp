#pragma once
// Numeric fingerprints ("safety numbers") of two identities: 60 digits that both sides see
// alike, and a scannable encoding that says which side is which.

#include <cstdint>
#include <string>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal {

inline constexpr uint32_t kFingerprintVersion = 2;
inline constexpr uint32_t kFingerprintIterations = 5200;

struct Fingerprint {
  std::string display;      // 60 decimal digits
  crypto::Bytes scannable;  // CombinedFingerprints protobuf
};

// Throws SignalError for an iteration count outside 2 to 1000000.
Fingerprint make_fingerprint(uint32_t version, uint32_t iterations, crypto::ByteView local_id,
                             const PublicKey& local_key, crypto::ByteView remote_id,
                             const PublicKey& remote_key);

enum class ScanResult { match, mismatch, wrong_code };

// Compares a code scanned from the other side with our scannable fingerprint: it matches when
// its local half is our remote half and the other way round. A code that does not parse or
// carries another version is a wrong code.
ScanResult compare_scanned(crypto::ByteView ours, crypto::ByteView scanned);

}  // namespace tl::signal
