#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra {

// An absolute http or https address, read and printed back as the WHATWG URL standard says.
// Every part is kept in its printed form (percent-encoded, host in ASCII).
struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                   // a domain, dotted IPv4, or [IPv6]
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // starts with "/"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;
  std::string href;  // the whole address as text

  // "scheme://host[:port]", as the address's origin prints.
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href == b.href; }
};

// Fails for text that is not an absolute URL, and for any scheme but http and https. Bytes that
// are not UTF-8 read as U+FFFD, as a browser decodes them.
Result<Url> parse_url(std::string_view text);

// The scheme as the parser reads it (lower case, without ":"), whatever it is; none when the
// text does not start with one.
std::optional<std::string> url_scheme(std::string_view text);

// What a link that the page opens in a new window hands to the default browser: a web address
// as the parser writes it, or a mailto: link as it is. None for any other scheme, whose handler
// could be any program.
std::optional<std::string> browser_address(std::string_view text);

}  // namespace murra
