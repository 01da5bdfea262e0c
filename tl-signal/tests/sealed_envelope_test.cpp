// Sealed sender version 1: sealing, opening, the content's wire form, and every refusal.
#include <gtest/gtest.h>

#include <string>

#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace tl::signal {
namespace {

using crypto::Bytes;
using crypto::ByteView;

constexpr uint64_t kExpires = 1765900000000;

// Splits a fresh key pair into an IdentityKeyPair, moving the private key in.
IdentityKeyPair identity() {
  KeyPair pair = KeyPair::generate();
  return IdentityKeyPair(pair.public_key, std::move(pair.private_key));
}

// Each call makes a new root and server key, so certificates from separate calls share no trust
// root; only the identity key and the device vary.
SenderCertificate certificate_for(const PublicKey& key, uint32_t device = 2) {
  const KeyPair root = KeyPair::generate();
  const KeyPair server = KeyPair::generate();
  const ServerCertificate signer = ServerCertificate::issue(9, server.public_key, root.private_key);
  return SenderCertificate::issue({.sender_uuid = "a1b2c3d4-0000-4000-8000-000000000001",
                                   .sender_e164 = std::nullopt,
                                   .sender_device = device,
                                   .identity_key = key,
                                   .expires = kExpires},
                                  signer, server.private_key);
}

// Returns the SignalError message, or "(ok)" when f returns normally; exceptions of any other type
// propagate out to the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SignalError& e) {
    return e.what();
  }
  return "(ok)";
}

void varint(Bytes& out, size_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Writes a raw one-byte tag, a varint length and the value; a tag such as 0x12 stands for field 2,
// length-delimited.
void field(Bytes& out, uint8_t tag, ByteView value) {
  out.push_back(tag);
  varint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// cert has to stay declared after alice, because it is built from alice's public key during member
// initialization.
struct Pair {
  IdentityKeyPair alice = identity();  // sender
  IdentityKeyPair bob = identity();    // recipient
  SenderCertificate cert = certificate_for(alice.public_key());
};

TEST(SealedSender, OpensWhatWasSealedWithEveryField) {
  Pair p;
  const Bytes inner = {0x44, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bytes group = {7, 7, 7};
  const UnidentifiedSenderMessageContent content(SealedContentType::pre_key, p.cert, inner,
                                                 ContentHint::resendable, group);
  // Sealed to Bob's public key using Alice's identity.
  const Bytes envelope = sealed_sender_encrypt(content, p.bob.public_key(), p.alice);
  ASSERT_EQ(envelope.at(0), kSealedSenderV1);

  const auto opened = sealed_sender_decrypt_to_usmc(envelope, p.bob);
  EXPECT_EQ(opened.type(), SealedContentType::pre_key);
  EXPECT_EQ(opened.contents(), inner);
  EXPECT_EQ(opened.content_hint(), ContentHint::resendable);
  EXPECT_EQ(opened.group_id(), group);
  EXPECT_EQ(opened.sender().serialized(), p.cert.serialized());
  EXPECT_EQ(opened.sender().identity_key(), p.alice.public_key());
  // Serializing the opened content again gives the same bytes as the original content.
  EXPECT_EQ(opened.serialize(), content.serialize());

  // A fresh ephemeral key each time.
  EXPECT_NE(sealed_sender_encrypt(content, p.bob.public_key(), p.alice), envelope);
}

TEST(SealedSender, EnvelopeLayoutHasTheSizesOfTheFormat) {
  Pair p;
  // Has no hint and no group, so the content size depends only on the certificate and the 50
  // bytes.
  const UnidentifiedSenderMessageContent content(SealedContentType::whisper, p.cert, Bytes(50, 1));
  const Bytes usmc = content.serialize();
  const Bytes envelope = sealed_sender_encrypt(content, p.bob.public_key(), p.alice);
  // 0x11, then field 1 (33-byte ephemeral key), field 2 (33 + 10), field 3 (content + 10).
  size_t at = 1;
  // Checks the tag at at, reads a varint length, skips over the value and returns the length,
  // leaving at on the next field.
  auto take = [&](uint8_t tag) {
    EXPECT_EQ(envelope.at(at), tag);
    ++at;
    size_t len = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = envelope.at(at++);
      len |= static_cast<size_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    at += len;
    return len;
  };
  EXPECT_EQ(take(0x0a), kPublicKeySize);
  EXPECT_EQ(take(0x12), kPublicKeySize + kSealedTagSize);
  // Field 3 holds the serialized content plus a tag, so the envelope grows one for one with the
  // content.
  EXPECT_EQ(take(0x1a), usmc.size() + kSealedTagSize);
  // No bytes may follow field 3.
  EXPECT_EQ(at, envelope.size());
}

TEST(SealedSender, ContentWireFormTable) {
  Pair p;
  const Bytes inner = {1, 2, 3};
  struct Case {
    SealedContentType type;
    uint8_t wire_type;
    ContentHint hint;
    std::optional<Bytes> group;
  };
  // Wire numbers are written out literally, so any change to the type mapping shows here;
  // sender_key is 7 and plaintext is 8.
  const Case cases[] = {
      {SealedContentType::pre_key, 1, ContentHint::none, std::nullopt},
      {SealedContentType::whisper, 2, ContentHint::none, std::nullopt},
      {SealedContentType::sender_key, 7, ContentHint::resendable, Bytes{9, 9}},
      {SealedContentType::plaintext, 8, ContentHint::implicit, std::nullopt},
      // An empty group id is the same as none.
      {SealedContentType::whisper, 2, ContentHint::none, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(type_name(c.type)));
    const UnidentifiedSenderMessageContent content(c.type, p.cert, inner, c.hint, c.group);
    // Expected bytes: the type as a field 1 varint, the certificate in field 2, the contents in
    // field 3, the hint in field 4 only when it is not none, and the group in field 5 only when it
    // is non-empty.
    Bytes expected = {0x08, c.wire_type};
    field(expected, 0x12, p.cert.serialized());
    field(expected, 0x1a, inner);
    if (c.hint != ContentHint::none) {
      expected.push_back(0x20);
      expected.push_back(static_cast<uint8_t>(c.hint));
    }
    if (c.group && !c.group->empty()) field(expected, 0x2a, *c.group);
    EXPECT_EQ(content.serialize(), expected);

    const auto back = UnidentifiedSenderMessageContent::deserialize(expected);
    EXPECT_EQ(back.type(), c.type);
    EXPECT_EQ(back.content_hint(), c.hint);
    // An empty group id reads back as absent.
    EXPECT_EQ(back.group_id().has_value(), c.group && !c.group->empty());
    EXPECT_EQ(back.contents(), inner);
  }
}

// type_name returns these exact strings, which the table test also uses as trace labels.
TEST(SealedSender, TypeNames) {
  EXPECT_EQ(type_name(SealedContentType::whisper), "Whisper");
  EXPECT_EQ(type_name(SealedContentType::pre_key), "PreKey");
  EXPECT_EQ(type_name(SealedContentType::sender_key), "SenderKey");
  EXPECT_EQ(type_name(SealedContentType::plaintext), "Plaintext");
}

TEST(SealedSender, MalformedContentIsRefused) {
  Pair p;
  Bytes no_type;
  field(no_type, 0x12, p.cert.serialized());
  field(no_type, 0x1a, Bytes{1});
  // Has a type and a certificate but no contents field.
  Bytes no_content = {0x08, 0x02};
  field(no_content, 0x12, p.cert.serialized());
  Bytes reserved_type = {0x08, 0x04};
  field(reserved_type, 0x12, p.cert.serialized());
  field(reserved_type, 0x1a, Bytes{1});
  // The certificate field holds three bytes that cannot parse, so the error comes from the
  // certificate, not the content.
  Bytes bad_cert = {0x08, 0x02};
  field(bad_cert, 0x12, Bytes{1, 2, 3});
  field(bad_cert, 0x1a, Bytes{1});
  // The last case declares a 5-byte field 1 with only one byte present, so protobuf decoding fails
  // before any field checks run.
  const std::pair<const char*, Bytes> cases[] = {
      {"invalid sealed sender content: missing fields", no_type},
      {"invalid sealed sender content: missing fields", no_content},
      // A type the format reserves reads as no type at all.
      {"invalid sealed sender content: missing fields", reserved_type},
      {"invalid sender certificate", bad_cert},
      {"invalid sealed sender content: failed to decode protobuf", Bytes{0x0a, 0x05, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { UnidentifiedSenderMessageContent::deserialize(c.second); }), c.first);
  }
}

TEST(SealedSender, VersionNibbleTable) {
  Pair p;
  const UnidentifiedSenderMessageContent content(SealedContentType::whisper, p.cert, Bytes{1});
  const Bytes sealed = sealed_sender_encrypt(content, p.bob.public_key(), p.alice);
  // The high nibble of byte 0 is the version, and the low nibble is ignored on input: 0x01, 0x10
  // and 0x1F open just like 0x11. High nibble 2 has its own message, and higher nibbles are
  // reported by number, so 0xF1 gives 15.
  const std::pair<uint8_t, const char*> cases[] = {
      {0x11, "(ok)"},
      {0x01, "(ok)"},
      {0x10, "(ok)"},
      {0x1F, "(ok)"},
      {0x22, "sealed sender version 2 is not supported"},
      {0x23, "sealed sender version 2 is not supported"},
      {0x31, "unknown sealed sender version 3"},
      {0xF1, "unknown sealed sender version 15"},
  };
  for (const auto& [version, want] : cases) {
    Bytes envelope = sealed;
    // Only the first byte changes; the rest stays a valid version 1 body.
    envelope[0] = version;
    EXPECT_EQ(error_of([&] { sealed_sender_decrypt_to_usmc(envelope, p.bob); }), want)
        << int(version);
  }
}

TEST(SealedSender, RefusalTable) {
  Pair p;
  const UnidentifiedSenderMessageContent content(SealedContentType::whisper, p.cert, Bytes{1, 2});
  const Bytes good = sealed_sender_encrypt(content, p.bob.public_key(), p.alice);
  // Sealed by someone who is not the certificate's holder.
  const IdentityKeyPair mallory = identity();
  // Mallory seals with her own identity but with Alice's certificate, so the MACs pass and only
  // the key comparison fails.
  const Bytes impostor = sealed_sender_encrypt(content, p.bob.public_key(), mallory);

  Bytes last_byte = good;
  // Flipping the last byte alters field 3, so the MAC over the message fails.
  last_byte.back() ^= 1;
  // {0x11, 0x0a, 0x40} gives field 1 a claimed length of 64 with no bytes present.
  const std::pair<const char*, Bytes> cases[] = {
      {"invalid sealed sender message: empty", Bytes{}},
      {"invalid sealed sender message: missing fields", Bytes{0x11}},
      {"invalid sealed sender message: failed to decode protobuf", Bytes{0x11, 0x0a, 0x40}},
      {"invalid sealed sender message: bad MAC of the message", last_byte},
      {"invalid sealed sender message: sender certificate key does not match the message key",
       impostor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { sealed_sender_decrypt_to_usmc(c.second, p.bob); }), c.first);
  }
  // Sealed to Bob, opened by Alice.
  EXPECT_EQ(error_of([&] { sealed_sender_decrypt_to_usmc(good, p.alice); }),
            "invalid sealed sender message: bad MAC of the sender key");
}

TEST(SealedSender, EveryChangedOrMissingByteIsRefused) {
  Pair p;
  const UnidentifiedSenderMessageContent content(SealedContentType::whisper, p.cert, Bytes{5});
  const Bytes good = sealed_sender_encrypt(content, p.bob.public_key(), p.alice);
  ASSERT_EQ(error_of([&] { sealed_sender_decrypt_to_usmc(good, p.bob); }), "(ok)");
  // Starts at 1 because the version byte has its own table. Bit 5 of every later byte is flipped,
  // and every non-empty prefix is tried, and each of these inputs must be refused.
  for (size_t i = 1; i < good.size(); ++i) {
    Bytes changed = good;
    changed[i] ^= 0x20;
    EXPECT_NE(error_of([&] { sealed_sender_decrypt_to_usmc(changed, p.bob); }), "(ok)") << i;
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_NE(error_of([&] { sealed_sender_decrypt_to_usmc(cut, p.bob); }), "(ok)") << i;
  }
}

}  // namespace
}  // namespace tl::signal
