#pragma once

#include <filesystem>
#include <optional>

#include "shell/error.hpp"

namespace murra::shell::gtk {

// The AppImage file that this process runs from; none when the program was installed some other
// way. An AppImage runtime passes APPIMAGE and APPDIR on to every child, so they count only when
// this executable lies inside the mount that APPDIR names: a copy installed otherwise and started
// from some other AppImage is not that AppImage.
std::optional<std::filesystem::path> running_appimage();

// What the user started, for a new start of this program: the AppImage file when this runs from
// one, since its runtime unmounts the image once this process ends (a program started from inside
// the mount would run from a dead one); else the running executable.
Result<std::filesystem::path> started_program();

}  // namespace murra::shell::gtk
