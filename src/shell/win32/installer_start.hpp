#pragma once

#include <cstdint>
#include <string>

namespace murra::shell::win32 {

// What a failed ShellExecuteW result (32 or below) tells the user.
std::string shell_execute_error_text(std::intptr_t result);

}  // namespace murra::shell::win32
