#pragma once

#include <filesystem>
#include <string_view>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// The user's roaming application-data folder joined with `identifier`; not created here.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace murra::shell::win32
