/* The release tests' stand-in for the web view runtime's loader, packed where a release packs the
   real one: it answers as that loader does on a machine without the runtime. It is not the Windows
   tests' stand-in runtime, which the proof puts beside an installed Murra.exe itself. */
#include <windows.h>

__declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  (void)browser_folder;
  if (version == NULL) return E_POINTER;
  *version = NULL;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, void* options, void* handler) {
  (void)browser_folder;
  (void)user_data_folder;
  (void)options;
  (void)handler;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
