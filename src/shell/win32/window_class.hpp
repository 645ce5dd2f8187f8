#pragma once

#include <windows.h>

#include <functional>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// Registers a window class of this program; one already registered under its name is kept.
// `adjust` may fill in more of the class (style, cursor, background).
Result<void> register_window_class(const wchar_t* name, WNDPROC procedure,
                                   const std::function<void(WNDCLASSEXW&)>& adjust = {});

// For a window procedure: the object that `window` was created with (its creation parameter),
// remembered from WM_NCCREATE on; null for the messages that come before.
template <class Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace murra::shell::win32
