#include "shell/spelling.hpp"

#include <algorithm>

namespace murra::shell {

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> languages;
  for (const auto& name : locale_names) {
    // The list also holds each name without its encoding and modifier; those forms are kept.
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (name.find_first_of(".@") != std::string::npos) continue;
    if (std::ranges::find(languages, name) == languages.end()) languages.push_back(name);
  }
  return languages;
}

}  // namespace murra::shell
