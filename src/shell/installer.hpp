#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "shell/error.hpp"

namespace murra::shell {

// The system's temporary folder.
Result<std::filesystem::path> temp_dir();

// Starts `program` with `arguments` (one command-line text) through the system's "open" verb with
// a normally shown window. Success means the installer started; the caller then ends the process.
Result<void> open_installer(const std::filesystem::path& program, const std::string& arguments);

// Linux, where an AppImage updates itself: writes `image` beside `target` and renames it over
// `target` in one step, with `target`'s permissions, so that a failure leaves the old file whole.
Result<void> replace_file_atomically(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> image);

// Linux: starts `program` with `arguments` once this process has ended, so that the new start
// does not meet this instance's single-instance guard.
Result<void> start_after_exit(const std::filesystem::path& program,
                              std::span<const std::string> arguments);

}  // namespace murra::shell
