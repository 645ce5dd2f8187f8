/*
 * Parses absolute http and https URLs into normalised parts and joins these again into one href.
 * The text is first decoded to code points and trimmed; parse_url then walks it once from left to
 * right, through scheme, credentials, host, port, path, query and fragment, with one position that
 * each step leaves at the start of the next part. The host takes its own route: bracketed text
 * becomes an IPv6 address, while other text is unescaped, converted to ASCII, checked, and read as
 * IPv4 if its last label is a number. Apart from ill-formed UTF-8, which is replaced, bad input
 * ends in an error or an empty optional.
 */
#include "shell/url.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "shell/hex.hpp"
#include "shell/idna.hpp"

namespace murra {
namespace {

using Text = std::u32string;
using TextView = std::u32string_view;

constexpr char32_t kReplacement = 0xFFFD;
// Past the last code point: what the parser reads once the input is used up.
constexpr char32_t kEnd = 0x110000;

bool is_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
// Changes ASCII letters only, and the cast cuts a larger code point down to one byte. The result
// therefore has a meaning only for ASCII; domain_to_ascii drops its lowered copy as soon as the
// name holds anything else.
char lower(char32_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The Encoding standard's UTF-8 decoder: each ill-formed sequence becomes one U+FFFD, and the
// byte that broke it is read again.
Text decode_utf8(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  // The range allowed for the next byte. It is narrowed after four lead bytes: E0 and F0 refuse
  // overlong forms, ED refuses surrogates, and F4 refuses values past U+10FFFF. One continuation
  // byte later it is back to 80..BF.
  unsigned char lowest = 0x80, highest = 0xBF;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lowest = 0xA0;
        if (b == 0xED) highest = 0x9F;
        needed = 2;
        code_point = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lowest = 0x90;
        if (b == 0xF4) highest = 0x8F;
        needed = 3;
        code_point = b & 0x07;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    // The index stays where it is, so the byte starts afresh: E2 82 41 gives U+FFFD and then "A".
    if (b < lowest || b > highest) {
      needed = seen = 0;
      code_point = 0;
      lowest = 0x80;
      highest = 0xBF;
      out.push_back(kReplacement);
      continue;
    }
    ++i;
    lowest = 0x80;
    highest = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      needed = seen = 0;
      code_point = 0;
    }
  }
  // Input that ends inside a sequence gives one U+FFFD for the whole unfinished sequence.
  if (needed != 0) out.push_back(kReplacement);
  return out;
}

// Expects a real code point, so kEnd must not get here. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(TextView text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

enum class Set { fragment, special_query, path, userinfo };

// Whether a code point must be percent-encoded in that part of the URL. Controls and everything
// outside ASCII are encoded in each part. "%" is in none of the sets, so escapes already in the
// input pass through unchanged instead of being encoded twice.
bool in_set(char32_t c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  const bool common = c == ' ' || c == '"' || c == '<' || c == '>';
  switch (set) {
    case Set::fragment:
      return common || c == '`';
    case Set::special_query:
      return common || c == '#' || c == '\'';
    case Set::path:
      return common || c == '#' || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Escapes the UTF-8 bytes, not the code point: U+00E9 becomes "%C3%A9".
void encode_into(std::string& out, char32_t c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

void encode_into(std::string& out, TextView text, Set set) {
  for (char32_t c : text) encode_into(out, c, set);
}

// A "%" without two hex digits after it stays as it is: "%41%4" gives "A%4". The output is not
// decoded again, so "%2541" gives "%41".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
        hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
Text prepare(std::string_view text) {
  const Text input = decode_utf8(text);
  size_t first = 0, last = input.size();
  while (first < last && input[first] <= 0x20) ++first;
  while (last > first && input[last - 1] <= 0x20) --last;
  Text out;
  for (size_t i = first; i < last; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

// The lower-case scheme and the position after its colon.
std::optional<std::pair<std::string, size_t>> read_scheme(TextView in) {
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c == ':') return std::pair{std::move(scheme), i + 1};
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  return std::nullopt;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets. `piece` is the next of the eight 16-bit pieces to fill, and
// `compress` remembers the piece that follows "::". A second "::" is refused, since the split
// between the two would be ambiguous.
std::optional<Ipv6> parse_ipv6(TextView in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : kEnd; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one piece itself, so it stands for at least one zero piece, and eight
    // written pieces leave no room for it.
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // A fifth hex digit is left unread and fails below, where a colon or the end is expected.
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number; go back and read them
      // again in base ten.
      p -= length;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        int number = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int digit = static_cast<int>(at(p) - '0');
          if (number == 0) return std::nullopt;  // no leading zeros
          number = number < 0 ? digit : number * 10 + digit;
          if (number > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces written after "::" move to the end, and the zeros they change places with fill
    // the gap. For "1::2" piece is 3 and compress is 2, so one swap takes the 2 from index 2 to
    // index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Prints lower-case hexadecimal without leading zeros, in brackets: pieces 1, six zeros and 1 give
// "[1::1]".
std::string print_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      compress = i;
      longest = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run has already written its colon, so one more completes the "::";
      // only at the start are both needed.
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Returns at least one part, even for an empty text, so callers may use back() unchecked. Empty
// labels are kept, and the parts are views that live only as long as the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decimal, octal after "0", hexadecimal after "0x"; values past 32 bits stop growing.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_digit(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // The cap lies above each limit that parse_ipv4 checks, so a long number is still refused
    // there, and multiplying the capped value by 16 can't overflow 64 bits.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), 1ull << 33);
  }
  return value;
}

// A domain whose last label is a number is an IPv4 address or nothing at all.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return ipv4_number(last).has_value();
}

// Accepts one to four parts and prints four decimal ones. Each part but the last is one byte; the
// last fills all the bytes that remain.
Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address: more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address: a part is not a number");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address: a part is past 255");
  }
  if (numbers.back() >= 1ull << (8 * (5 - numbers.size()))) {
    return fail("invalid IPv4 address: the last part is too large");
  }
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// Applied after unescaping, so a delimiter hidden in an escape is caught too: "a%2Fb" has become
// "a/b" and is refused. "%" is on the list as well, which refuses names that were escaped twice.
bool is_forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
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
      return true;
    default:
      return false;
  }
}

Result<std::string> domain_to_ascii(TextView domain) {
  std::string lowered;
  bool ascii = true;
  for (char32_t c : domain) {
    if (c >= 0x80) ascii = false;
    lowered.push_back(lower(c));
  }
  // ASCII names need the Unicode rules only where a label claims to be Punycode.
  if (ascii) {
    bool punycode = false;
    for (auto label : split_dots(lowered)) punycode = punycode || label.starts_with("xn--");
    if (!punycode) return lowered;
  }
  // Passes the name as it came, because `lowered` has lost the code points past one byte. The
  // qualifier picks the converter of the shell namespace, not this function.
  auto converted = shell::domain_to_ascii(to_utf8(domain));
  if (!converted) return converted;
  if (converted->empty()) return fail("empty host");
  for (unsigned char c : *converted) {
    if (c >= 0x80) return fail("invalid international domain name");
  }
  return converted;
}

// The input must not be empty, since front() is read at once; parse_url checks that first.
Result<std::string> parse_host(TextView input) {
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return fail("invalid IPv6 address: no closing ']'");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return print_ipv6(*address);
  }
  // Unescaping comes before the UTF-8 decoding because an escaped character may span several
  // bytes: "%C3%A9" has to become one U+00E9 before the name is converted.
  auto domain = domain_to_ascii(decode_utf8(percent_decode(to_utf8(input))));
  if (!domain) return domain;
  for (unsigned char c : *domain) {
    if (is_forbidden_in_domain(c)) return fail("invalid domain character");
  }
  if (ends_in_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

// Path segments keep their escapes, so an escaped dot has to be recognised by its spelling, in
// either case. The length test skips the copy for nearly all ordinary segments.
bool is_double_dot(std::string_view s) {
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  std::string l;
  for (char c : s) l.push_back(lower(static_cast<unsigned char>(c)));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_slash(char32_t c) {
  return c == '/' || c == '\\';
}

}  // namespace

// Leaves out credentials and path. The host already carries its brackets if it is IPv6, and
// parse_url stores a port only if it isn't the scheme's default, so two spellings of one origin
// compare equal.
std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

// Cleans the text just as parse_url does, so both see the same scheme, but accepts any scheme and
// checks nothing after the colon.
std::optional<std::string> url_scheme(std::string_view text) {
  auto scheme = read_scheme(prepare(text));
  if (!scheme) return std::nullopt;
  return std::move(scheme->first);
}

// A mailto address is returned exactly as given, without trimming or escaping; a web address comes
// back in its normalised form. Any other scheme, no scheme, or a web address that doesn't parse
// gives none.
std::optional<std::string> browser_address(std::string_view text) {
  const auto scheme = url_scheme(text);
  if (scheme == "mailto") return std::string(text);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return url->href;
}

Result<Url> parse_url(std::string_view text) {
  const Text input = prepare(text);
  const TextView in = input;
  auto scheme = read_scheme(in);
  if (!scheme) return fail("relative URL without a base");
  if (scheme->first != "http" && scheme->first != "https") {
    return fail("the scheme `" + scheme->first + "` is not http or https");
  }
  Url url;
  url.scheme = std::move(scheme->first);
  size_t p = scheme->second;

  // Special schemes take any run of slashes and backslashes before the authority.
  while (p < in.size() && is_slash(in[p])) ++p;
  size_t end = p;
  while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
  TextView authority = in.substr(p, end - p);
  p = end;

  // The last "@" ends the credentials; the first ":" before it splits them.
  if (size_t at = authority.rfind('@'); at != TextView::npos) {
    // Of "a@b@c" the host is "c" and the user name "a%40b", since the set for credentials escapes
    // the inner "@".
    const TextView info = authority.substr(0, at);
    const size_t colon = info.find(':');
    encode_into(url.username, info.substr(0, colon), Set::userinfo);
    if (colon != TextView::npos) encode_into(url.password, info.substr(colon + 1), Set::userinfo);
    authority.remove_prefix(at + 1);
  }
  size_t port_colon = TextView::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size() && port_colon == TextView::npos; ++i) {
    // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" splits at its last colon.
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) port_colon = i;
  }
  const TextView host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return fail("empty host");
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (port_colon != TextView::npos) {
    const TextView digits = authority.substr(port_colon + 1);
    std::uint32_t value = 0;
    for (char32_t c : digits) {
      if (!is_digit(c)) return fail("invalid port number");
      // The cap is past 65535, so a long number is still refused below, and ten times it fits in
      // 32 bits. Leading zeros do no harm: "0080" is 80.
      value = std::min<std::uint32_t>(value * 10 + (c - '0'), 1u << 20);
    }
    if (value > 65535) return fail("invalid port number");
    const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
    // A colon with no digits after it counts as no port.
    if (!digits.empty() && value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  std::vector<std::string> segments;
  if (p < in.size() && is_slash(in[p])) {
    ++p;
    std::string segment;
    while (true) {
      // The end of the input acts as a last separator, so the final segment is finished by the
      // same code as the others.
      const char32_t c = p < in.size() ? in[p] : kEnd;
      if (!is_slash(c) && c != '?' && c != '#' && c != kEnd) {
        encode_into(segment, c, Set::path);
        ++p;
        continue;
      }
      const bool last = !is_slash(c);
      if (is_double_dot(segment)) {
        // ".." at the root has nothing to remove and is dropped, so the path can't climb above
        // "/".
        if (!segments.empty()) segments.pop_back();
        // A path that ends in a dot segment names a directory and keeps its closing slash:
        // "/a/b/.." gives "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(std::move(segment));
      }
      // Also needed after the move above, which leaves the string's content unspecified.
      segment.clear();
      if (last) break;
      ++p;
    }
  } else {
    // Without a path the one empty segment gives "/", so the path is never empty.
    segments.emplace_back();
  }
  for (const auto& segment : segments) url.path += "/" + segment;

  if (p < in.size() && in[p] == '?') {
    const size_t hash = in.find('#', p);
    url.query.emplace();
    // Without a "#" the length is a huge number, which substr cuts to the end of the input. A lone
    // "?" gives a query that is present but empty, and href keeps its "?".
    encode_into(*url.query, in.substr(p + 1, hash - p - 1), Set::special_query);
    p = hash == TextView::npos ? in.size() : hash;
  }
  if (p < in.size() && in[p] == '#') {
    url.fragment.emplace();
    encode_into(*url.fragment, in.substr(p + 1), Set::fragment);
  }

  url.href = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    url.href += url.username;
    if (!url.password.empty()) url.href += ":" + url.password;
    url.href += "@";
  }
  url.href += url.host;
  if (url.port) url.href.append(":").append(std::to_string(*url.port));
  url.href += url.path;
  if (url.query) url.href += "?" + *url.query;
  if (url.fragment) url.href += "#" + *url.fragment;
  return url;
}

}  // namespace murra
