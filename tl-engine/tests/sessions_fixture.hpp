#pragma once
// Devices for session tests: an engine over an in-memory store or over a real vault, called
// the way the host calls it, with helpers for bundles, messages and store dumps.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/engine/calls.hpp"
#include "tl/store/vault.hpp"

namespace tl::engine::testing {

using Json = nlohmann::json;
using Dump = std::map<std::string, crypto::Bytes>;

enum class Backing { memory, vault };

inline const char* to_string(Backing b) {
  return b == Backing::memory ? "memory" : "vault";
}

// A vault file in a directory of its own, removed with the object.
class TempVault {
 public:
  TempVault() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tl-sessions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    const crypto::SecretBytes key = crypto::random_secret(32);
    vault_.emplace(store::Vault::open(dir_ / "vault.db", key.view()));
  }
  ~TempVault() {
    vault_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;
  store::Vault& vault() { return *vault_; }

 private:
  std::filesystem::path dir_;
  std::optional<store::Vault> vault_;
};

class Device {
 public:
  Device(std::string account, uint32_t device_id = 1, Backing backing = Backing::memory)
      : name(std::move(account)), device(device_id) {
    if (backing == Backing::vault) vault_ = std::make_unique<TempVault>();
  }

  calls::CallResult call(std::string_view method, const Json& args = Json::object()) {
    return vault_ ? calls::engine_call(vault_->vault(), linking_, method, args)
                  : calls::mem_engine_call(kv_, linking_, method, args);
  }
  std::string error(std::string_view method, const Json& args = Json::object()) {
    auto r = call(method, args);
    return r.ok() ? "(ok)" : r.error;
  }
  Json ok(std::string_view method, const Json& args = Json::object()) {
    auto r = call(method, args);
    EXPECT_TRUE(r.ok()) << name << " " << method << ": " << r.error;
    return r.value.value_or(Json());
  }

  // A new identity with `pre_keys` one-time keys of each kind, bound to (name, device).
  Device& set_up(uint32_t pre_keys = 2) {
    upload = ok("createIdentity", {{"preKeyCount", pre_keys}});
    ok("setAccountId", {{"accountId", name}, {"device", device}});
    next_one_time = 0;
    return *this;
  }

  // The bundle the server would hand out: with the next unused one-time keys, or with the
  // last-resort Kyber key and no one-time pre-key.
  Json bundle(bool one_time) {
    Json b = {{"deviceId", device},
              {"registrationId", upload["registrationId"]},
              {"identityKey", upload["identityKey"]},
              {"signedPreKey", upload["signedPreKey"]},
              {"preKey", nullptr},
              {"kyberPreKey", upload["kyberLastResort"]}};
    if (one_time) {
      b["preKey"] = upload["preKeys"].at(next_one_time);
      b["kyberPreKey"] = upload["kyberPreKeys"].at(next_one_time);
      ++next_one_time;
    }
    return b;
  }

  std::string identity_key() const { return upload["identityKey"]; }

  Dump dump() {
    if (!vault_) return Dump(kv_.entries().begin(), kv_.entries().end());
    Dump out;
    for (auto& [key, value] : vault_->vault().entries(store::Space::engine)) {
      out.emplace(key, value);
    }
    return out;
  }

  MemKv& kv() { return kv_; }

  std::string name;
  uint32_t device;
  Json upload;
  size_t next_one_time = 0;

 private:
  MemKv kv_;
  Linking linking_;
  std::unique_ptr<TempVault> vault_;
};

inline std::string b64(std::string_view text) {
  return crypto::base64_encode(crypto::as_bytes(text));
}

// `from` builds a session with `to` from one of its bundles.
inline void connect(Device& from, Device& to, bool one_time = true) {
  from.ok("processBundle", {{"name", to.name}, {"bundle", to.bundle(one_time)}});
}

// The ciphertext of `text` from `from` to `to`.
inline Json send(Device& from, const Device& to, std::string_view text) {
  return from.ok("encrypt", {{"name", to.name}, {"device", to.device}, {"plaintext", b64(text)}});
}

inline Json decrypt_args(const Device& from, const Json& message) {
  return {{"type", message["type"]},
          {"name", from.name},
          {"device", from.device},
          {"body", message["body"]}};
}

// `to` decrypts `message` from `from`; the Plaintext record.
inline Json receive(Device& to, const Device& from, const Json& message) {
  return to.ok("decrypt", decrypt_args(from, message));
}

inline std::string plain_text(const Json& plaintext) {
  auto bytes = crypto::base64_decode(plaintext["plaintext"].get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Keys whose values differ between two dumps (present in one only, or different bytes).
inline std::vector<std::string> changed_keys(const Dump& a, const Dump& b) {
  std::vector<std::string> out;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || it->second != value) out.push_back(key);
  }
  for (const auto& [key, value] : b) {
    if (!a.contains(key)) out.push_back(key);
  }
  return out;
}

}  // namespace tl::engine::testing
