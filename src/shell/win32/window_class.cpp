/*
 * Fills in what a window class of this program needs and registers it, taking an existing name as
 * success.
 */
#include "shell/win32/window_class.hpp"

#include "shell/win32/text.hpp"

namespace murra::shell::win32 {

Result<void> register_window_class(const wchar_t* name, WNDPROC procedure,
                                   const std::function<void(WNDCLASSEXW&)>& adjust) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = name;
  // Runs after the defaults, so it can override them too.
  if (adjust) adjust(type);
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(system_error_text(GetLastError()));
  }
  return {};
}

}  // namespace murra::shell::win32
