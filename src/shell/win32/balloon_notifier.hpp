#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/notifications.hpp"

namespace murra::shell::win32 {

// Desktop notifications as balloons of a notification-area icon of our own, shown only while its
// balloon is (a hidden icon brings up none). A click on a balloon is taken to be on the last one
// shown (the system says no more than that) and hands back its extra data. Clicks arrive on the
// thread that created the notifier, from its message loop; show() may be called from any thread.
class BalloonNotifier final : public Notifier {
 public:
  static Result<std::unique_ptr<BalloonNotifier>> create(std::string product_name);
  ~BalloonNotifier() override;

  void show(const Notification& notification, Failed failed) override;
  // Shows at once; the result says whether the system took it.
  Result<void> show_now(const Notification& notification);
  // Takes the balloon away when the last one shown is of the group: the system shows no other.
  void withdraw(const std::string& group) override;
  void on_activated(std::function<void(Activation)> handler) override;

  // The window that receives the icon's messages.
  HWND window() const { return window_; }
  // The message that the icon sends to window().
  static constexpr UINT kIconMessage = WM_APP + 0x31;
  // The class of window(); the notification area reports clicks to it.
  static constexpr wchar_t kWindowClass[] = L"com.murraworks.desktop.notifications";
  static constexpr UINT kIconId = 2;

 private:
  BalloonNotifier() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> add_icon();
  void hide_icon();
  void clicked();

  std::wstring tip_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  std::mutex lock_;
  bool icon_added_ = false;
  std::optional<Notification> last_shown_;
  std::function<void(Activation)> handler_;
};

}  // namespace murra::shell::win32
