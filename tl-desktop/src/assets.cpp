/*
 * Serves the embedded web files. load looks a request path up in the table from all(), inflates
 * that entry's gzip bytes, and pairs the body with the type mime_for picks from the path's ending.
 * An empty path or "/" is served as /index.html. An unknown path, or a body that fails to inflate,
 * gives nothing.
 */
#include "tl/desktop/assets.hpp"

#include <zlib.h>

#include <cstring>

namespace tl::desktop::assets {
namespace {

constexpr size_t kMaxFile = 64 * 1024 * 1024;  // no embedded file is near this

// Inflates one whole gzip stream into a string, 64 KiB at a time. It gives nothing when zlib
// reports an error, when the input ends before the stream does, or when the output passes kMaxFile
// first.
std::optional<std::string> gunzip(const unsigned char* data, size_t size) {
  z_stream zs{};
  // Window bits of 15 + 16 make zlib expect a gzip header and trailer rather than a bare zlib
  // stream.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::string out;
  char buf[64 * 1024];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END && out.size() <= kMaxFile);
  inflateEnd(&zs);
  // Any exit without Z_STREAM_END is an error, a truncated input (which stops with Z_BUF_ERROR) or
  // the size cap, so a partial body is never returned.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::string mime_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, mime] : kTypes) {
    // The first matching ending in table order wins, and the match is case-sensitive, so ".HTML"
    // falls through to application/octet-stream.
    if (path.ends_with(ext)) return std::string(mime);
  }
  return "application/octet-stream";
}

std::optional<File> load(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // The table ends with an entry whose path is null.
  for (const Asset* a = all(); a->path != nullptr; ++a) {
    if (path == a->path) {
      auto body = gunzip(a->gzip, a->size);
      if (!body) return std::nullopt;
      return File{std::move(*body), mime_for(path)};
    }
  }
  return std::nullopt;
}

}  // namespace tl::desktop::assets
