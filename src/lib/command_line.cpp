/*
 * Answers the two options that print a text and end, and returns nothing for other arguments so
 * that the start goes on.
 */
#include "lib/command_line.hpp"

#include "lib/settings.hpp"

namespace murra {

std::optional<std::string> answer_without_starting(const std::vector<std::string_view>& args) {
  // The first match in argument order wins: "--help --version" prints the help, and "--hidden
  // --version" still prints the version, since unrecognised arguments are passed over.
  for (auto arg : args) {
    if (arg == "--version") {
      std::string text(kProductName);
      text.append(" ").append(kVersion).append("\n");
      return text;
    }
    if (arg == "--help") {
      return std::string(
          "Usage: murra [--hidden | LINK]\n"
          "The Murra web application in a window of its own, living in the tray.\n"
          "\n"
          "  --hidden   start in the tray without showing the window\n"
          "  LINK       a tel:, callto: or murra: link, handed to the page, which may\n"
          "             offer to call the number; Murra never dials by itself\n"
          "  --version  print the version and end\n"
          "  --help     print this help and end\n"
          "\n"
          "A second start brings the running Murra forward, with its link if it has one.\n");
    }
  }
  return std::nullopt;
}

}  // namespace murra
