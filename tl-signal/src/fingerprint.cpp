/*
 * Computes a safety-number fingerprint for two parties and compares a scanned one with ours.
 * side_hash hashes each side's id and public key with repeated SHA-512. make_fingerprint turns
 * each digest into 30 display digits and joins the two in sorted order. It also packs the first 32
 * bytes of each digest into a CombinedFingerprints protobuf for scanning. compare_scanned parses
 * two such protobufs and checks that the other device's local and remote halves equal our remote
 * and local halves.
 */
#include "tl/signal/fingerprint.hpp"

#include <cstdio>

#include "proto/fingerprint.pb.h"
#include "proto_util.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

namespace pb = ::signal::proto::fingerprint;

inline constexpr size_t kScannableSize = 32;
inline constexpr size_t kDigitsPerSide = 30;

// The first round hashes prefix, key, id and key again; each later round hashes the previous
// digest with the key, so iterations counts all rounds, e.g. 5200 means one first round plus 5199
// more.
crypto::Bytes side_hash(uint32_t iterations, crypto::ByteView id, const PublicKey& key) {
  const crypto::Bytes key33 = key.serialize();
  crypto::Sha512 first;
  const uint8_t prefix[2] = {0, 0};  // the hashed format version is always 0
  first.update(prefix);
  first.update(key33);
  first.update(id);
  first.update(key33);
  crypto::Bytes d = first.finish();
  for (uint32_t i = 1; i < iterations; ++i) {
    crypto::Sha512 next;
    next.update(d);
    next.update(key33);
    d = next.finish();
  }
  return d;
}

std::string side_digits(const crypto::Bytes& d) {
  std::string out;
  char chunk[8];
  for (size_t i = 0; i < kDigitsPerSide / 5; ++i) {
    uint64_t v = 0;
    // Reads five digest bytes as a big-endian 40-bit number, whose last five decimal digits become
    // one zero-padded chunk; the six chunks use bytes 0 to 29.
    for (size_t j = 0; j < 5; ++j) v = v << 8 | d[i * 5 + j];
    std::snprintf(chunk, sizeof chunk, "%05u", static_cast<unsigned>(v % 100000));
    out += chunk;
  }
  return out;
}

}  // namespace

Fingerprint make_fingerprint(uint32_t version, uint32_t iterations, crypto::ByteView local_id,
                             const PublicKey& local_key, crypto::ByteView remote_id,
                             const PublicKey& remote_key) {
  if (iterations < 2 || iterations > 1000000) {
    throw SignalError("invalid fingerprint iterations " + std::to_string(iterations));
  }
  const crypto::Bytes local = side_hash(iterations, local_id, local_key);
  const crypto::Bytes remote = side_hash(iterations, remote_id, remote_key);
  const std::string a = side_digits(local);
  const std::string b = side_digits(remote);

  pb::CombinedFingerprints combined;
  combined.set_version(version);
  combined.mutable_local_fingerprint()->set_content(local.data(), kScannableSize);
  combined.mutable_remote_fingerprint()->set_content(remote.data(), kScannableSize);
  // Putting the smaller digit string first makes both parties show the same 60 digits, whichever
  // side is local.
  return {a < b ? a + b : b + a, detail::serialize_plain(combined)};
}

ScanResult compare_scanned(crypto::ByteView ours, crypto::ByteView scanned) {
  pb::CombinedFingerprints mine;
  pb::CombinedFingerprints theirs;
  if (!detail::parse(mine, ours) || !detail::parse(theirs, scanned)) return ScanResult::wrong_code;
  if (!theirs.has_version() || theirs.version() != mine.version() ||
      !theirs.has_local_fingerprint() || !theirs.has_remote_fingerprint()) {
    return ScanResult::wrong_code;
  }
  const bool same = crypto::equal_ct(detail::view(theirs.local_fingerprint().content()),
                                     detail::view(mine.remote_fingerprint().content())) &&
                    crypto::equal_ct(detail::view(theirs.remote_fingerprint().content()),
                                     detail::view(mine.local_fingerprint().content()));
  return same ? ScanResult::match : ScanResult::mismatch;
}

}  // namespace tl::signal
