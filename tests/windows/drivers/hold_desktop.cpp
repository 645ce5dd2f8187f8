// Keeps the session's desktop up while the tests run. Wine ends its desktop process when the last
// program on it ends, and every test after that would wait many seconds for a new one.
#include <windows.h>

int wmain() {
  // A window that is never shown is enough to hold the desktop.
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
