/* The MSI's custom action that lets a running Murra end before its files are replaced. An update
 * starts msiexec and ends at once, but the program file stays in use until the process has gone;
 * replaced while in use, the new file would wait for the next reboot and the old version would be
 * started again. Like the NSIS installer, it waits up to 60 s for Murra.exe to become writable;
 * after that the installer's own handling of files in use takes over. */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

__declspec(dllexport) UINT __stdcall WaitForMurraToEnd(MSIHANDLE install) {
  WCHAR exe[MAX_PATH + 16];
  DWORD size = MAX_PATH;
  if (MsiGetPropertyW(install, L"INSTALLDIR", exe, &size) != ERROR_SUCCESS || size == 0) {
    return ERROR_SUCCESS;
  }
  if (exe[size - 1] != L'\\') lstrcatW(exe, L"\\");
  lstrcatW(exe, L"Murra.exe");
  for (int tries = 0; tries < 300; ++tries) {
    HANDLE file = CreateFileW(exe, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      break;
    }
    /* No file (a first install) or one that is not ours to write: nothing to wait for. */
    if (GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(200);
  }
  return ERROR_SUCCESS;
}
