// The native side of the sealed-sender interop checks: seals and opens envelopes with our
// protocol library, reading one JSON request on standard input and writing one JSON answer.
//
//   tl-sealed-tool seal   {recipientKey, senderIdentity, certificate, type, contents,
//                          hint?, groupId?}                       -> {envelope}
//   tl-sealed-tool open   {identity, envelope}                    -> {type, contents,
//                          certificate, hint, groupId} or {error}
// Keys and records are standard Base64; `senderIdentity` and `identity` are identity key pair
// records.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace {

using nlohmann::json;
using tl::crypto::Bytes;
namespace signal = tl::signal;

Bytes unb64(const json& text) {
  auto bytes = tl::crypto::base64_decode(text.get<std::string>());
  if (!bytes) throw std::runtime_error("bad base64 in the request");
  return *bytes;
}

std::string b64(tl::crypto::ByteView v) {
  return tl::crypto::base64_encode(v);
}

json seal(const json& in) {
  const auto recipient = signal::PublicKey::deserialize(unb64(in.at("recipientKey")));
  const auto sender = signal::IdentityKeyPair::deserialize(unb64(in.at("senderIdentity")));
  auto certificate = signal::SenderCertificate::deserialize(unb64(in.at("certificate")));
  std::optional<Bytes> group;
  if (in.contains("groupId")) group = unb64(in.at("groupId"));
  const signal::UnidentifiedSenderMessageContent content(
      static_cast<signal::SealedContentType>(in.at("type").get<int>()), std::move(certificate),
      unb64(in.at("contents")), static_cast<signal::ContentHint>(in.value("hint", 0)),
      std::move(group));
  return {{"envelope", b64(signal::sealed_sender_encrypt(content, recipient, sender))}};
}

json open(const json& in) {
  const auto identity = signal::IdentityKeyPair::deserialize(unb64(in.at("identity")));
  try {
    const auto content = signal::sealed_sender_decrypt_to_usmc(unb64(in.at("envelope")), identity);
    return {{"type", static_cast<int>(content.type())},
            {"contents", b64(content.contents())},
            {"certificate", b64(content.sender().serialized())},
            {"hint", static_cast<int>(content.content_hint())},
            {"groupId", content.group_id() ? json(b64(*content.group_id())) : json(nullptr)}};
  } catch (const signal::SignalError& e) {
    return {{"error", e.what()}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "sealed-tool: usage: tl-sealed-tool seal|open < request.json\n";
    return 2;
  }
  const std::string mode = argv[1];
  try {
    const std::string request{std::istreambuf_iterator<char>(std::cin), {}};
    const json in = json::parse(request);
    json out;
    if (mode == "seal") {
      out = seal(in);
    } else if (mode == "open") {
      out = open(in);
    } else {
      std::cerr << "sealed-tool: unknown mode " << mode << "\n";
      return 2;
    }
    std::cout << out.dump() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "sealed-tool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
