// Clicks the balloon that the running Murra showed last, as the notification area reports a click
// to the icon's window. Exits with 1 when no Murra notifier window is found within 20 s.
#include <windows.h>

#include <shellapi.h>

#include "shell/win32/balloon_notifier.hpp"

int wmain() {
  using murra::shell::win32::BalloonNotifier;
  // On a busy machine Wine may list the window a moment after its program made it.
  HWND window = nullptr;
  for (int attempt = 0; attempt < 400 && window == nullptr; ++attempt) {
    window = FindWindowW(BalloonNotifier::kWindowClass, nullptr);
    if (window == nullptr) Sleep(50);
  }
  if (window == nullptr) return 1;
  SendMessageW(window, BalloonNotifier::kIconMessage, 0,
               MAKELPARAM(NIN_BALLOONUSERCLICK, BalloonNotifier::kIconId));
  return 0;
}
