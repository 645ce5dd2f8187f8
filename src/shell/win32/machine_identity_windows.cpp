#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

#include "shell/machine_identity.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell {
namespace {

// HKLM\SOFTWARE\Microsoft\Cryptography's MachineGuid, from the 64-bit view whatever we are.
std::optional<std::string> machine_guid() {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string guid = win32::narrow(value);
  if (guid.empty()) return std::nullopt;
  return guid;
}

// The user's SID as "S-1-5-21-…"; empty when the token cannot be read.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::unique_ptr<void, decltype(&CloseHandle)> owned(token, CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::string sid = win32::narrow(text);
  LocalFree(text);
  return sid;
}

}  // namespace

InstallIdentity install_identity() {
  return InstallIdentity{machine_guid(), user_sid()};
}

}  // namespace murra::shell
