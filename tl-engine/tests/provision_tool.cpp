// Test tool: the primary device's side of linking a new device, which this program otherwise
// never plays. It seals a link message to the one-time key the new device shows.
//
//   tl-provision-tool seal KEY      reads the message's JSON (accountId, identity, linkCode,
//                                   extra) on standard input and prints the body to give to
//                                   provisionOpen; KEY is the shown key (Base64url, 33 bytes)
//   tl-provision-tool identity      prints {"identity", "publicKey"}: a fresh identity key pair
//                                   record and its public key, standard Base64
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/hpke.hpp"
#include "tl/engine/linking.hpp"
#include "tl/signal/keys.hpp"

namespace {

using tl::crypto::Bytes;

int usage() {
  std::cerr << "provision-tool: usage: tl-provision-tool seal KEY < message.json | identity\n";
  return 2;
}

// Base64url without padding, as the new device shows its key.
std::optional<Bytes> from_base64url(std::string text) {
  if (text.find_first_of("+/=") != std::string::npos) return std::nullopt;
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return tl::crypto::base64_decode(text);
}

int seal(const std::string& shown) {
  const auto key = from_base64url(shown);
  if (!key || key->size() != tl::signal::kPublicKeySize || (*key)[0] != tl::signal::kDjbKeyType) {
    std::cerr << "provision-tool: the key is not a Base64url public key of 33 bytes\n";
    return 1;
  }
  const std::string message{std::istreambuf_iterator<char>(std::cin), {}};
  const auto sealed = tl::crypto::hpke_seal(tl::crypto::ByteView(*key).subspan(1),
                                            tl::crypto::as_bytes(tl::engine::kProvisioningInfo), {},
                                            tl::crypto::as_bytes(message));
  Bytes body{tl::engine::kProvisioningVersion};
  body.insert(body.end(), sealed.encapsulated_key.begin(), sealed.encapsulated_key.end());
  body.insert(body.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  std::cout << tl::crypto::base64_encode(body) << "\n";
  return 0;
}

int identity() {
  const auto pair = tl::signal::IdentityKeyPair::generate();
  const nlohmann::json out = {
      {"identity", tl::crypto::base64_encode(pair.serialize().view())},
      {"publicKey", tl::crypto::base64_encode(pair.public_key().serialize())}};
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "seal") return seal(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "identity") return identity();
  } catch (const std::exception& e) {
    std::cerr << "provision-tool: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
