#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/login_start.hpp"

namespace murra::shell::win32 {

inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kApprovalKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The run value's command: the executable's path in double quotes (unquoted, a path with spaces
// would make Windows start a different program), then the arguments, joined by spaces.
std::wstring login_start_command(const std::filesystem::path& executable,
                                 const std::vector<std::string>& args);

// Whether an approval value's data leaves the entry on: any non-zero byte among the last 8
// means the user switched it off in the system's start-up settings.
bool approval_allows(std::span<const std::uint8_t> data);

// The Run value named `entry_name` under HKEY_LOCAL_MACHINE, or under HKEY_CURRENT_USER where
// the machine's key refuses access, with Windows' approval value beside it.
class RegistryLoginStart final : public LoginStart {
 public:
  RegistryLoginStart(std::wstring entry_name, std::wstring command);
  Result<bool> is_on() override;
  Result<void> turn_on() override;
  Result<void> turn_off() override;

 private:
  std::wstring name_;
  std::wstring command_;
};

}  // namespace murra::shell::win32
