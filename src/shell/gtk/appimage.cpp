/*
 * Finds the file this program was started from: the AppImage if it runs from one, otherwise the
 * executable itself. Environment variables are inherited by child processes, so they count only if
 * the running executable lies inside the mount they name.
 */
#include "shell/gtk/appimage.hpp"

#include <cstdlib>
#include <system_error>

namespace murra::shell::gtk {
namespace {

// Whether `inner` lies inside the folder `outer`; both must exist.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Links are resolved first, then whole path components compared: against /tmp/m, /tmp/m/bin/x
  // gives bin/x and passes, /tmp/m2/x gives ../m2/x and fails, and /tmp/m itself gives a dot and
  // fails.
  std::error_code ec;
  auto real_inner = std::filesystem::canonical(inner, ec);
  if (ec) return false;
  auto real_outer = std::filesystem::canonical(outer, ec);
  if (ec || !std::filesystem::is_directory(real_outer, ec)) return false;
  auto relative = real_inner.lexically_relative(real_outer);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::optional<std::filesystem::path> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  const char* mount = std::getenv("APPDIR");
  if (!value || !*value || !mount || !*mount) return std::nullopt;
  std::filesystem::path path(value);
  std::filesystem::path appdir(mount);
  std::error_code ec;
  if (!path.is_absolute() || !appdir.is_absolute() || !std::filesystem::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  if (!lies_inside("/proc/self/exe", appdir)) return std::nullopt;
  return path;
}

Result<std::filesystem::path> started_program() {
  if (auto appimage = running_appimage()) return *appimage;
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Couldn't find the running program: " + error.message());
  return program;
}

}  // namespace murra::shell::gtk
