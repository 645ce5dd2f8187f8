#include "shell/win32/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "shell/win32/text.hpp"

namespace murra::shell::win32 {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  wchar_t* roaming = nullptr;
  HRESULT result =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
  if (FAILED(result)) {
    CoTaskMemFree(roaming);
    return fail("the roaming application-data folder is unknown: " +
                system_error_text(static_cast<unsigned long>(result)));
  }
  std::filesystem::path folder(roaming);
  CoTaskMemFree(roaming);
  return folder / widen(identifier);
}

}  // namespace murra::shell::win32
