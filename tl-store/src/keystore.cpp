/*
 * Finds, creates and saves the vault key, either in the system credential store under the account
 * kKeyAccount or, when the system has no credential service, in the file vault.key inside the data
 * directory. Keys are always stored as base64 text, and parse_key_text accepts only text that
 * decodes to exactly kVaultKeySize bytes. lookup asks the credential store first and falls back to
 * the file only on a no_service answer. Each file write goes through write_atomically: a 0600
 * temporary sibling that is written in full, synced and then renamed over the target, so a reader
 * sees either the old text or the new text. keep_aside stores a second copy of a key under a name
 * ending in "unreadable-<stamp>".
 */
#include "tl/store/keystore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/store/kv.hpp"

namespace tl::store {
namespace {

namespace fs = std::filesystem;

// The file name inside data_dir; lookup joins the two paths.
constexpr char kKeyFileName[] = "vault.key";
// Nobody keeps a key file larger than this; a bigger file is not a key.
constexpr std::streamsize kKeyFileLimit = 4096;

// The whitespace set trimmed around stored key text, so a key file that ends in a newline still
// parses.
bool is_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string system_error_text(int err) {
  return std::strerror(err);
}

// The sibling of `path` with its extension replaced by `extension` (vault.key -> vault.<ext>).
fs::path with_extension(const fs::path& path, const std::string& extension) {
  // replace_extension swaps only the last extension: vault.key with ".key.tmp" gives
  // vault.key.tmp, and with ".key.unreadable-7" it gives vault.key.unreadable-7.
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

// Writes `text` to `path` through a temporary sibling, flushed and renamed into place.
void write_atomically(const fs::path& path, const fs::path& tmp, crypto::ByteView text) {
  // O_TRUNC empties a temporary file left from an earlier attempt. On any later failure the
  // temporary file is unlinked, so no partial key stays on disk.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw StoreError(system_error_text(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw StoreError(system_error_text(err));
  };
  // The mode passed to open applies only when the file is created, so fchmod enforces 0600 on a
  // temporary file that already existed.
  if (::fchmod(fd, 0600) != 0) fail(errno);
  size_t done = 0;
  // write may return a short count, so the loop continues until every byte is written and retries
  // after EINTR.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so it reaches the disk before the final name can point
  // to it.
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw StoreError(system_error_text(err));
  }
  // rename replaces an existing key at `path` in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw StoreError(system_error_text(err));
  }
}

// The key's stored text, in a buffer that wipes itself.
crypto::SecretBytes key_text(crypto::ByteView key) {
  // The base64 std::string is an unprotected copy, so it is wiped as soon as its bytes are in the
  // self-wiping buffer.
  std::string text = crypto::base64_encode(key);
  crypto::SecretBytes out(crypto::as_bytes(text));
  crypto::wipe(text.data(), text.size());
  return out;
}

std::optional<crypto::SecretBytes> read_key_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives nothing, and lookup reports that as missing.
  if (!in) return std::nullopt;
  // One byte past the limit is read to detect oversize files. A 4097-byte file gives got = 4097 >
  // 4096 and is rejected rather than cut to 4096 bytes.
  crypto::SecretBytes text(static_cast<size_t>(kKeyFileLimit) + 1);
  in.read(reinterpret_cast<char*>(text.data()), kKeyFileLimit + 1);
  const auto got = static_cast<size_t>(in.gcount());
  if (got > static_cast<size_t>(kKeyFileLimit)) return std::nullopt;
  text.resize(got);
  return keystore::parse_key_text(text.view());
}

}  // namespace

void VaultKey::keep_aside(uint64_t stamp) const {
  // For stamp 17 the credential account becomes "<kKeyAccount>.unreadable-17", and a file store
  // writes vault.key.unreadable-17 next to the key file.
  const std::string suffix = "unreadable-" + std::to_string(stamp);
  if (store.kind == Store::Kind::credential) {
    store.credentials->write(store.service, std::string(kKeyAccount) + "." + suffix,
                             key_text(key.view()).view());
    return;
  }
  const fs::path aside = with_extension(store.key_file, ".key." + suffix);
  write_atomically(aside, with_extension(store.key_file, ".key." + suffix + ".tmp"),
                   key_text(key.view()).view());
}

namespace keystore {

std::optional<crypto::SecretBytes> parse_key_text(crypto::ByteView text) {
  // Both ends are trimmed before decoding. Invalid base64 or a decoded size other than
  // kVaultKeySize gives nothing.
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  const std::string_view trimmed(reinterpret_cast<const char*>(text.data()) + begin, end - begin);
  auto key = crypto::base64_decode_secret(trimmed);
  if (!key || key->size() != kVaultKeySize) return std::nullopt;
  return key;
}

KeyLookup lookup(CredentialStore& credentials, const std::string& service,
                 const fs::path& data_dir) {
  auto read = credentials.read(service, kKeyAccount);
  const Store in_credentials = Store::credential(credentials, service);
  // An entry that exists but cannot be parsed counts as missing, not as failed. Only failed
  // becomes unavailable, and only no_service falls through to the key file.
  switch (read.status) {
    case CredentialStore::Status::found:
      if (auto key = parse_key_text(read.secret.view())) {
        return {
            KeyLookup::Kind::found, VaultKey{std::move(*key), in_credentials}, in_credentials, {}};
      }
      return {KeyLookup::Kind::missing, std::nullopt, in_credentials, {}};
    case CredentialStore::Status::no_entry:
      return {KeyLookup::Kind::missing, std::nullopt, in_credentials, {}};
    case CredentialStore::Status::failed:
      return unavailable(read.message);
    case CredentialStore::Status::no_service:
      break;
  }
  // No credential store on this system: the key lives in a file only the user can read.
  const Store in_file = Store::file(data_dir / kKeyFileName);
  std::error_code ec;
  // A key file that is absent, or whose existence cannot be checked, gives no_secure_storage
  // together with the credential store's reason.
  if (!fs::exists(in_file.key_file, ec)) {
    return {KeyLookup::Kind::no_secure_storage, std::nullopt, in_file, read.message};
  }
  // A key file that exists but is unreadable, too large or malformed is reported as missing.
  if (auto key = read_key_file(in_file.key_file)) {
    return {KeyLookup::Kind::found, VaultKey{std::move(*key), in_file}, in_file, {}};
  }
  return {KeyLookup::Kind::missing, std::nullopt, in_file, {}};
}

VaultKey create(const Store& store) {
  // The key is saved before the VaultKey is returned, so if save throws, no unsaved key reaches
  // the caller.
  crypto::SecretBytes key = crypto::random_secret(kVaultKeySize);
  save(store, key.view());
  return VaultKey{std::move(key), store};
}

void save(const Store& store, crypto::ByteView key) {
  if (store.kind == Store::Kind::credential) {
    store.credentials->write(store.service, kKeyAccount, key_text(key).view());
  } else {
    write_file(store.key_file, key);
  }
}

void write_file(const fs::path& path, crypto::ByteView key) {
  write_atomically(path, with_extension(path, ".key.tmp"), key_text(key).view());
}

// Carries an empty Store, because no storage location was settled.
KeyLookup unavailable(std::string message) {
  return {KeyLookup::Kind::unavailable, std::nullopt, {}, std::move(message)};
}

}  // namespace keystore
}  // namespace tl::store
