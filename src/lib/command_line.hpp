#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murra {

// "--version" and "--help" (the first of them among the arguments after the program's path)
// are answered with a text for standard output, before anything starts: no single-instance
// guard, no display, no files. Nothing when the program is to start.
std::optional<std::string> answer_without_starting(const std::vector<std::string_view>& args);

}  // namespace murra
