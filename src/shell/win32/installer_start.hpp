#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// The system's temporary folder.
Result<std::filesystem::path> temp_dir();

// Starts `program` with `arguments` (one command-line text) through the system's "open" verb with
// a normally shown window. Success means the installer started; the caller then ends the process.
Result<void> open_installer(const std::filesystem::path& program, const std::string& arguments);

// What a failed ShellExecuteW result (32 or below) tells the user.
std::string shell_execute_error_text(std::intptr_t result);

}  // namespace murra::shell::win32
