/*
 * Finds the temporary folder and starts an installer through the shell, turning the shell's small
 * result codes into text for the user. The COM apartment lives just as long as the call that
 * starts the program.
 */
#include "shell/win32/installer_start.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

// The shell may hand the start to a COM handler; it asks for an apartment on the calling thread.
class ComApartment {
 public:
  ComApartment()
      : initialised_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    // Each successful CoInitializeEx needs one CoUninitialize, also when COM was already
    // initialised on this thread. A failed one, as when the thread has another apartment model,
    // must not be matched.
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

}  // namespace

std::string shell_execute_error_text(std::intptr_t result) {
  // ShellExecuteW mixes two sets of codes: some equal Win32 errors and can use the system's text,
  // while the SE_ERR ones are its own and need texts here.
  switch (result) {
    case 0:
      return "the system is out of memory or resources";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_BAD_FORMAT:
      return system_error_text(static_cast<unsigned long>(result));
    case SE_ERR_SHARE:
      return "a sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no application is associated with the installer";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the DDE transaction failed";
    case SE_ERR_DLLNOTFOUND:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

Result<std::filesystem::path> temp_dir() {
  // GetTempPathW never returns more than MAX_PATH + 1 characters.
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    return fail(system_error_text(GetLastError()));
  }
  return std::filesystem::path(std::wstring(buffer, length));
}

Result<void> open_installer(const std::filesystem::path& program, const std::string& arguments) {
  ComApartment apartment;
  // Kept in a variable so that the pointer passed below stays valid during the call.
  const std::wstring parameters = widen(arguments);
  HINSTANCE started =
      ShellExecuteW(nullptr, L"open", program.c_str(),
                    parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL);
  // The returned HINSTANCE is no real handle but a number: above 32 means started, anything else
  // is an error code.
  auto result = reinterpret_cast<std::intptr_t>(started);
  if (result > 32) return {};
  return fail(shell_execute_error_text(result));
}

}  // namespace murra::shell::win32
