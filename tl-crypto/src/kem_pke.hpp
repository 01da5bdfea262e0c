#pragma once
// The lattice public-key encryption scheme under both KEMs (K-PKE in ML-KEM terms), for a
// parameter set: module rank k and the ciphertext compression widths du and dv (eta is 2 for
// both parameter sets used here).

#include "kem_poly.hpp"

namespace tl::crypto::kem {

struct Params {
  size_t k;
  int du;
  int dv;
  size_t ek_bytes() const { return kPolyBytes * k + 32; }
  size_t dk_pke_bytes() const { return kPolyBytes * k; }
  size_t ct1_bytes() const { return 32 * static_cast<size_t>(du) * k; }
  size_t ct2_bytes() const { return 32 * static_cast<size_t>(dv); }
  size_t ct_bytes() const { return ct1_bytes() + ct2_bytes(); }
};

constexpr Params kKyber1024Params{4, 11, 5};
constexpr Params kMlKem768Params{3, 10, 4};

// ek = ByteEncode12(t̂) || rho, dk_pke = ByteEncode12(ŝ).
void pke_keygen(const Params& p, const uint8_t rho[32], const uint8_t sigma[32], uint8_t* ek,
                uint8_t* dk_pke);

// The first ciphertext part, u, which needs only rho (not t̂).
void pke_encrypt_u(const Params& p, const uint8_t rho[32], const uint8_t r[32], uint8_t* ct1);
// The second part, v, from the encoded t̂ (the first 384k bytes of ek).
void pke_encrypt_v(const Params& p, const uint8_t* t_hat_bytes, const uint8_t m[32],
                   const uint8_t r[32], uint8_t* ct2);
void pke_encrypt(const Params& p, const uint8_t* ek, const uint8_t m[32], const uint8_t r[32],
                 uint8_t* ct);

void pke_decrypt(const Params& p, const uint8_t* dk_pke, const uint8_t* ct, uint8_t m[32]);

}  // namespace tl::crypto::kem
