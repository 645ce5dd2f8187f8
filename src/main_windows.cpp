// The Windows entry: a later start hands its command line to the running instance and ends.
// The window shell (window, tray) takes over the message loop below once it exists.
#include <windows.h>

#include "shell/report.hpp"
#include "shell/win32/single_instance.hpp"

namespace {
constexpr char kIdentifier[] = "com.murraworks.desktop";
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto guard = murra::shell::win32::SingleInstance::acquire(
      kIdentifier, [](murra::shell::win32::SecondStart) {});
  if (!guard) {
    // Better two instances than none.
    murra::report("Couldn't check for a running instance: ", guard.error());
  } else if (*guard == nullptr) {
    return 0;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
