/*
 * Implements the lattice encryption inside both KEMs: key generation, decryption, and encryption
 * split into a u part that needs only rho and a v part that needs only the encoded vector t.
 * Products are taken in NTT form, and secret polynomials sit in Scrubbed wrappers that wipe them
 * on exit. Noise counters are used in a fixed order, so pke_encrypt_u and pke_encrypt_v, called
 * with the same r, sample identical noise.
 */
#include "kem_pke.hpp"

namespace tl::crypto::kem {
namespace {

// Clears secret polynomials when they go out of scope.
template <typename T>
struct Scrubbed {
  T value{};
  ~Scrubbed() { wipe(&value, sizeof value); }
};

// ŷ = NTT(y), e1 and e2 from PRF(r, 0 .. 2k).
struct EncryptNoise {
  PolyVec y_hat;
  PolyVec e1;
  Poly e2;
};

void sample_encrypt_noise(const Params& p, const uint8_t r[32], EncryptNoise& n) {
  // Counters 0 to k-1 give y, k to 2k-1 give e1, and 2k gives e2. E.g. for k = 3 the counters run
  // from 0 to 6.
  uint8_t counter = 0;
  for (size_t i = 0; i < p.k; ++i) {
    sample_cbd2(r, counter++, n.y_hat[i]);
    ntt(n.y_hat[i]);
  }
  for (size_t i = 0; i < p.k; ++i) sample_cbd2(r, counter++, n.e1[i]);
  sample_cbd2(r, counter, n.e2);
}

using PolyPtrs = std::array<const Poly*, kMaxK>;

PolyPtrs row(const Matrix& m, size_t i, size_t k) {
  PolyPtrs out{};
  for (size_t j = 0; j < k; ++j) out[j] = &m.a[i][j];
  return out;
}

PolyPtrs vec(const PolyVec& v, size_t k) {
  PolyPtrs out{};
  for (size_t j = 0; j < k; ++j) out[j] = &v[j];
  return out;
}

}  // namespace

void pke_keygen(const Params& p, const uint8_t rho[32], const uint8_t sigma[32], uint8_t* ek,
                uint8_t* dk_pke) {
  Matrix a;
  // The flag selects A or its transpose. Key generation uses A, encryption the transpose.
  expand_matrix(rho, p.k, false, a);
  Scrubbed<PolyVec> s, e;
  // s takes counters 0 to k-1 from sigma, and e takes k to 2k-1.
  uint8_t counter = 0;
  for (size_t i = 0; i < p.k; ++i) {
    sample_cbd2(sigma, counter++, s.value[i]);
    ntt(s.value[i]);
  }
  for (size_t i = 0; i < p.k; ++i) {
    sample_cbd2(sigma, counter++, e.value[i]);
    ntt(e.value[i]);
  }
  for (size_t i = 0; i < p.k; ++i) {
    // Starts from ê_i and adds row i of A dotted with ŝ, giving t̂_i. It is then encoded at 12
    // bits per coefficient.
    Poly t = e.value[i];
    dot_ntt_add(t, row(a, i, p.k).data(), vec(s.value, p.k).data(), p.k);
    byte_encode(t, 12, ek + kPolyBytes * i);
    byte_encode(s.value[i], 12, dk_pke + kPolyBytes * i);
  }
  // ek ends with rho, so encryption can re-expand A from its last 32 bytes.
  std::copy(rho, rho + 32, ek + kPolyBytes * p.k);
}

void pke_encrypt_u(const Params& p, const uint8_t rho[32], const uint8_t r[32], uint8_t* ct1) {
  Matrix at;
  expand_matrix(rho, p.k, true, at);
  Scrubbed<EncryptNoise> n;
  sample_encrypt_noise(p, r, n.value);
  for (size_t i = 0; i < p.k; ++i) {
    Scrubbed<Poly> u;
    dot_ntt_add(u.value, row(at, i, p.k).data(), vec(n.value.y_hat, p.k).data(), p.k);
    inverse_ntt(u.value);
    add(u.value, n.value.e1[i]);
    compress_poly(u.value, p.du);
    // Each compressed u_i takes 32*du bytes, so ct1 is k*32*du bytes long.
    byte_encode(u.value, p.du, ct1 + 32 * static_cast<size_t>(p.du) * i);
  }
}

void pke_encrypt_v(const Params& p, const uint8_t* t_hat_bytes, const uint8_t m[32],
                   const uint8_t r[32], uint8_t* ct2) {
  Scrubbed<EncryptNoise> n;
  sample_encrypt_noise(p, r, n.value);
  Scrubbed<Poly> v, mu;
  PolyVec t;
  for (size_t i = 0; i < p.k; ++i) byte_decode(t_hat_bytes + kPolyBytes * i, 12, t[i]);
  dot_ntt_add(v.value, vec(t, p.k).data(), vec(n.value.y_hat, p.k).data(), p.k);
  inverse_ntt(v.value);
  add(v.value, n.value.e2);
  // Each message bit becomes one coefficient, scaled up by decompression with d = 1.
  byte_decode(m, 1, mu.value);
  decompress_poly(mu.value, 1);
  add(v.value, mu.value);
  compress_poly(v.value, p.dv);
  byte_encode(v.value, p.dv, ct2);
}

void pke_encrypt(const Params& p, const uint8_t* ek, const uint8_t m[32], const uint8_t r[32],
                 uint8_t* ct) {
  // The u part reads rho from the end of ek and the v part reads t̂ from its start. v's output
  // follows ct1 in the ciphertext.
  pke_encrypt_u(p, ek + kPolyBytes * p.k, r, ct);
  pke_encrypt_v(p, ek, m, r, ct + p.ct1_bytes());
}

void pke_decrypt(const Params& p, const uint8_t* dk_pke, const uint8_t* ct, uint8_t m[32]) {
  Scrubbed<Poly> w, acc;
  Scrubbed<PolyVec> s;
  PolyVec u;
  for (size_t i = 0; i < p.k; ++i) {
    byte_decode(ct + 32 * static_cast<size_t>(p.du) * i, p.du, u[i]);
    decompress_poly(u[i], p.du);
    ntt(u[i]);
    byte_decode(dk_pke + kPolyBytes * i, 12, s.value[i]);
  }
  dot_ntt_add(acc.value, vec(s.value, p.k).data(), vec(u, p.k).data(), p.k);
  inverse_ntt(acc.value);
  byte_decode(ct + p.ct1_bytes(), p.dv, w.value);
  decompress_poly(w.value, p.dv);
  // w = v - sᵀu. Compressing to 1 bit rounds each coefficient back to a message bit.
  sub(w.value, acc.value);
  compress_poly(w.value, 1);
  byte_encode(w.value, 1, m);
}

}  // namespace tl::crypto::kem
