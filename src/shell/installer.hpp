#pragma once

#include <filesystem>
#include <string>

#include "shell/error.hpp"

namespace murra::shell {

// The system's temporary folder.
Result<std::filesystem::path> temp_dir();

// Starts `program` with `arguments` (one command-line text) through the system's "open" verb with
// a normally shown window. Success means the installer started; the caller then ends the process.
Result<void> open_installer(const std::filesystem::path& program, const std::string& arguments);

}  // namespace murra::shell
