#pragma once

#include <filesystem>
#include <optional>

namespace murra::shell::gtk {

// The AppImage file that this process runs from; none when the program was installed some other
// way. An AppImage runtime passes APPIMAGE and APPDIR on to every child, so they count only when
// this executable lies inside the mount that APPDIR names: a copy installed otherwise and started
// from some other AppImage is not that AppImage.
std::optional<std::filesystem::path> running_appimage();

}  // namespace murra::shell::gtk
