#pragma once

#include <string>
#include <vector>

namespace murra::shell {

// The spell checker's languages from the system's locale names, most wanted first (as the C
// library lists them: "de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"): the plain language and
// country forms, without encodings, modifiers or the C locale, each once.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names);

}  // namespace murra::shell
