#include "shell/win32/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "shell/win32/text.hpp"

namespace murra::shell::win32 {

namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, std::string_view what) {
  wchar_t* raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(result)) {
    // The buffer is the caller's to free even when the call fails; freeing null does nothing.
    CoTaskMemFree(raw);
    return fail(std::string(what) +
                " is unknown: " + system_error_text(static_cast<unsigned long>(result)));
  }
  std::filesystem::path folder(raw);
  CoTaskMemFree(raw);
  return folder;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto roaming = known_folder(FOLDERID_RoamingAppData, "the roaming application-data folder");
  if (!roaming) return roaming;
  return *roaming / widen(identifier);
}

Result<std::filesystem::path> local_app_data_dir(std::string_view identifier) {
  auto local = known_folder(FOLDERID_LocalAppData, "the local application-data folder");
  if (!local) return local;
  return *local / widen(identifier);
}

Result<std::filesystem::path> programs_dir() {
  return known_folder(FOLDERID_Programs, "the Start menu's programs folder");
}

Result<std::filesystem::path> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(system_error_text(GetLastError()));
    // A full buffer means a cut-off path, since a complete one leaves room for its terminator. The
    // buffer then doubles, from 260 to 520 and so on, until the length returned is smaller.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace murra::shell::win32
