// Runs one command line exactly as given, as the shell runs a registered command, and exits with
// its status (1000 when it could not be started, 1001 when it did not end within 60 s).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1000;
  std::wstring command_line = argv[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 1000;
  }
  CloseHandle(info.hThread);
  DWORD status = 1001;
  if (WaitForSingleObject(info.hProcess, 60'000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &status);
  }
  CloseHandle(info.hProcess);
  return static_cast<int>(status);
}
