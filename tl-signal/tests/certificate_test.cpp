/*
 * Tests sender and server certificates: parsing issued ones back, validating them against a trust
 * root and a time, flipping bits, hand-built protobuf forms, and inputs that lack required parts.
 * Chain makes three fresh key pairs, with the root signing the server certificate and the server
 * signing the sender certificate, so each test has its own independent chain. Every validation
 * result is also checked on a copy that has been serialized and parsed back.
 */
#include "tl/signal/certificate.hpp"

#include <gtest/gtest.h>

#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

using crypto::Bytes;

constexpr uint64_t kExpires = 1765900000000;

struct Chain {
  KeyPair root = KeyPair::generate();
  KeyPair server = KeyPair::generate();
  KeyPair sender = KeyPair::generate();

  // The default id 7 is the value the round-trip test expects back from signer().key_id().
  ServerCertificate server_cert(uint32_t id = 7) const {
    return ServerCertificate::issue(id, server.public_key, root.private_key);
  }
  // signer is embedded in the sender certificate, while signing is the key that actually signs it,
  // so a test can pass a mismatched pair.
  SenderCertificate sender_cert(const ServerCertificate& signer, const PrivateKey& signing) const {
    return SenderCertificate::issue({.sender_uuid = "9d0652a3-dcc3-4d11-975f-74d61598733f",
                                     .sender_e164 = std::nullopt,
                                     .sender_device = 3,
                                     .identity_key = sender.public_key,
                                     .expires = kExpires},
                                    signer, signing);
  }
};

TEST(Certificates, IssuedCertificatesParseBackWithTheirFields) {
  const Chain c;
  const SenderCertificate cert = c.sender_cert(c.server_cert(), c.server.private_key);
  const SenderCertificate back = SenderCertificate::deserialize(cert.serialized());
  EXPECT_EQ(back.sender_uuid(), "9d0652a3-dcc3-4d11-975f-74d61598733f");
  EXPECT_FALSE(back.sender_e164().has_value());
  EXPECT_EQ(back.sender_device(), 3u);
  EXPECT_EQ(back.identity_key(), c.sender.public_key);
  EXPECT_EQ(back.expires(), kExpires);
  EXPECT_EQ(back.signer().key_id(), 7u);
  EXPECT_EQ(back.signer().key(), c.server.public_key);
  EXPECT_EQ(back.serialized(), cert.serialized());
}

TEST(Certificates, ValidationTable) {
  const Chain c;
  const KeyPair stranger = KeyPair::generate();
  const ServerCertificate good_server = c.server_cert();
  const SenderCertificate good = c.sender_cert(good_server, c.server.private_key);
  // The chain is the same as good's; only the server certificate id differs, set to
  // kRevokedServerCertificateId.
  const SenderCertificate revoked =
      c.sender_cert(c.server_cert(kRevokedServerCertificateId), c.server.private_key);
  // Signed by a key other than the one that good_server certifies.
  const SenderCertificate wrong_signer = c.sender_cert(good_server, stranger.private_key);
  // Carries the real server key but is signed by a stranger instead of the root.
  const ServerCertificate foreign_server =
      ServerCertificate::issue(7, c.server.public_key, stranger.private_key);
  const SenderCertificate foreign = c.sender_cert(foreign_server, c.server.private_key);

  struct Case {
    const char* what;
    const SenderCertificate* cert;
    const PublicKey* root;
    uint64_t at;
    bool valid;
  };
  // The certificate is still valid at the expiry instant itself; each failing case other than
  // expiry uses kExpires - 1, so only its named defect differs.
  const Case cases[] = {
      {"valid before expiry", &good, &c.root.public_key, kExpires - 86400000, true},
      {"valid at the expiry instant", &good, &c.root.public_key, kExpires, true},
      {"expired one millisecond later", &good, &c.root.public_key, kExpires + 1, false},
      {"another trust root", &good, &stranger.public_key, kExpires - 1, false},
      {"revoked server key id", &revoked, &c.root.public_key, kExpires - 1, false},
      {"not signed by the server key", &wrong_signer, &c.root.public_key, kExpires - 1, false},
      {"server certificate of another root", &foreign, &c.root.public_key, kExpires - 1, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.cert->validate(*k.root, k.at), k.valid) << k.what;
    // The same after a trip through the wire form.
    EXPECT_EQ(SenderCertificate::deserialize(k.cert->serialized()).validate(*k.root, k.at), k.valid)
        << k.what;
  }
}

TEST(Certificates, TamperedBytesNeverValidate) {
  const Chain c;
  const SenderCertificate cert = c.sender_cert(c.server_cert(), c.server.private_key);
  const Bytes wire = cert.serialized();
  int parsed = 0;
  // Flips bit 0 of each byte in turn. Inputs that do not parse throw SignalError and are skipped,
  // and parsed counts the rest.
  for (size_t i = 0; i < wire.size(); ++i) {
    Bytes changed = wire;
    changed[i] ^= 0x01;
    try {
      const SenderCertificate other = SenderCertificate::deserialize(changed);
      ++parsed;
      // A flip inside an unsigned length or tag may still parse to the same content.
      if (other.certificate() == cert.certificate() && other.signature() == cert.signature()) {
        continue;
      }
      EXPECT_FALSE(other.validate(c.root.public_key, kExpires - 1)) << "byte " << i;
    } catch (const SignalError&) {
    }
  }
  // At least one flip has to parse; otherwise the loop could pass without ever calling validate.
  EXPECT_GT(parsed, 0);
}

// Protobuf helpers to build certificates in forms our issuer never writes.
void varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
void bytes_field(Bytes& out, int number, const Bytes& value) {
  // The key is the field number shifted left by 3 with wire type 2 (length-delimited); field 7
  // gives 0x3A.
  varint(out, static_cast<uint64_t>(number) << 3 | 2);
  varint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

TEST(Certificates, ReadsUuidBytesAndRefusesBuiltInSignerIds) {
  const Chain c;
  const ServerCertificate server = c.server_cert();
  const Bytes uuid = {0x9d, 0x06, 0x52, 0xa3, 0xdc, 0xc3, 0x4d, 0x11,
                      0x97, 0x5f, 0x74, 0xd6, 0x15, 0x98, 0x73, 0x3f};
  // Builds a sender certificate by hand: device 2, expires as a little-endian fixed64, the
  // identity key, then either an embedded server certificate (field 5) or a bare signer id (field
  // 8), and the uuid as raw bytes in field 7. The inner message is signed with the server key.
  auto build = [&](bool embedded, const Bytes& uuid_bytes) {
    Bytes inner;
    inner.push_back(0x10);  // senderDevice
    varint(inner, 2);
    inner.push_back(0x19);  // expires, fixed64
    for (int i = 0; i < 8; ++i) inner.push_back(static_cast<uint8_t>(kExpires >> (8 * i)));
    bytes_field(inner, 4, c.sender.public_key.serialize());
    if (embedded) {
      bytes_field(inner, 5, server.serialized());
    } else {
      inner.push_back(0x40);  // signer id
      varint(inner, 2);
    }
    bytes_field(inner, 7, uuid_bytes);
    Bytes outer;
    bytes_field(outer, 1, inner);
    bytes_field(outer, 2, c.server.private_key.sign(inner));
    return outer;
  };
  // The 16 uuid bytes read back as the same hyphenated string that Chain issues, and the
  // certificate validates at its expiry instant.
  const SenderCertificate cert = SenderCertificate::deserialize(build(true, uuid));
  EXPECT_EQ(cert.sender_uuid(), "9d0652a3-dcc3-4d11-975f-74d61598733f");
  EXPECT_TRUE(cert.validate(c.root.public_key, kExpires));
  // A 15-byte uuid is refused at parse time.
  EXPECT_THROW(SenderCertificate::deserialize(build(true, Bytes(15, 1))), SignalError);
  try {
    SenderCertificate::deserialize(build(false, uuid));
    ADD_FAILURE() << "accepted a built-in signer id";
  } catch (const SignalError& e) {
    EXPECT_STREQ(e.what(), "unknown server certificate id 2");
  }
}

TEST(Certificates, RefuseMissingParts) {
  // The inputs are: empty, an empty field 1, an empty field 2, and a field 1 holding only a varint
  // followed by an empty field 2.
  const Bytes cases[] = {{}, {0x0A, 0x00}, {0x12, 0x00}, {0x0A, 0x02, 0x10, 0x01, 0x12, 0x00}};
  for (const auto& input : cases) {
    EXPECT_THROW(SenderCertificate::deserialize(input), SignalError);
    EXPECT_THROW(ServerCertificate::deserialize(input), SignalError);
  }
}

}  // namespace
}  // namespace tl::signal
