#include "shell/win32/login_start_registry.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>

#include "shell/win32/folders.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

// The entry is named after the product.
constexpr wchar_t kEntryName[] = L"Murra";

// Written when turning on: "enabled" with no time of switching off.
constexpr std::array<std::uint8_t, 12> kApproved{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// Arguments are split the way CommandLineToArgvW splits them, so each one survives whole.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

Error registry_error(LSTATUS status) {
  return Error{system_error_text(static_cast<DWORD>(status))};
}

// Whether the run value exists under `root`; a missing key or value is "no".
Result<bool> has_run_value(HKEY root, const std::wstring& name) {
  LSTATUS status = RegGetValueW(root, kRunKey, name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return std::unexpected(registry_error(status));
}

// The approval value's verdict under `root`: a missing key or value leaves the entry approved.
Result<bool> is_approved(HKEY root, const std::wstring& name) {
  DWORD size = 0;
  LSTATUS status =
      RegGetValueW(root, kApprovalKey, name.c_str(), RRF_RT_ANY, nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  std::vector<std::uint8_t> data(size);
  status = RegGetValueW(root, kApprovalKey, name.c_str(), RRF_RT_ANY, nullptr, data.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  data.resize(size);
  return approval_allows(data);
}

LSTATUS write_entry(HKEY root, const std::wstring& name, const std::wstring& command) {
  Key run;
  LSTATUS status =
      RegCreateKeyExW(root, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.out(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return status;
  // The approval key belongs to the system's start-up settings: rewritten, never created.
  Key approval;
  status = RegOpenKeyExW(root, kApprovalKey, 0, KEY_SET_VALUE, approval.out());
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(approval.get(), name.c_str(), 0, REG_BINARY, kApproved.data(),
                        static_cast<DWORD>(kApproved.size()));
}

LSTATUS delete_entry(HKEY root, const std::wstring& name) {
  LSTATUS status = RegDeleteKeyValueW(root, kRunKey, name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

std::wstring login_start_command(const std::filesystem::path& executable,
                                 const std::vector<std::string>& args) {
  // A Windows path holds no double quote, so enclosing it is enough.
  std::wstring command = L"\"" + executable.wstring() + L"\"";
  for (const std::string& arg : args) command += L" " + quote_argument(widen(arg));
  return command;
}

bool approval_allows(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return true;
  auto tail = data.last(8);
  return std::all_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte == 0; });
}

RegistryLoginStart::RegistryLoginStart(std::wstring entry_name, std::wstring command)
    : name_(std::move(entry_name)), command_(std::move(command)) {}

Result<bool> RegistryLoginStart::is_on() {
  auto machine = has_run_value(HKEY_LOCAL_MACHINE, name_);
  if (!machine) return std::unexpected(machine.error());
  if (!*machine) {
    auto user = has_run_value(HKEY_CURRENT_USER, name_);
    if (!user) return std::unexpected(user.error());
    if (!*user) return false;
  }
  auto machine_approved = is_approved(HKEY_LOCAL_MACHINE, name_);
  if (!machine_approved || !*machine_approved) return machine_approved;
  return is_approved(HKEY_CURRENT_USER, name_);
}

Result<void> RegistryLoginStart::turn_on() {
  LSTATUS status = write_entry(HKEY_LOCAL_MACHINE, name_, command_);
  if (status == ERROR_ACCESS_DENIED) status = write_entry(HKEY_CURRENT_USER, name_, command_);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  return {};
}

Result<void> RegistryLoginStart::turn_off() {
  const LSTATUS machine = delete_entry(HKEY_LOCAL_MACHINE, name_);
  if (machine != ERROR_SUCCESS && machine != ERROR_ACCESS_DENIED) {
    return std::unexpected(registry_error(machine));
  }
  const LSTATUS user = delete_entry(HKEY_CURRENT_USER, name_);
  if (user != ERROR_SUCCESS) return std::unexpected(registry_error(user));
  if (machine == ERROR_ACCESS_DENIED) {
    // A refused machine key is fine only while it holds no entry: one that stays still starts
    // the program at the next login.
    auto stays = has_run_value(HKEY_LOCAL_MACHINE, name_);
    if (!stays) return std::unexpected(stays.error());
    if (*stays) {
      return fail("the entry for every user of this computer stays: " +
                  system_error_text(ERROR_ACCESS_DENIED));
    }
  }
  return {};
}

}  // namespace murra::shell::win32

namespace murra::shell {

std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args) {
  // The module's own name cannot fail to be read in practice; an empty path would start nothing.
  auto executable = win32::running_executable().value_or(std::filesystem::path());
  return std::make_unique<win32::RegistryLoginStart>(
      win32::kEntryName, win32::login_start_command(executable, launch_args));
}

}  // namespace murra::shell
