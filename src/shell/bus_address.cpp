/*
 * Finds the socket file in a D-Bus address by walking its comma-separated key=value pairs and
 * undoing the escapes of the path.
 */
#include "shell/bus_address.hpp"

#include "shell/hex.hpp"

namespace murra::shell {
namespace {

// Values escape any byte as %XX.
std::optional<std::string> unescape(std::string_view value) {
  std::string out;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '%') {
      out += value[at];
      continue;
    }
    // Both digits must be present: "%2" at the end is refused, while "%2F" becomes 2 * 16 + 15 =
    // 47, a slash.
    if (at + 2 >= value.size()) return std::nullopt;
    int high = hex_digit(value[at + 1]);
    int low = hex_digit(value[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step skips the percent sign.
    at += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> bus_socket_file(std::string_view address) {
  constexpr std::string_view kTransport = "unix:";
  // A semicolon separates several addresses, and no single file stands for a list.
  if (!address.starts_with(kTransport) || address.find(';') != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> path;
  std::string_view rest = address.substr(kTransport.size());
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t equals = pair.find('=');
    // An empty pair, as in "path=/a,,guid=b", also ends here.
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = pair.substr(0, equals);
    // Any other way to name the socket (abstract, dir, tmpdir, runtime) leaves no file to watch.
    if (key == "abstract" || key == "dir" || key == "tmpdir" || key == "runtime") {
      return std::nullopt;
    }
    if (key == "path") {
      path = unescape(pair.substr(equals + 1));
      if (!path || path->empty() || path->front() != '/') return std::nullopt;
    }
  }
  // Still empty when no pair had the key path, as in "unix:guid=ab".
  return path;
}

}  // namespace murra::shell
