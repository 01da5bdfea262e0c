/*
 * Gives the store tests a scratch directory that is removed with its contents when it goes out of
 * scope, a whole-file reader, a maker of fixed 32-byte keys, and a credential store kept in a map
 * whose reads and writes can each be made to fail. Tests build keys with key_of, point vault and
 * key files into a TempDir, and hand MemoryCredentials to the keystore code in place of the system
 * store.
 */
#pragma once
// Shared test fixtures: a temporary directory and an in-memory credential store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tl/crypto/bytes.hpp"
#include "tl/store/keystore.hpp"
#include "tl/store/kv.hpp"

namespace tl::store::testing {

class TempDir {
 public:
  // mkdtemp replaces the six X's in place with a unique suffix and creates the directory. Writing
  // through data() works because the string owns a mutable buffer. Without a directory no test can
  // run, so failure aborts the process.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tl-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  // Copying is deleted so that only one object ever removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode returns the bytes unchanged. A file that cannot be opened yields an empty string,
  // because the iterator starts at end.
  return {std::istreambuf_iterator<char>(in), {}};
}

inline crypto::Bytes key_of(uint8_t seed) {
  crypto::Bytes k(32);
  // Each byte is taken modulo 256, so key_of(3) starts 3, 16, 29. The same seed always gives the
  // same key, and seeds that differ give keys whose first byte differs.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 13);
  return k;
}

// A credential store in memory; each behaviour can be switched to a failure.
class MemoryCredentials final : public CredentialStore {
 public:
  std::map<std::string, std::string> entries;  // "service/account" -> secret text
  // Any status other than found makes read return that status with `message` at once, ignoring
  // `entries`.
  Status read_status = Status::found;          // found: answer from `entries`
  std::string message = "the keyring is locked";
  bool fail_writes = false;

  Read read(const std::string& service, const std::string& account) override {
    Read out;
    if (read_status != Status::found) {
      out.status = read_status;
      out.message = message;
      return out;
    }
    // Entries are keyed by service and account joined with a slash, the same form write uses, so
    // tests can seed and inspect them directly.
    const auto it = entries.find(service + "/" + account);
    if (it == entries.end()) {
      out.status = Status::no_entry;
      return out;
    }
    out.status = Status::found;
    out.secret = crypto::SecretBytes(crypto::as_bytes(it->second));
    return out;
  }

  void write(const std::string& service, const std::string& account,
             crypto::ByteView secret) override {
    // With fail_writes set, write throws before touching `entries`, so the map keeps its previous
    // contents.
    if (fail_writes) throw StoreError("the keyring refused the entry");
    entries[service + "/" + account] = std::string(secret.begin(), secret.end());
  }
};

}  // namespace tl::store::testing
