#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>

#include "shell/badge.hpp"
#include "shell/error.hpp"

namespace murra::shell::win32 {

// The badge on the program's taskbar buttons: their overlay icon, with what it says for screen
// readers ("3 unread"). A button's overlay goes with the button (a window hidden to the tray has
// none), so the badge is kept and set again each time the taskbar makes a button. Main thread
// only.
class TaskbarOverlay {
 public:
  // The one call asked of the taskbar: the system's ITaskbarList3::SetOverlayIcon, or a test's
  // recording. A null icon takes the overlay away.
  class Taskbar {
   public:
    virtual ~Taskbar() = default;
    virtual HRESULT set_overlay_icon(HWND window, HICON icon, const wchar_t* description) = 0;
  };
  using Connect = std::function<Result<std::unique_ptr<Taskbar>>()>;
  // The system's taskbar list, made and initialised.
  static Result<std::unique_ptr<Taskbar>> system_taskbar();

  explicit TaskbarOverlay(Connect connect = system_taskbar) : connect_(std::move(connect)) {}

  // Shows the badge on those of `windows` that have a button now; the others get it with their
  // button. The taskbar is reached at the first badge, not before. After a failure the next ones
  // say nothing until a change gets through or the taskbar makes a button again.
  Result<void> show(const Badge& badge, std::span<const HWND> windows);
  // The taskbar made this window's button (it was shown, or Explorer started again): the badge
  // goes on it again, and a failure is written to standard error.
  void button_created(HWND window);
  // The window moved to a monitor of another scale: a badge on its button is drawn again at the
  // new size.
  void scale_changed(HWND window);

 private:
  Result<void> apply(HWND window);
  void apply_again(HWND window);

  Connect connect_;
  std::unique_ptr<Taskbar> taskbar_;
  Badge badge_;
  bool quiet_ = false;
};

}  // namespace murra::shell::win32
