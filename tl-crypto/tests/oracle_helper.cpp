// Line-oriented driver the interop scripts in tests/oracle/ talk to. Each input line is an
// operation name followed by hexadecimal arguments ("." stands for an empty value); each
// output line holds the results in the same form ("none" for an absent result), or
// "error <text>". Randomness an operation would draw is passed in as an argument, so both
// sides can be fed the same values.
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/hpke.hpp"
#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/ml_kem768.hpp"
#include "tl/crypto/random.hpp"
#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"
#include "xeddsa_internal.hpp"

namespace {

namespace tc = tl::crypto;
using tc::Bytes;
using tc::ByteView;
using Args = std::vector<Bytes>;
using Results = std::vector<std::string>;

std::string encode(ByteView b) {
  return b.empty() ? "." : tc::hex_encode(b);
}
std::string encode(const Bytes& b) {
  return encode(ByteView(b));
}
std::string encode(const tc::SecretBytes& s) {
  return encode(s.view());
}
std::string encode_optional(const std::optional<Bytes>& b) {
  return b ? encode(*b) : "none";
}
std::string encode_optional(const std::optional<tc::SecretBytes>& s) {
  return s ? encode(*s) : "none";
}
std::string flag(bool b) {
  return b ? "01" : "00";
}

Bytes decode(const std::string& token) {
  if (token == ".") return {};
  auto b = tc::hex_decode(token);
  if (!b) throw std::invalid_argument("bad hex argument");
  return *b;
}

void need(const Args& a, size_t n) {
  if (a.size() != n) throw std::invalid_argument("expected " + std::to_string(n) + " arguments");
}

// Runs `fn` with this thread's random source replaced by `draws`, consumed in order; all of
// them must be used.
template <typename Fn>
auto with_draws(const Bytes& draws, Fn fn) {
  size_t used = 0;
  tc::ScopedRandomSource source([&](std::span<uint8_t> out) {
    if (used + out.size() > draws.size())
      throw std::invalid_argument("not enough random bytes given");
    std::copy_n(draws.begin() + static_cast<long>(used), out.size(), out.begin());
    used += out.size();
  });
  auto result = fn();
  if (used != draws.size()) throw std::invalid_argument("random bytes left over");
  return result;
}

using Op = std::function<Results(const Args&)>;

const std::map<std::string, Op>& operations() {
  static const std::map<std::string, Op> ops = {
      {"x25519-public",
       [](const Args& a) {
         need(a, 1);
         return Results{encode(tc::x25519_public_from_private(a[0]))};
       }},
      {"xeddsa-sign",  // private, message, Z(64)
       [](const Args& a) {
         need(a, 3);
         return Results{encode(with_draws(a[2], [&] { return tc::xeddsa_sign(a[0], a[1]); }))};
       }},
      {"xeddsa-sign-plain",
       [](const Args& a) {
         need(a, 3);
         return Results{encode(
             tc::detail::xeddsa_sign_with(a[0], a[1], a[2], tc::detail::XeddsaRule::kPlain))};
       }},
      {"xeddsa-verify",  // public, message, signature
       [](const Args& a) {
         need(a, 3);
         return Results{flag(tc::xeddsa_verify(a[0], a[1], a[2]))};
       }},
      {"kyber1024-keygen",  // d || z
       [](const Args& a) {
         need(a, 1);
         const auto k = with_draws(a[0], [] { return tc::kyber1024_generate(); });
         return Results{encode(k.public_key), encode(k.secret_key)};
       }},
      {"kyber1024-encaps",  // public, m
       [](const Args& a) {
         need(a, 2);
         const auto e = with_draws(a[1], [&] { return tc::kyber1024_encapsulate(a[0]); });
         return Results{encode(e.ciphertext), encode(e.shared_secret)};
       }},
      {"kyber1024-decaps",  // secret, ciphertext
       [](const Args& a) {
         need(a, 2);
         return Results{encode_optional(tc::kyber1024_decapsulate(a[0], a[1]))};
       }},
      {"mlkem768-keygen",  // d || z
       [](const Args& a) {
         need(a, 1);
         const auto k = with_draws(a[0], [] { return tc::ml_kem768_generate(); });
         return Results{encode(k.public_key), encode(k.secret_key)};
       }},
      {"mlkem768-encaps",
       [](const Args& a) {
         need(a, 2);
         const auto e = with_draws(a[1], [&] { return tc::ml_kem768_encapsulate(a[0]); });
         return Results{encode(e.ciphertext), encode(e.shared_secret)};
       }},
      {"mlkem768-decaps",
       [](const Args& a) {
         need(a, 2);
         return Results{encode_optional(tc::ml_kem768_decapsulate(a[0], a[1]))};
       }},
      {"mlkem768-split-encaps",  // public, m: the split path, header -> ct1, then vector -> ct2
       [](const Args& a) {
         need(a, 2);
         const auto split = tc::ml_kem768_split_public_key(a[0]);
         const auto part1 =
             with_draws(a[1], [&] { return tc::ml_kem768_encapsulate1(split.header); });
         if (!part1) throw std::invalid_argument("encapsulate1 refused the header");
         const auto ct2 = tc::ml_kem768_encapsulate2(part1->state.view(), split.key_vector);
         return Results{encode(split.header), encode(part1->ciphertext1), encode_optional(ct2),
                        encode(part1->shared_secret)};
       }},
      {"hpke-seal",  // recipient public, info, aad, plaintext, ephemeral private (32)
       [](const Args& a) {
         need(a, 5);
         const auto s = with_draws(a[4], [&] { return tc::hpke_seal(a[0], a[1], a[2], a[3]); });
         return Results{encode(s.encapsulated_key), encode(s.ciphertext)};
       }},
      {"hpke-open",  // recipient private, enc, info, aad, ciphertext
       [](const Args& a) {
         need(a, 5);
         return Results{encode_optional(tc::hpke_open(a[0], a[1], a[2], a[3], a[4]))};
       }},
  };
  return ops;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, token;
    in >> op;
    std::string answer;
    try {
      Args args;
      while (in >> token) args.push_back(decode(token));
      const auto it = operations().find(op);
      if (it == operations().end()) throw std::invalid_argument("unknown operation " + op);
      for (const auto& r : it->second(args)) answer += (answer.empty() ? "" : " ") + r;
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    std::cout << answer << '\n';
  }
  return 0;
}
