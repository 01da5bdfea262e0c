// Kyber-1024 and ML-KEM-768 on arbitrary input. The first byte picks what the rest becomes
// (repeated to the exact size, so nearly every input is well-formed in length): a ciphertext
// or a secret key for decapsulation, a public key to check and encapsulate to, or a key vector
// for the split form. Must never crash; decapsulation of well-sized input always answers.
#include <cstdlib>

#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/ml_kem768.hpp"

namespace tc = tl::crypto;

namespace {

tc::Bytes cycled(tc::ByteView src, size_t n) {
  tc::Bytes out(n, 0);
  if (!src.empty()) {
    for (size_t i = 0; i < n; ++i) out[i] = src[i % src.size()];
  }
  return out;
}

struct Fixture {
  tc::KemKeyPair kyber = tc::kyber1024_generate_from_seed(tc::Bytes(64, 1));
  tc::KemKeyPair mlkem = tc::ml_kem768_generate_from_seed(tc::Bytes(64, 2));
  tc::KemEncapsulation kyber_ct =
      tc::kyber1024_encapsulate_with(kyber.public_key, tc::Bytes(32, 3));
  tc::KemEncapsulation mlkem_ct =
      tc::ml_kem768_encapsulate_with(mlkem.public_key, tc::Bytes(32, 4));
  tc::MlKem768SplitKey split = tc::ml_kem768_split_public_key(mlkem.public_key);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture f;
  if (size == 0) return 0;
  const tc::ByteView rest(data + 1, size - 1);
  // The raw input as a ciphertext: wrong sizes must be refused, never read.
  (void)tc::kyber1024_decapsulate(f.kyber.secret_key.view(), rest);
  (void)tc::ml_kem768_decapsulate(f.mlkem.secret_key.view(), rest);

  switch (data[0] % 6) {
    case 0:
      if (!tc::kyber1024_decapsulate(f.kyber.secret_key.view(),
                                     cycled(rest, tc::kKyber1024CiphertextSize))) {
        std::abort();
      }
      break;
    case 1:
      if (!tc::ml_kem768_decapsulate(f.mlkem.secret_key.view(),
                                     cycled(rest, tc::kMlKem768CiphertextSize))) {
        std::abort();
      }
      break;
    case 2: {
      const tc::Bytes sk = cycled(rest, tc::kKyber1024SecretKeySize);
      if (!tc::kyber1024_decapsulate(sk, f.kyber_ct.ciphertext)) std::abort();
      break;
    }
    case 3: {
      // Mostly refused by the key hash check; a key built to pass it is decapsulated.
      (void)tc::ml_kem768_decapsulate(cycled(rest, tc::kMlKem768SecretKeySize),
                                      f.mlkem_ct.ciphertext);
      break;
    }
    case 4: {
      const tc::Bytes vector = cycled(rest, tc::kMlKem768KeyVectorSize);
      const auto part1 = tc::ml_kem768_encapsulate1_with(f.split.header, tc::Bytes(32, 5));
      const auto ct2 = tc::ml_kem768_encapsulate2(part1->state.view(), vector);
      if (ct2.has_value() != (vector == f.split.key_vector)) std::abort();
      (void)tc::ml_kem768_join_public_key(f.split.header, vector);
      const tc::Bytes pk = cycled(rest, tc::kMlKem768PublicKeySize);
      if (tc::ml_kem768_public_key_is_valid(pk))
        (void)tc::ml_kem768_encapsulate_with(pk, tc::Bytes(32, 6));
      break;
    }
    case 5: {
      const tc::Bytes pk = cycled(rest, tc::kKyber1024PublicKeySize);
      if (tc::kyber1024_public_key_is_valid(pk))
        (void)tc::kyber1024_encapsulate_with(pk, tc::Bytes(32, 7));
      break;
    }
  }
  return 0;
}
