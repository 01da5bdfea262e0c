// XEdDSA verification of arbitrary input: public key (32 bytes), signature (64 bytes), then the
// message. Must never crash. Inputs starting with 0x00 also check that a signature made here
// over the rest of the input verifies, and fails once its first byte is changed.
#include <cstdlib>

#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"

namespace tc = tl::crypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tc::ByteView in(data, size);
  const tc::ByteView key = in.first(std::min<size_t>(32, in.size()));
  const tc::ByteView sig =
      in.subspan(key.size()).first(std::min<size_t>(64, in.size() - key.size()));
  const tc::ByteView msg = in.subspan(key.size() + sig.size());
  (void)tc::xeddsa_verify(key, msg, sig);

  if (size > 0 && data[0] == 0) {
    static const tc::X25519KeyPair signer = tc::x25519_generate();
    tc::Bytes good = tc::xeddsa_sign(signer.private_key.view(), in.subspan(1));
    if (!tc::xeddsa_verify(signer.public_key, in.subspan(1), good)) std::abort();
    good[0] ^= 1;
    if (tc::xeddsa_verify(signer.public_key, in.subspan(1), good)) std::abort();
  }
  return 0;
}
