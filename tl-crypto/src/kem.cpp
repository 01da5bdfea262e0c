// The two key encapsulation mechanisms over the shared lattice core: the Fujisaki-Okamoto
// transforms of Kyber round 3 and of FIPS 203 ML-KEM.
#include <algorithm>
#include <array>

#include "kem_pke.hpp"
#include "openssl_util.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/ml_kem768.hpp"
#include "tl/crypto/random.hpp"

namespace tl::crypto {
namespace {

using kem::Params;

// Fixed-size stack buffer that wipes itself when it goes out of scope, so early returns and
// exceptions still clear it.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> b{};
  ~Secret() { wipe(b.data(), N); }
  uint8_t* data() { return b.data(); }
  const uint8_t* data() const { return b.data(); }
};

// Writes SHA3-256 straight into a caller's 32-byte array, so hashes such as H(ek) need no heap
// buffer.
void sha3_256_into(ByteView in, uint8_t out[32]) {
  unsigned int len = 0;
  detail::ensure(EVP_Digest(in.data(), in.size(), out, &len, detail::md_sha3_256(), nullptr),
                 "SHA3-256");
}

// G(a || b) = SHA3-512, written to out[64].
void g_hash(ByteView a, ByteView b, uint8_t out[64]) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_failure("EVP_MD_CTX_new");
  unsigned int len = 0;
  detail::ensure(EVP_DigestInit_ex(ctx.get(), detail::md_sha3_512(), nullptr), "SHA3-512");
  detail::ensure(EVP_DigestUpdate(ctx.get(), a.data(), a.size()), "SHA3-512");
  detail::ensure(EVP_DigestUpdate(ctx.get(), b.data(), b.size()), "SHA3-512");
  detail::ensure(EVP_DigestFinal_ex(ctx.get(), out, &len), "SHA3-512");
}

// SHAKE256(a || b) to 32 bytes.
SecretBytes shake256_32(ByteView a, ByteView b) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_failure("EVP_MD_CTX_new");
  SecretBytes out(32);
  detail::ensure(EVP_DigestInit_ex(ctx.get(), detail::md_shake256(), nullptr), "SHAKE256");
  detail::ensure(EVP_DigestUpdate(ctx.get(), a.data(), a.size()), "SHAKE256");
  detail::ensure(EVP_DigestUpdate(ctx.get(), b.data(), b.size()), "SHAKE256");
  detail::ensure(EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()), "SHAKE256");
  return out;
}

// 0xff if a == b, else 0, in time independent of the contents.
uint8_t equal_mask(ByteView a, ByteView b) {
  // The OR of all byte differences is 0 only when every byte matches. diff never exceeds 255, so
  // diff - 1 wraps to all ones exactly when diff is 0. E.g. diff 0: 0xFFFFFFFF >> 8 has low byte
  // 0xFF. diff 5: 4 >> 8 is 0.
  uint32_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint32_t{a[i]} ^ b[i];
  return static_cast<uint8_t>((diff - 1) >> 8);
}

// dst = mask ? a : b
void select(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint8_t mask) {
  // Branch-free: with mask 0xff, b ^ (a ^ b) gives a. With mask 0, it gives b.
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(b[i] ^ (mask & (a[i] ^ b[i])));
}

// Accepts a key of the exact length whose k encoded polynomials each pass the 12-bit reduction
// check. The trailing 32-byte rho is not examined.
bool public_key_is_valid(const Params& p, ByteView pk) {
  if (pk.size() != p.ek_bytes()) return false;
  for (size_t i = 0; i < p.k; ++i) {
    if (!kem::encoded_12_is_reduced(pk.data() + kem::kPolyBytes * i)) return false;
  }
  return true;
}

// sk = dk_pke || ek || H(ek) || z
KemKeyPair assemble_keys(const Params& p, const uint8_t rho[32], const uint8_t sigma[32],
                         const uint8_t z[32]) {
  // Layout: dk_pke, ek, H(ek), z. The size 2*dk_pke + 96 equals dk_pke + ek + 64 because
  // pke_keygen writes ek as dk_pke's length of polynomials plus 32 bytes of rho.
  KemKeyPair pair{Bytes(p.ek_bytes()), SecretBytes(2 * p.dk_pke_bytes() + 96)};
  uint8_t* sk = pair.secret_key.data();
  // pke_keygen writes ek and dk_pke straight into their final places. H(ek) and z are filled in
  // after.
  kem::pke_keygen(p, rho, sigma, pair.public_key.data(), sk);
  std::copy(pair.public_key.begin(), pair.public_key.end(), sk + p.dk_pke_bytes());
  sha3_256_into(pair.public_key, sk + p.dk_pke_bytes() + p.ek_bytes());
  std::copy(z, z + 32, sk + p.dk_pke_bytes() + p.ek_bytes() + 32);
  return pair;
}

struct SecretKeyParts {
  const uint8_t* dk_pke;
  const uint8_t* ek;
  const uint8_t* h;
  const uint8_t* z;
};

// Pointers into sk that follow assemble_keys' layout. Callers must check the size first, since no
// bounds are checked here.
SecretKeyParts split_secret(const Params& p, ByteView sk) {
  const uint8_t* b = sk.data();
  return {b, b + p.dk_pke_bytes(), b + p.dk_pke_bytes() + p.ek_bytes(),
          b + p.dk_pke_bytes() + p.ek_bytes() + 32};
}

// Any length other than n is reported through bad_argument, e.g. "Kyber seed must be 64 bytes".
void check_seed(ByteView seed, size_t n, const char* what) {
  if (seed.size() != n)
    detail::bad_argument(std::string(what) + " must be " + std::to_string(n) + " bytes");
}

// ---- Kyber-1024, round 3 ----

const Params& kyber = kem::kKyber1024Params;

}  // namespace

// The first 32 seed bytes are d, hashed into rho and sigma. The last 32 become z, the
// implicit-rejection value.
KemKeyPair kyber1024_generate_from_seed(ByteView seed) {
  check_seed(seed, 64, "Kyber seed");
  Secret<64> rho_sigma;
  // ML-KEM also appends k to d, so the two key generators give different keys from the same seed.
  g_hash(seed.first(32), {}, rho_sigma.data());  // round 3: G(d)
  return assemble_keys(kyber, rho_sigma.data(), rho_sigma.data() + 32, seed.data() + 32);
}

KemKeyPair kyber1024_generate() {
  Secret<64> seed;
  random_bytes(seed.b);
  return kyber1024_generate_from_seed(seed.b);
}

bool kyber1024_public_key_is_valid(ByteView public_key) {
  return public_key_is_valid(kyber, public_key);
}

// Deterministic encapsulation for given randomness. The public key is validated before any
// hashing.
KemEncapsulation kyber1024_encapsulate_with(ByteView public_key, ByteView random) {
  if (!kyber1024_public_key_is_valid(public_key))
    detail::bad_argument("invalid Kyber-1024 public key");
  check_seed(random, 32, "Kyber encapsulation randomness");
  Secret<32> m;
  sha3_256_into(random, m.data());  // round 3 hashes the random message first
  uint8_t h[32];
  sha3_256_into(public_key, h);
  Secret<64> kr;
  // kr holds K-bar in its first 32 bytes and the encryption coins r in its last 32.
  g_hash(m.b, h, kr.data());
  KemEncapsulation out{Bytes(kyber.ct_bytes()), {}};
  kem::pke_encrypt(kyber, public_key.data(), m.data(), kr.data() + 32, out.ciphertext.data());
  uint8_t hc[32];
  sha3_256_into(out.ciphertext, hc);
  // Round 3's final key is SHAKE256(K-bar || H(c)), so the shared secret also depends on the
  // ciphertext.
  out.shared_secret = shake256_32(ByteView(kr.data(), 32), hc);
  return out;
}

KemEncapsulation kyber1024_encapsulate(ByteView public_key) {
  Secret<32> random;
  random_bytes(random.b);
  return kyber1024_encapsulate_with(public_key, random.b);
}

// Only size mismatches return nothing. Every other ciphertext yields a key, either the real one or
// one derived from z.
std::optional<SecretBytes> kyber1024_decapsulate(ByteView secret_key, ByteView ciphertext) {
  if (secret_key.size() != kKyber1024SecretKeySize ||
      ciphertext.size() != kKyber1024CiphertextSize) {
    return std::nullopt;
  }
  const auto parts = split_secret(kyber, secret_key);
  Secret<32> m;
  kem::pke_decrypt(kyber, parts.dk_pke, ciphertext.data(), m.data());
  Secret<64> kr;
  // Uses the stored H(ek) as is. The ML-KEM decapsulation below recomputes and checks it first.
  g_hash(m.b, ByteView(parts.h, 32), kr.data());
  SecretBytes check(kyber.ct_bytes());  // derived from the decrypted message
  kem::pke_encrypt(kyber, parts.ek, m.data(), kr.data() + 32, check.data());
  // Re-encrypting the decrypted message and comparing in constant time detects an altered
  // ciphertext without branching on secret data.
  const uint8_t same = equal_mask(check.view(), ciphertext);
  Secret<32> k_bar;
  // On mismatch, z replaces K-bar, so a bad ciphertext yields an unrelated key instead of an
  // error.
  select(k_bar.data(), kr.data(), parts.z, 32, same);
  uint8_t hc[32];
  sha3_256_into(ciphertext, hc);
  return shake256_32(k_bar.b, hc);
}

// ---- ML-KEM-768, FIPS 203 ----

namespace {

const Params& mlkem = kem::kMlKem768Params;

// Encaps_internal: (K, r) = G(m || H(ek)); c = Encrypt(ek, m, r).
KemEncapsulation mlkem_encaps(ByteView ek, const uint8_t h[32], ByteView m) {
  Secret<64> kr;
  g_hash(m, ByteView(h, 32), kr.data());
  KemEncapsulation out{Bytes(mlkem.ct_bytes()), SecretBytes(ByteView(kr.data(), 32))};
  kem::pke_encrypt(mlkem, ek.data(), m.data(), kr.data() + 32, out.ciphertext.data());
  return out;
}

// The header's hash must be H(key_vector || rho), and the vector must pass the modulus check.
bool vector_matches_header(ByteView header, ByteView key_vector) {
  if (header.size() != kMlKem768HeaderSize || key_vector.size() != kMlKem768KeyVectorSize)
    return false;
  for (size_t i = 0; i < mlkem.k; ++i) {
    if (!kem::encoded_12_is_reduced(key_vector.data() + kem::kPolyBytes * i)) return false;
  }
  Bytes ek(key_vector.begin(), key_vector.end());
  ek.insert(ek.end(), header.begin(), header.begin() + 32);
  uint8_t h[32];
  sha3_256_into(ek, h);
  return equal_ct(ByteView(h, 32), header.subspan(32, 32));
}

}  // namespace

KemKeyPair ml_kem768_generate_from_seed(ByteView seed) {
  check_seed(seed, 64, "ML-KEM seed");
  Secret<64> rho_sigma;
  const uint8_t k = static_cast<uint8_t>(mlkem.k);
  g_hash(seed.first(32), ByteView(&k, 1), rho_sigma.data());  // FIPS 203: G(d || k)
  return assemble_keys(mlkem, rho_sigma.data(), rho_sigma.data() + 32, seed.data() + 32);
}

KemKeyPair ml_kem768_generate() {
  Secret<64> seed;
  random_bytes(seed.b);
  return ml_kem768_generate_from_seed(seed.b);
}

bool ml_kem768_public_key_is_valid(ByteView public_key) {
  return public_key_is_valid(mlkem, public_key);
}

KemEncapsulation ml_kem768_encapsulate_with(ByteView public_key, ByteView m) {
  if (!ml_kem768_public_key_is_valid(public_key))
    detail::bad_argument("invalid ML-KEM-768 public key");
  check_seed(m, 32, "ML-KEM encapsulation randomness");
  uint8_t h[32];
  sha3_256_into(public_key, h);
  return mlkem_encaps(public_key, h, m);
}

KemEncapsulation ml_kem768_encapsulate(ByteView public_key) {
  Secret<32> m;
  random_bytes(m.b);
  return ml_kem768_encapsulate_with(public_key, m.b);
}

std::optional<SecretBytes> ml_kem768_decapsulate(ByteView secret_key, ByteView ciphertext) {
  if (secret_key.size() != kMlKem768SecretKeySize || ciphertext.size() != kMlKem768CiphertextSize) {
    return std::nullopt;
  }
  const auto parts = split_secret(mlkem, secret_key);
  uint8_t h_check[32];
  // The stored H(ek) is recomputed from the embedded ek. A secret key whose hash does not match
  // returns nothing.
  sha3_256_into(ByteView(parts.ek, mlkem.ek_bytes()), h_check);
  if (!equal_ct(ByteView(h_check, 32), ByteView(parts.h, 32))) return std::nullopt;

  Secret<32> m;
  kem::pke_decrypt(mlkem, parts.dk_pke, ciphertext.data(), m.data());
  Secret<64> kr;
  g_hash(m.b, ByteView(parts.h, 32), kr.data());
  // The rejection key SHAKE256(z || c) is computed on every call, and the mask below decides
  // whether it is used.
  const SecretBytes rejected = shake256_32(ByteView(parts.z, 32), ciphertext);
  SecretBytes check(mlkem.ct_bytes());  // derived from the decrypted message
  kem::pke_encrypt(mlkem, parts.ek, m.data(), kr.data() + 32, check.data());
  const uint8_t same = equal_mask(check.view(), ciphertext);
  SecretBytes out(32);
  select(out.data(), kr.data(), rejected.data(), 32, same);
  return out;
}

// Splits a public key into a header, holding rho in its first 32 bytes and H(ek) in the next 32,
// and the 1152-byte encoded vector.
MlKem768SplitKey ml_kem768_split_public_key(ByteView public_key) {
  if (public_key.size() != kMlKem768PublicKeySize)
    detail::bad_argument("ML-KEM-768 public key must be 1184 bytes");
  MlKem768SplitKey out{Bytes(kMlKem768HeaderSize),
                       Bytes(public_key.begin(), public_key.begin() + 1152)};
  std::copy(public_key.begin() + 1152, public_key.end(), out.header.begin());
  sha3_256_into(public_key, out.header.data() + 32);
  return out;
}

// Reverses the split. It returns nothing unless the vector is reduced and its hash matches the
// header.
std::optional<Bytes> ml_kem768_join_public_key(ByteView header, ByteView key_vector) {
  if (!vector_matches_header(header, key_vector)) return std::nullopt;
  Bytes ek(key_vector.begin(), key_vector.end());
  ek.insert(ek.end(), header.begin(), header.begin() + 32);
  return ek;
}

// First half of a two-part encapsulation. It needs only the header, so ciphertext part 1 and the
// shared secret exist before the key vector arrives. The returned state carries m and the header
// on to encapsulate2.
std::optional<MlKem768Encapsulation1> ml_kem768_encapsulate1_with(ByteView header, ByteView m) {
  if (header.size() != kMlKem768HeaderSize) return std::nullopt;
  check_seed(m, 32, "ML-KEM encapsulation randomness");
  Secret<64> kr;
  g_hash(m, header.subspan(32, 32), kr.data());
  MlKem768Encapsulation1 out{Bytes(kMlKem768Ciphertext1Size), SecretBytes(ByteView(kr.data(), 32)),
                             SecretBytes(kMlKem768EncapsulationStateSize)};
  // pke_encrypt_u reads only rho, which sits at the start of the header.
  kem::pke_encrypt_u(mlkem, header.data(), kr.data() + 32, out.ciphertext1.data());
  // state = m (32 bytes) || header, which encapsulate2 splits back apart.
  std::copy(m.begin(), m.end(), out.state.data());
  std::copy(header.begin(), header.end(), out.state.data() + 32);
  return out;
}

std::optional<MlKem768Encapsulation1> ml_kem768_encapsulate1(ByteView header) {
  Secret<32> m;
  random_bytes(m.b);
  return ml_kem768_encapsulate1_with(header, m.b);
}

// Second half: rebuilds kr from the same m and H(ek), so r matches the first half. After checking
// the vector against the header, it produces ciphertext part 2 from the key vector.
std::optional<Bytes> ml_kem768_encapsulate2(ByteView state, ByteView key_vector) {
  if (state.size() != kMlKem768EncapsulationStateSize) return std::nullopt;
  const ByteView m = state.first(32), header = state.subspan(32);
  if (!vector_matches_header(header, key_vector)) return std::nullopt;
  Secret<64> kr;
  g_hash(m, header.subspan(32, 32), kr.data());
  Bytes ct2(kMlKem768Ciphertext2Size);
  kem::pke_encrypt_v(mlkem, key_vector.data(), m.data(), kr.data() + 32, ct2.data());
  return ct2;
}

}  // namespace tl::crypto
