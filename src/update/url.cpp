/*
 * Turns URL text into a normalised form, so that different spellings of one address give the same
 * text. parse_url trims the input, reads the scheme, then cuts the rest into user info, host,
 * port, path, query and fragment, and joins the cleaned pieces into href. Each piece is
 * percent-encoded by its own rules, while the host is decoded and checked instead. Schemes without
 * a known default port skip the splitting and are kept almost as written. Input that cannot be
 * read returns an error.
 */
#include "update/url.hpp"

#include <charconv>
#include <vector>

namespace murra::update {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty result also marks the scheme as not special, so adding a scheme here changes how its
// URLs are parsed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value();
}

// The part of the URL being encoded, which decides which characters must be escaped.
enum class Set { path, query, special_query, fragment, userinfo };

// Control characters and bytes from 0x7F up are escaped in each set. "%" is not, so escapes
// already in the text are not encoded twice.
bool needs_encoding(unsigned char c, Set set) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return true;
    case '#':
      return set != Set::fragment;
    case '\'':
      return set == Set::special_query;
    case '?':
    case '`':
    case '{':
    case '}':
      return set == Set::path || set == Set::userinfo || (c == '`' && set == Set::fragment);
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return set == Set::userinfo;
    default:
      return false;
  }
}

// Writes two upper-case hex digits per byte, so a UTF-8 "é" becomes "%C3%A9".
void encode_into(std::string& out, std::string_view in, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : in) {
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Dots may be written as "%2e" in either case; missing those forms would leave a step to the
// parent folder in the path.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l;
  for (char c : s) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A bracketed address is checked only for its characters and lower-cased. Other names are
// percent-decoded, checked and lower-cased, and must be ASCII.
Result<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return fail("empty host");
  if (raw.front() == '[') {
    // The size test refuses "[]", and also a lone "[", which has no closing bracket.
    if (raw.back() != ']' || raw.size() < 3) return fail("invalid IPv6 address");
    std::string out = "[";
    for (char c : raw.substr(1, raw.size() - 2)) {
      if (hex_value(c) < 0 && c != ':' && c != '.') return fail("invalid IPv6 address");
      out.push_back(lower(c));
    }
    out.push_back(']');
    return out;
  }
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Decodes once: "ex%61mple" becomes "example". A "%" without two hex digits stays and is
    // refused below, as is one that decoding produces, such as "%2561" giving "%61".
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      decoded.push_back(raw[i]);
    }
  }
  std::string out;
  // The checks run on the decoded text, so an escaped separator such as "%2F" is refused like a
  // plain one.
  for (unsigned char c : decoded) {
    if (c >= 0x80) return fail("invalid international domain name");
    if (c <= 0x20 || c == 0x7F) return fail("invalid domain character");
    switch (c) {
      case '#':
      case '%':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return fail("invalid domain character");
      default:
        out.push_back(lower(static_cast<char>(c)));
    }
  }
  return out;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  // Tabs and line breaks are dropped wherever they stand, even inside the scheme or host.
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  size_t colon = rest.find(':');
  // The scheme needs at least one character and must start with a letter; there is no base URL to
  // resolve "/path" against.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) {
    return fail("relative URL without a base");
  }
  Url url;
  for (char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail("relative URL without a base");
    }
    url.scheme.push_back(lower(c));
  }
  rest.remove_prefix(colon + 1);

  // For such schemes only href and the scheme are filled in: "mailto:a b" gives "mailto:a%20b",
  // with no host, port or dot segments worked out.
  if (!is_special(url.scheme)) {
    url.href = url.scheme + ":";
    encode_into(url.href, rest, Set::fragment);
    return url;
  }

  // Backslashes count as slashes, and any number may follow the colon, even none:
  // "https:example.com" and "https:\\example.com" name the same host.
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  std::string userinfo;
  // The last "@" ends the user info, so in "a@b@host" the host is "host" and the user is written
  // "a%40b". Splitting at the first would take the wrong host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    // The first colon ends the user name; later ones belong to the password and are escaped, so
    // "u:p:w" becomes "u:p%3Aw".
    size_t split = info.find(':');
    encode_into(userinfo, info.substr(0, split), Set::userinfo);
    if (split != std::string_view::npos) {
      userinfo.push_back(':');
      encode_into(userinfo, info.substr(split + 1), Set::userinfo);
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  // Colons inside brackets belong to the address: "[::1]" has no port, "[::1]:8080" has one. An
  // empty authority has no colon, so front() is not reached for it.
  size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || port_colon > authority.rfind(']'))) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  // A colon with nothing after it, as in "host:", counts as no port.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return fail("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }

  std::string_view path = rest, query, fragment;
  bool has_query = false, has_fragment = false;
  // The fragment is cut first, because a "?" after "#" belongs to the fragment and starts no
  // query.
  if (size_t hash = path.find('#'); hash != std::string_view::npos) {
    fragment = path.substr(hash + 1);
    path = path.substr(0, hash);
    has_fragment = true;
  }
  if (size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
    has_query = true;
  }

  std::vector<std::string> segments;
  if (!path.empty()) {
    // The authority ended at a slash, backslash, "?" or "#", and the last two are cut off by now,
    // so a path that is not empty starts with one of the slashes.
    path.remove_prefix(1);  // the leading slash
    while (true) {
      size_t end = path.find_first_of("/\\");
      std::string_view segment = path.substr(0, end);
      const bool last = end == std::string_view::npos;
      if (is_double_dot(segment)) {
        // At the root there is nothing to remove, so "/../a" becomes "/a".
        if (!segments.empty()) segments.pop_back();
        // A final dot segment leaves an empty one to keep the closing slash: "/a/b/.." becomes
        // "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        encode_into(encoded, segment, Set::path);
        // Empty segments are kept, so "/a//b" stays as it is.
        segments.push_back(std::move(encoded));
      }
      if (last) break;
      path.remove_prefix(end + 1);
    }
  }

  url.href = url.scheme + "://";
  if (!userinfo.empty()) url.href += userinfo + "@";
  url.href += url.host;
  if (url.port) url.href.append(":").append(std::to_string(*url.port));
  if (segments.empty()) {
    url.href += "/";
  } else {
    for (const auto& segment : segments) url.href += "/" + segment;
  }
  // The flag keeps a bare "?" in the result, which an empty query text alone could not show; the
  // fragment's flag does the same for "#".
  if (has_query) {
    url.href += "?";
    encode_into(url.href, query, Set::special_query);
  }
  if (has_fragment) {
    url.href += "#";
    encode_into(url.href, fragment, Set::fragment);
  }
  return url;
}

}  // namespace murra::update
