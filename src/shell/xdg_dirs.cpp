/*
 * Resolves a base folder from the strings passed in, reading no environment itself.
 */
#include "shell/xdg_dirs.hpp"

namespace murra::shell {

Result<std::filesystem::path> xdg_base_dir(const char* value, const char* home,
                                           std::string_view default_under_home) {
  // An empty value counts as unset: its first character is the terminator.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  if (home == nullptr || home[0] != '/') return fail("no home folder for this user");
  return std::filesystem::path(home) / default_under_home;
}

}  // namespace murra::shell
