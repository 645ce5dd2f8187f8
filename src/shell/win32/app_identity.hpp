#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// Runs this process under the application identity `app_id`: the taskbar groups its windows by
// it, and toasts are shown under it.
Result<void> adopt_app_identity(const std::string& app_id);

enum class ShortcutIdentity { given, already, other_program };

// The system knows an identity from a Start-menu shortcut that carries it, and the class that
// receives clicks on its toasts from the shortcut too. Gives `app_id` and `activator` to the
// shortcut at `shortcut` when it starts `executable` and lacks either. A shortcut to another
// program is left alone.
Result<ShortcutIdentity> give_shortcut_identity(const std::filesystem::path& shortcut,
                                                const std::filesystem::path& executable,
                                                const std::string& app_id, const CLSID& activator);

}  // namespace murra::shell::win32
