#include "shell/desktop_exec.hpp"

namespace murra::shell {
namespace {

// Characters that make a launcher split or interpret an unquoted argument.
constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
// Inside double quotes only these keep a meaning and need a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
  bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quoted) out += '"';
  for (char c : arg) {
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
    // A lone % would start a field code.
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

std::string desktop_exec_value(std::span<const std::string> argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += desktop_exec_argument(arg);
  }
  return desktop_string_value(line);
}

std::string desktop_string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case ' ':
        value += value.empty() ? "\\s" : " ";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace murra::shell
