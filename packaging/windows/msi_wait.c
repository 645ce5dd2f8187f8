/* The MSI's custom action that lets a running Murra end before its files are replaced. An update
 * starts msiexec and ends at once, but the program file stays in use until the process has gone;
 * replaced while in use, the new file would wait for the next reboot and the old version would be
 * started again. Like the NSIS installer, it waits up to 60 s for the program file (its one
 * argument) to become writable; after that the installer's own handling of files in use takes
 * over. A program rather than a DLL entry point: msiexec starts it itself and waits for it, where
 * a DLL action runs through a separate custom-action server. */
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc < 2 || argv[1][0] == L'\0') return 0;
  for (int tries = 0; tries < 300; ++tries) {
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      break;
    }
    /* No file (a first install) or one that is not ours to write: nothing to wait for. */
    if (GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(200);
  }
  LocalFree(argv);
  return 0;
}
