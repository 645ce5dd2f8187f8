#pragma once

#include <filesystem>
#include <string_view>

#include "shell/error.hpp"

namespace murra::shell {

// An XDG base folder: the variable's value when it is an absolute path, else the default under
// the home folder (a relative value is ignored, never taken under the working folder).
Result<std::filesystem::path> xdg_base_dir(const char* value, const char* home,
                                           std::string_view default_under_home);

}  // namespace murra::shell
