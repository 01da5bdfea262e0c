#pragma once
// The web UI, embedded gzip-compressed in the executable.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tl::desktop::assets {

struct Asset {
  const char* path;  // "/index.html"
  const unsigned char* gzip;
  size_t size;
};

// Every embedded file; the list ends with an entry whose path is null.
const Asset* all();

struct File {
  std::string body;
  std::string mime;
};

// The file at `path` ("/" means "/index.html"), decompressed, or nothing.
std::optional<File> load(std::string_view path);

// The content type for a file name, by its extension.
std::string mime_for(std::string_view path);

// The Content Security Policy sent with every page. `default_server` is the configured
// server's https origin: the page may then connect to it alone (https and wss); without one,
// to any https and wss origin, since the user names the server at setup.
std::string content_security_policy(std::string_view default_server);

}  // namespace tl::desktop::assets
