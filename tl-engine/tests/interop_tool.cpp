// The native side of the interop tests: writes records and certificates made by our code, and
// reads the reference library's, as JSON on standard output. Driven by interop/*.test.js.
//
//   tl-engine-interop-tool emit         records and a KeyUpload from a fresh engine
//   tl-engine-interop-tool check        reads {identity, preKey, signedPreKey, kyberPreKey}
//                                       records and their expected contents from stdin
//   tl-engine-interop-tool issue-certs  a trust root, server and sender certificates
//   tl-engine-interop-tool check-certs  reads {trustRoot, certificate, times[]} from stdin
//   tl-engine-interop-tool fingerprint  reads {version, iterations, localId, localKey, remoteId,
//                                       remoteKey, scanned?} from stdin
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/engine/calls.hpp"
#include "tl/engine/layout.hpp"
#include "tl/signal/certificate.hpp"
#include "tl/signal/fingerprint.hpp"
#include "tl/signal/records.hpp"

namespace {

using nlohmann::json;
using tl::crypto::base64_decode;
using tl::crypto::base64_encode;
using tl::crypto::Bytes;
namespace signal = tl::signal;
namespace engine = tl::engine;

// Standard Base64 is used for every byte field this tool prints, and unb64 reads the same form
// back.
std::string b64(tl::crypto::ByteView v) {
  return base64_encode(v);
}
// get<std::string> throws if the member is not a string. A decode failure becomes a runtime_error:
// inside check() it is recorded against the section being read, and anywhere else main reports it
// and exits with 1.
Bytes unb64(const json& text) {
  auto bytes = base64_decode(text.get<std::string>());
  if (!bytes) throw std::runtime_error("bad base64 in the request");
  return *bytes;
}

// Creates an identity with two pre-keys in an in-memory store, using the same call path as the
// engine. It then reads the stored records back and pairs each one with the values the KeyUpload
// advertises. The JS side can then check that the reference library parses our records to those
// values.
json emit() {
  engine::MemKv kv;
  engine::Linking linking;
  auto created =
      engine::calls::mem_engine_call(kv, linking, "createIdentity", {{"preKeyCount", 2}});
  if (!created.ok()) throw std::runtime_error(created.error);
  // The KeyUpload JSON from createIdentity; the expected public keys and signatures below are
  // taken from it rather than recomputed.
  const json& upload = *created.value;
  // Fetches a stored record by key; value() requires the key to be present, so a record missing
  // under the expected layout key ends the run through main's catch.
  auto record = [&](const std::string& key) { return b64(kv.get(key).value()); };
  // The second Kyber pre-key in the upload array. Its id is read from the upload rather than
  // assumed, whereas the ordinary pre-key below is taken as id 2 at index 1 and the signed pre-key
  // as id 1.
  const uint32_t kyber_id = upload["kyberPreKeys"][1]["id"];
  // Parsed only for its timestamp, which is reported alongside the record.
  const auto signed_record =
      signal::SignedPreKeyRecord::deserialize(kv.get(engine::layout::signed_prekey(1)).value());
  // Parsed so that the raw public and private key bytes can be reported next to the serialized
  // record.
  const auto identity = signal::IdentityKeyPair::deserialize(kv.get(engine::layout::kSelf).value());
  return {
      {"upload", upload},
      {"identity",
       {{"record", record(std::string(engine::layout::kSelf))},
        {"publicKey", b64(identity.public_key().serialize())},
        {"privateKey", b64(identity.private_key().bytes())}}},
      {"preKey",
       {{"record", record(engine::layout::prekey(2))},
        {"id", 2},
        {"publicKey", upload["preKeys"][1]["publicKey"]}}},
      {"signedPreKey",
       {{"record", record(engine::layout::signed_prekey(1))},
        {"id", 1},
        {"timestamp", signed_record.timestamp()},
        {"publicKey", upload["signedPreKey"]["publicKey"]},
        {"signature", upload["signedPreKey"]["signature"]}}},
      {"kyberPreKey",
       {{"record", record(engine::layout::kyber(kyber_id))},
        {"id", kyber_id},
        {"publicKey", upload["kyberPreKeys"][1]["publicKey"]},
        {"signature", upload["kyberPreKeys"][1]["signature"]}}},
      {"kyberLastResort",
       {{"record", record(engine::layout::kyber(engine::layout::kLastResortKyberId))},
        {"id", engine::layout::kLastResortKyberId},
        {"publicKey", upload["kyberLastResort"]["publicKey"]}}},
  };
}

// Each check appends a text to `failures` when our parser disagrees with the expectation.
json check(const json& in) {
  // An empty array in the output means every expectation held.
  json failures = json::array();
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  // Each record kind is checked in its own try block. A throw while decoding or parsing one
  // section is recorded with that section's prefix, and the remaining sections still run.
  try {
    const auto& i = in["identity"];
    const auto pair = signal::IdentityKeyPair::deserialize(unb64(i["record"]));
    expect(pair.public_key().serialize() == unb64(i["publicKey"]), "identity public key");
    const Bytes priv = unb64(i["privateKey"]);
    // bytes() is copied into Bytes so that it can be compared with the decoded expectation.
    expect(Bytes(pair.private_key().bytes().begin(), pair.private_key().bytes().end()) == priv,
           "identity private key");
  } catch (const std::exception& e) {
    failures.push_back(std::string("identity: ") + e.what());
  }
  try {
    const auto& p = in["preKey"];
    const auto rec = signal::PreKeyRecord::deserialize(unb64(p["record"]));
    expect(rec.id() == p["id"].get<uint32_t>(), "pre-key id");
    expect(rec.key_pair().public_key.serialize() == unb64(p["publicKey"]), "pre-key public key");
    // No private key is supplied for pre-keys, so the stored private key is checked by deriving
    // its public key and comparing it with the stored public key.
    expect(rec.key_pair().private_key.public_key() == rec.key_pair().public_key,
           "pre-key private key");
  } catch (const std::exception& e) {
    failures.push_back(std::string("pre-key: ") + e.what());
  }
  try {
    const auto& s = in["signedPreKey"];
    const auto rec = signal::SignedPreKeyRecord::deserialize(unb64(s["record"]));
    expect(rec.id() == s["id"].get<uint32_t>(), "signed pre-key id");
    expect(rec.timestamp() == s["timestamp"].get<uint64_t>(), "signed pre-key timestamp");
    expect(rec.key_pair().public_key.serialize() == unb64(s["publicKey"]),
           "signed pre-key public key");
    expect(rec.signature() == unb64(s["signature"]), "signed pre-key signature");
    expect(rec.key_pair().private_key.public_key() == rec.key_pair().public_key,
           "signed pre-key private key");
  } catch (const std::exception& e) {
    failures.push_back(std::string("signed pre-key: ") + e.what());
  }
  try {
    const auto& k = in["kyberPreKey"];
    const auto rec = signal::KyberPreKeyRecord::deserialize(unb64(k["record"]));
    expect(rec.id() == k["id"].get<uint32_t>(), "Kyber pre-key id");
    expect(rec.timestamp() == k["timestamp"].get<uint64_t>(), "Kyber pre-key timestamp");
    expect(rec.key_pair().public_key.serialize() == unb64(k["publicKey"]),
           "Kyber pre-key public key");
    // Unlike the other pre-keys, the Kyber secret key is compared byte for byte with an expected
    // secretKey from the input.
    const auto secret = rec.key_pair().secret_key.serialize();
    expect(Bytes(secret.view().begin(), secret.view().end()) == unb64(k["secretKey"]),
           "Kyber pre-key secret key");
    expect(rec.signature() == unb64(k["signature"]), "Kyber pre-key signature");
  } catch (const std::exception& e) {
    failures.push_back(std::string("Kyber pre-key: ") + e.what());
  }
  return {{"failures", failures}};
}

// Builds a two-level chain from three fresh key pairs: the root's private key signs the server
// certificate, and the server's private key signs the sender certificate. All three public keys
// are returned so the JS side can validate the chain against trustRoot. The input must supply
// keyId, uuid, device and expires; no phone number is set.
json issue_certs(const json& in) {
  const auto root = signal::KeyPair::generate();
  const auto server = signal::KeyPair::generate();
  const auto sender = signal::KeyPair::generate();
  const auto server_cert =
      signal::ServerCertificate::issue(in["keyId"], server.public_key, root.private_key);
  const auto cert = signal::SenderCertificate::issue({.sender_uuid = in["uuid"],
                                                      .sender_e164 = std::nullopt,
                                                      .sender_device = in["device"],
                                                      .identity_key = sender.public_key,
                                                      .expires = in["expires"]},
                                                     server_cert, server.private_key);
  return {{"trustRoot", b64(root.public_key.serialize())},
          {"serverKey", b64(server.public_key.serialize())},
          {"senderKey", b64(sender.public_key.serialize())},
          {"serverCertificate", b64(server_cert.serialized())},
          {"certificate", b64(cert.serialized())}};
}

// Parses a certificate made by the reference library and validates it against the given root once
// per entry of times. valid holds one result per time, in input order, and the decoded fields are
// returned for comparison.
json check_certs(const json& in) {
  const auto root = signal::PublicKey::deserialize(unb64(in["trustRoot"]));
  const auto cert = signal::SenderCertificate::deserialize(unb64(in["certificate"]));
  json valid = json::array();
  for (const auto& t : in["times"]) valid.push_back(cert.validate(root, t.get<uint64_t>()));
  return {{"uuid", cert.sender_uuid()},      {"device", cert.sender_device()},
          {"expires", cert.expires()},       {"senderKey", b64(cert.identity_key().serialize())},
          {"keyId", cert.signer().key_id()}, {"valid", valid}};
}

json fingerprint(const json& in) {
  const Bytes local_id = unb64(in["localId"]);
  const Bytes remote_id = unb64(in["remoteId"]);
  const auto fp =
      signal::make_fingerprint(in["version"], in["iterations"], local_id,
                               signal::PublicKey::deserialize(unb64(in["localKey"])), remote_id,
                               signal::PublicKey::deserialize(unb64(in["remoteKey"])));
  // display and scannable come straight from the fingerprint; scannable is Base64-encoded because
  // it is bytes.
  json out = {{"display", fp.display}, {"scannable", b64(fp.scannable)}};
  if (in.contains("scanned")) {
    const auto result = signal::compare_scanned(fp.scannable, unb64(in["scanned"]));
    // Any result other than match or mismatch is reported as wrong_code.
    out["compare"] = result == signal::ScanResult::match      ? "match"
                     : result == signal::ScanResult::mismatch ? "mismatch"
                                                              : "wrong_code";
  }
  return out;
}

}  // namespace

// Expects exactly one mode argument. It exits with 2 on a usage error or unknown mode, with 1 on
// any std::exception (including JSON parse errors), and with 0 after printing one line of JSON.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "interop: usage: tl-engine-interop-tool "
                 "emit|check|issue-certs|check-certs|fingerprint\n";
    return 2;
  }
  const std::string mode = argv[1];
  try {
    json out;
    if (mode == "emit") {
      out = emit();
    } else {
      // Standard input is parsed before the mode is matched. An unknown mode given unparsable
      // input therefore exits with 1 from the parse error, not with 2.
      const json in = json::parse(std::cin);
      if (mode == "check") {
        out = check(in);
      } else if (mode == "issue-certs") {
        out = issue_certs(in);
      } else if (mode == "check-certs") {
        out = check_certs(in);
      } else if (mode == "fingerprint") {
        out = fingerprint(in);
      } else {
        std::cerr << "interop: unknown mode " << mode << "\n";
        return 2;
      }
    }
    // dump() with no indent prints compact JSON, so the whole answer fits on one line.
    std::cout << out.dump() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "interop: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
