/*
 * Implements Kv over the vault's kv table. Each call prepares one statement limited to the
 * namespace ns_ and runs it inside the caller's open transaction, so nothing here commits.
 * remove_prefix deletes a key range from the prefix up to the bound from prefix_upper_bound. For
 * the empty prefix, or a prefix ending in U+10FFFF, it compares leading characters instead.
 */
#include <sqlite3.h>

#include "statement.hpp"
#include "tl/store/vault.hpp"

namespace tl::store {

std::optional<crypto::Bytes> TxKv::get(std::string_view key) {
  Statement s(db_, "SELECT value FROM kv WHERE ns = ?1 AND key = ?2");
  s.bind(1, ns_).bind(2, key);
  if (!s.step()) return std::nullopt;
  return s.column_blob(0);
}

void TxKv::put(std::string_view key, crypto::ByteView value) {
  // The same effect on this table as an upsert; the bundled SQLite predates ON CONFLICT ... DO.
  Statement s(db_, "INSERT OR REPLACE INTO kv (ns, key, value) VALUES (?1, ?2, ?3)");
  s.bind(1, ns_).bind(2, key).bind_blob(3, value);
  s.step();
}

void TxKv::remove(std::string_view key) {
  Statement s(db_, "DELETE FROM kv WHERE ns = ?1 AND key = ?2");
  s.bind(1, ns_).bind(2, key);
  s.step();
}

void TxKv::remove_prefix(std::string_view prefix) {
  // SQLite's default BINARY collation compares UTF-8 byte by byte, which matches code point order.
  // So prefix "ab" deletes exactly the keys in ["ab", "ac").
  const auto upper = prefix.empty() ? std::nullopt : vault::prefix_upper_bound(prefix);
  if (upper) {
    Statement s(db_, "DELETE FROM kv WHERE ns = ?1 AND key >= ?2 AND key < ?3");
    s.bind(1, ns_).bind(2, prefix).bind(3, *upper);
    s.step();
    return;
  }
  // Empty prefix, or one ending in U+10FFFF: compare the leading characters instead.
  int64_t chars = 0;
  // substr counts characters on text, so only non-continuation bytes are counted. "é/" (C3 A9 2F)
  // gives 2.
  for (unsigned char c : prefix) chars += (c & 0xC0) != 0x80;
  Statement s(db_, "DELETE FROM kv WHERE ns = ?1 AND substr(key, 1, ?3) = ?2");
  s.bind(1, ns_).bind(2, prefix).bind(3, chars);
  s.step();
}

namespace vault {

std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  // Find the start of the last UTF-8 sequence and decode it.
  size_t start = prefix.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(prefix[start]) & 0xC0) == 0x80) --start;
  const auto* p = reinterpret_cast<const unsigned char*>(prefix.data()) + start;
  const size_t len = prefix.size() - start;
  uint32_t cp = 0;
  if (len == 1) {
    cp = p[0];
  } else if (len == 2) {
    cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  } else if (len == 3) {
    cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  } else {
    cp = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
  // U+10FFFF has no successor, so there is no upper bound.
  if (cp >= 0x10FFFF) return std::nullopt;
  uint32_t next = cp + 1;
  // A prefix ending in U+D7FF gets an upper bound ending in U+E000, because surrogate code points
  // cannot be encoded.
  if (next == 0xD800) next = 0xE000;  // skip the surrogate range
  // For "é" (C3 A9, U+E9) the result is U+EA, encoded as C3 AA.
  std::string out(prefix.substr(0, start));
  if (next < 0x80) {
    out += static_cast<char>(next);
  } else if (next < 0x800) {
    out += static_cast<char>(0xC0 | (next >> 6));
    out += static_cast<char>(0x80 | (next & 0x3F));
  } else if (next < 0x10000) {
    out += static_cast<char>(0xE0 | (next >> 12));
    out += static_cast<char>(0x80 | ((next >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (next & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (next >> 18));
    out += static_cast<char>(0x80 | ((next >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((next >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (next & 0x3F));
  }
  return out;
}

}  // namespace vault
}  // namespace tl::store
