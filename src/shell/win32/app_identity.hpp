#pragma once

#include <filesystem>
#include <string>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// Runs this process under the application identity `app_id`: the taskbar groups its windows by
// it, and toasts are shown under it.
Result<void> adopt_app_identity(const std::string& app_id);

// The system knows an identity from a Start-menu shortcut that carries it. Gives `app_id` to the
// shortcut at `shortcut` when it starts `executable` and lacks it; true when it was changed. A
// shortcut to another program is left alone.
Result<bool> give_shortcut_identity(const std::filesystem::path& shortcut,
                                    const std::filesystem::path& executable,
                                    const std::string& app_id);

}  // namespace murra::shell::win32
