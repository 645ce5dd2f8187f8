#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra::update {

// An absolute URL, parsed and printed back the way browsers do for the schemes the updater
// meets (http and https); other schemes keep what follows their colon as written.
struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string host;                   // lower case; empty for schemes without an authority
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string href;                   // the whole URL as text

  friend bool operator==(const Url& a, const Url& b) { return a.href == b.href; }
};

// Percent-encodes braces and other characters outside their set in the path, fragment and
// query (a query keeps its braces), lower-cases scheme and host, drops a default port and
// resolves "." and ".." path segments.
Result<Url> parse_url(std::string_view text);

}  // namespace murra::update
