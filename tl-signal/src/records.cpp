// Pre-key, signed pre-key and Kyber pre-key records in their storage layouts.
#include "tl/signal/records.hpp"

#include <chrono>

#include "proto/storage.pb.h"
#include "proto_util.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

using ::signal::proto::storage::PreKeyRecordStructure;
using ::signal::proto::storage::SignedPreKeyRecordStructure;

// Wipes the private-key field of a record when it leaves scope, whatever happens.
template <class Record>
struct WipePrivate {
  Record& record;
  // The guard must be declared after the record so it is destroyed first, while the record is
  // still alive. Every function here declares it right after the record, so the private field is
  // wiped on returns and throws alike.
  ~WipePrivate() { detail::wipe_string(*record.mutable_private_key()); }
};

}  // namespace

uint64_t now_millis() {
  using namespace std::chrono;
  // Gives milliseconds since the system clock's epoch, as unsigned; used as the creation time of
  // new Kyber pre-key records.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

PreKeyRecord PreKeyRecord::deserialize(crypto::ByteView bytes) {
  PreKeyRecordStructure record;
  WipePrivate<PreKeyRecordStructure> guard{record};
  // A parse failure still runs the guard, which wipes whatever partial private key was stored.
  if (!detail::parse(record, bytes)) throw SignalError("failed to decode pre-key record protobuf");
  PublicKey pub = PublicKey::deserialize(detail::view(record.public_key()));
  PrivateKey priv = PrivateKey::deserialize(detail::view(record.private_key()));
  // The key pair is rebuilt from the stored public key as given; it is not recomputed from the
  // private key.
  return PreKeyRecord(record.id(), KeyPair{pub, std::move(priv)});
}

crypto::SecretBytes PreKeyRecord::serialize() const {
  PreKeyRecordStructure record;
  WipePrivate<PreKeyRecordStructure> guard{record};
  const crypto::Bytes pub = key_pair_.public_key.serialize();
  const crypto::ByteView priv = key_pair_.private_key.bytes();
  record.set_id(id_);
  record.set_public_key(pub.data(), pub.size());
  record.set_private_key(priv.data(), priv.size());
  // serialize_secret wipes its temporary wire string, and the guard wipes the record's private
  // field when the function returns.
  return detail::serialize_secret(record);
}

SignedPreKeyRecord SignedPreKeyRecord::generate(uint32_t id, uint64_t timestamp,
                                                const PrivateKey& identity) {
  KeyPair pair = KeyPair::generate();
  // Unlike the Kyber record, the timestamp comes from the caller; the signature covers the
  // type-prefixed serialized public key.
  crypto::Bytes signature = identity.sign(pair.public_key.serialize());
  return SignedPreKeyRecord(id, timestamp, std::move(pair), std::move(signature));
}

SignedPreKeyRecord SignedPreKeyRecord::deserialize(crypto::ByteView bytes) {
  SignedPreKeyRecordStructure record;
  WipePrivate<SignedPreKeyRecordStructure> guard{record};
  if (!detail::parse(record, bytes)) {
    throw SignalError("failed to decode signed pre-key record protobuf");
  }
  PublicKey pub = PublicKey::deserialize(detail::view(record.public_key()));
  PrivateKey priv = PrivateKey::deserialize(detail::view(record.private_key()));
  const std::string& sig = record.signature();
  return SignedPreKeyRecord(record.id(), record.timestamp(), KeyPair{pub, std::move(priv)},
                            crypto::Bytes(sig.begin(), sig.end()));
}

crypto::SecretBytes SignedPreKeyRecord::serialize() const {
  SignedPreKeyRecordStructure record;
  WipePrivate<SignedPreKeyRecordStructure> guard{record};
  const crypto::Bytes pub = key_pair_.public_key.serialize();
  const crypto::ByteView priv = key_pair_.private_key.bytes();
  record.set_id(id_);
  record.set_public_key(pub.data(), pub.size());
  record.set_private_key(priv.data(), priv.size());
  record.set_signature(signature_.data(), signature_.size());
  record.set_timestamp(timestamp_);
  return detail::serialize_secret(record);
}

KyberPreKeyRecord KyberPreKeyRecord::deserialize(crypto::ByteView bytes) {
  // Kyber pre-keys reuse the signed pre-key storage layout: the private-key field carries the
  // type-prefixed KEM secret key and the public-key field the type-prefixed KEM public key.
  SignedPreKeyRecordStructure record;
  WipePrivate<SignedPreKeyRecordStructure> guard{record};
  if (!detail::parse(record, bytes)) {
    throw SignalError("failed to decode Kyber pre-key record protobuf");
  }
  KemPublicKey pub = KemPublicKey::deserialize(detail::view(record.public_key()));
  // Both KEM deserializers demand the Kyber type byte and an exact length, so a record whose keys
  // lack either is rejected here.
  KemSecretKey secret = KemSecretKey::deserialize(detail::view(record.private_key()));
  const std::string& sig = record.signature();
  return KyberPreKeyRecord(record.id(), record.timestamp(), KemKeyPair{pub, std::move(secret)},
                           crypto::Bytes(sig.begin(), sig.end()));
}

crypto::SecretBytes KyberPreKeyRecord::serialize() const {
  SignedPreKeyRecordStructure record;
  WipePrivate<SignedPreKeyRecordStructure> guard{record};
  const crypto::Bytes pub = key_pair_.public_key.serialize();
  // The secret is serialized into SecretBytes; its copy in the record field is wiped by the guard
  // and the wire string by serialize_secret.
  const crypto::SecretBytes secret = key_pair_.secret_key.serialize();
  record.set_id(id_);
  record.set_public_key(pub.data(), pub.size());
  record.set_private_key(secret.data(), secret.size());
  record.set_signature(signature_.data(), signature_.size());
  record.set_timestamp(timestamp_);
  return detail::serialize_secret(record);
}

}  // namespace tl::signal
