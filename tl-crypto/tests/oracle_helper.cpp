// Line-oriented driver the interop scripts in tests/oracle/ talk to. Each input line is an
// operation name followed by hexadecimal arguments ("." stands for an empty value); each
// output line holds the results in the same form, or "error <text>". Randomness the operation
// would draw is given as arguments, so both sides can be fed the same values.
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"
#include "xeddsa_internal.hpp"

namespace {

using tl::crypto::Bytes;
using tl::crypto::ByteView;
using Args = std::vector<Bytes>;
using Results = std::vector<Bytes>;

std::string encode(ByteView b) {
  return b.empty() ? "." : tl::crypto::hex_encode(b);
}

Bytes decode(const std::string& token) {
  if (token == ".") return {};
  auto b = tl::crypto::hex_decode(token);
  if (!b) throw std::invalid_argument("bad hex argument");
  return *b;
}

void need(const Args& a, size_t n) {
  if (a.size() != n) throw std::invalid_argument("expected " + std::to_string(n) + " arguments");
}

// Runs `fn` with the thread's random source replaced by `draws`, consumed in order.
template <typename Fn>
auto with_draws(const Bytes& draws, Fn fn) {
  size_t used = 0;
  tl::crypto::ScopedRandomSource source([&](std::span<uint8_t> out) {
    if (used + out.size() > draws.size())
      throw std::invalid_argument("not enough random bytes given");
    std::copy(draws.begin() + static_cast<long>(used),
              draws.begin() + static_cast<long>(used + out.size()), out.begin());
    used += out.size();
  });
  return fn();
}

Bytes flag(bool b) {
  return Bytes{static_cast<uint8_t>(b ? 1 : 0)};
}

const std::map<std::string, std::function<Results(const Args&)>>& operations() {
  namespace tc = tl::crypto;
  static const std::map<std::string, std::function<Results(const Args&)>> ops = {
      {"x25519-public",
       [](const Args& a) {
         need(a, 1);
         return Results{tc::x25519_public_from_private(a[0])};
       }},
      {"xeddsa-sign",  // private, message, Z(64)
       [](const Args& a) {
         need(a, 3);
         return Results{with_draws(a[2], [&] { return tc::xeddsa_sign(a[0], a[1]); })};
       }},
      {"xeddsa-sign-plain",
       [](const Args& a) {
         need(a, 3);
         return Results{
             tc::detail::xeddsa_sign_with(a[0], a[1], a[2], tc::detail::XeddsaRule::kPlain)};
       }},
      {"xeddsa-verify",  // public, message, signature
       [](const Args& a) {
         need(a, 3);
         return Results{flag(tc::xeddsa_verify(a[0], a[1], a[2]))};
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
    Args args;
    std::ostringstream out;
    try {
      while (in >> token) args.push_back(decode(token));
      const auto it = operations().find(op);
      if (it == operations().end()) throw std::invalid_argument("unknown operation " + op);
      const Results results = it->second(args);
      for (size_t i = 0; i < results.size(); ++i) out << (i ? " " : "") << encode(results[i]);
    } catch (const std::exception& e) {
      out.str("");
      out << "error " << e.what();
    }
    std::cout << out.str() << '\n';
  }
  return 0;
}
