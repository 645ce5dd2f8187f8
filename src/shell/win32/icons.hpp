#pragma once

#include <windows.h>

#include "shell/tray.hpp"

namespace murra::shell::win32 {

// An icon of these RGBA pixels, with their alpha; null for an image without its pixels. The
// caller destroys it.
HICON icon_from(const TrayImage& image);

}  // namespace murra::shell::win32
