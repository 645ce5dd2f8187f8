#pragma once

#include <filesystem>
#include <string_view>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// The user's roaming application-data folder joined with `identifier`; not created here.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The user's local (not roaming) application-data folder joined with `identifier`; not created.
Result<std::filesystem::path> local_app_data_dir(std::string_view identifier);

// The user's own Start-menu programs folder.
Result<std::filesystem::path> programs_dir();

// This program's executable file.
Result<std::filesystem::path> running_executable();

}  // namespace murra::shell::win32
