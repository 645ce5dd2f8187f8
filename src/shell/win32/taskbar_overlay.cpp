/*
 * Draws the current badge as an icon and sets it as the overlay of the program's taskbar buttons.
 * show() stores the badge and applies it to the visible windows, while button_created() and
 * scale_changed() apply the stored badge again to one window. All three work through apply(),
 * which connects to the taskbar at the first badge to be drawn, and share quiet_, which keeps
 * show() from returning one failure after another.
 */
#include "shell/win32/taskbar_overlay.hpp"

#include <shobjidl.h>

#include "shell/report.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/icons.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

struct SystemTaskbar final : TaskbarOverlay::Taskbar {
  HRESULT set_overlay_icon(HWND window, HICON icon, const wchar_t* description) override {
    return list->SetOverlayIcon(window, icon, description);
  }
  ComPtr<ITaskbarList3> list;
};

}  // namespace

Result<std::unique_ptr<TaskbarOverlay::Taskbar>> TaskbarOverlay::system_taskbar() {
  auto taskbar = std::make_unique<SystemTaskbar>();
  HRESULT r = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                               reinterpret_cast<void**>(&taskbar->list.raw));
  if (SUCCEEDED(r)) r = taskbar->list->HrInit();
  if (FAILED(r)) return fail("cannot reach the taskbar: " + hresult_text(r));
  return std::unique_ptr<Taskbar>(std::move(taskbar));
}

Result<void> TaskbarOverlay::apply(HWND window) {
  if (!taskbar_) {
    // Nothing was ever shown, so there is nothing to take away.
    if (badge_.kind == Badge::Kind::none) return {};
    // A failed connection leaves taskbar_ null, so the next badge tries again.
    auto connected = connect_();
    if (!connected) return std::unexpected(connected.error());
    taskbar_ = std::move(*connected);
  }
  HICON icon = nullptr;
  std::wstring description;
  // For a badge of kind none, both the icon and the description pointer stay null, which takes the
  // overlay away.
  if (badge_.kind != Badge::Kind::none) {
    // A small icon at the window's scale.
    int size = system_metric_for_dpi(SM_CXSMICON, window_dpi(window));
    if (size <= 0) size = 16;
    icon = icon_from(draw_badge_icon(size, badge_));
    if (icon == nullptr) return fail("cannot make the badge's icon");
    description = widen(badge_description(badge_));
  }
  const HRESULT r = taskbar_->set_overlay_icon(window, icon, icon ? description.c_str() : nullptr);
  // The taskbar keeps its own copy.
  if (icon) DestroyIcon(icon);
  if (FAILED(r)) return fail("the taskbar took no overlay: " + hresult_text(r));
  return {};
}

Result<void> TaskbarOverlay::show(const Badge& badge, std::span<const HWND> windows) {
  badge_ = badge;
  Result<void> shown;
  for (HWND window : windows) {
    if (!IsWindowVisible(window)) continue;  // no button
    // A failure does not stop the loop: the other windows still get the badge, and the first error
    // is the one kept.
    if (auto applied = apply(window); !applied && shown) shown = applied;
  }
  // With no visible window nothing was tried, which counts as success and also ends the quiet
  // state.
  if (shown) {
    quiet_ = false;
    return shown;
  }
  if (quiet_) return {};
  quiet_ = true;
  return shown;
}

void TaskbarOverlay::button_created(HWND window) {
  // A new button has no overlay.
  if (badge_.kind == Badge::Kind::none) return;
  apply_again(window);
}

void TaskbarOverlay::scale_changed(HWND window) {
  if (badge_.kind == Badge::Kind::none || !IsWindowVisible(window)) return;
  apply_again(window);
}

void TaskbarOverlay::apply_again(HWND window) {
  if (auto applied = apply(window); !applied) {
    report("Couldn't show the badge on the taskbar: ", applied.error());
    // The failure has been reported here, so a show() that fails next returns success.
    quiet_ = true;
    return;
  }
  quiet_ = false;
}

}  // namespace murra::shell::win32
