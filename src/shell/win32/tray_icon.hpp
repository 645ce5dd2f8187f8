#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace murra::shell::win32 {

// The tray's menu as entries; the popup is built from them each time it opens, so changes show
// at the next opening. Main thread only.
class Win32TrayMenu final : public TrayMenu {
 public:
  static Result<std::shared_ptr<Win32TrayMenu>> create(std::vector<MenuEntry> entries);

  Result<std::vector<MenuEntry>> items() const override { return entries_; }
  Result<void> insert(std::size_t position, MenuEntry entry) override;
  Result<void> remove(std::string_view id) override;
  Result<bool> is_checked(std::string_view id) const override;
  Result<void> set_checked(std::string_view id, bool checked) override;

  // Shows the popup at `at` (its bottom left corner) and returns the picked entry's id (empty when
  // none), with a picked check item's mark already flipped.
  std::string pop_up(HWND owner, POINT at);

 private:
  explicit Win32TrayMenu(std::vector<MenuEntry> entries) : entries_(std::move(entries)) {}
  std::vector<MenuEntry> entries_;
};

// PNG bytes to RGBA pixels, through the system's imaging component.
Result<TrayImage> decode_png(std::span<const std::uint8_t> png);

// The notification area's one call: the system's Shell_NotifyIconW, or a test's recording.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// A notification-area icon with its menu; re-added, with its look of the moment, when Explorer
// restarts.
class Win32TrayIcon {
 public:
  static Result<std::unique_ptr<Win32TrayIcon>> create(App& app, TrayIconDefinition definition,
                                                       NotifyIconCall notify = Shell_NotifyIconW);
  ~Win32TrayIcon();
  HWND window() const { return window_; }
  const std::string& id() const { return definition_.id; }
  // A new image and tooltip. The icon in the notification area is modified, never added again;
  // one that is not there (no notification area yet) shows them once it is added.
  Result<void> set_look(std::string tooltip, const TrayImage& image);
  static constexpr UINT kIconMessage = WM_APP + 0x21;
  static constexpr UINT kIconId = 1;

 private:
  Win32TrayIcon(App& app, TrayIconDefinition definition, NotifyIconCall notify)
      : app_(app), definition_(std::move(definition)), notify_(std::move(notify)) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> add();
  NOTIFYICONDATAW icon_data(UINT flags) const;
  // `anchor`: where the notification area puts the menu, in screen coordinates.
  void event(UINT what, POINT anchor);

  App& app_;
  TrayIconDefinition definition_;
  NotifyIconCall notify_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
};

}  // namespace murra::shell::win32
