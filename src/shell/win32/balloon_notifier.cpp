#include "shell/win32/balloon_notifier.hpp"

#include <shellapi.h>

#include <algorithm>

#include "shell/win32/text.hpp"
#include "shell/win32/window_class.hpp"

namespace murra::shell::win32 {
namespace {

// Copies as much of `text` as fits, never cutting a surrogate pair in two.
template <size_t N>
void copy_text(wchar_t (&out)[N], const std::wstring& text) {
  // One place is kept for the terminator. With N = 4 and two letters followed by a surrogate pair,
  // the length starts at 3, the unit at index 2 is the pair's first half, and only the two letters
  // are copied.
  size_t length = std::min(text.size(), N - 1);
  if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::copy_n(text.data(), length, out);
  out[length] = L'\0';
}

// The window and the id together name the icon, so every call about it has to start from this same
// pair.
NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = BalloonNotifier::kIconId;
  return data;
}

}  // namespace

// The tip and the message number are filled in before the window is made, because window_proc
// already runs during CreateWindowExW. The window is given the notifier's address, so the object
// must stay where it is on the heap.
Result<std::unique_ptr<BalloonNotifier>> BalloonNotifier::create(std::string product_name) {
  if (auto registered = register_window_class(kWindowClass, window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  std::unique_ptr<BalloonNotifier> notifier(new BalloonNotifier());
  notifier->tip_ = widen(product_name);
  notifier->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window, not a message-only one: only those hear that Explorer restarted.
  notifier->window_ =
      CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, notifier->tip_.c_str(), WS_POPUP, 0, 0, 0, 0,
                      nullptr, nullptr, GetModuleHandleW(nullptr), notifier.get());
  if (notifier->window_ == nullptr) return fail(system_error_text(GetLastError()));
  return notifier;
}

// Must run on the thread that created the notifier, as DestroyWindow works only there. The icon
// goes first because it is identified by its window.
BalloonNotifier::~BalloonNotifier() {
  if (window_ == nullptr) return;
  if (icon_added_) {
    NOTIFYICONDATAW data = icon_data(window_);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  DestroyWindow(window_);
}

// Callers hold lock_ already; it is not taken here, since the mutex is not recursive.
Result<void> BalloonNotifier::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_STATE | NIF_ICON;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
  if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  copy_text(data.szTip, tip_);
  data.dwState = NIS_HIDDEN;
  data.dwStateMask = NIS_HIDDEN;
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    return fail("the notification area took no icon for the notifications");
  }
  // The version belongs to the added icon, so it is set again after each NIM_ADD. It decides how
  // window_proc has to unpack the icon's messages.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  icon_added_ = true;
  return {};
}

void BalloonNotifier::show(const Notification& notification, Failed failed) {
  // The lock is released by the time failed runs, so the callback may use the notifier again.
  if (auto shown = show_now(notification); !shown) failed(shown.error());
}

Result<void> BalloonNotifier::show_now(const Notification& notification) {
  std::lock_guard guard(lock_);
  if (!icon_added_) {
    if (auto added = add_icon(); !added) return added;
  }
  NOTIFYICONDATAW data = icon_data(window_);
  // A hidden icon brings up no balloon: it shows while its balloon does.
  data.uFlags = NIF_INFO | NIF_STATE;
  data.dwState = 0;
  data.dwStateMask = NIS_HIDDEN;
  copy_text(data.szInfoTitle, widen(notification.title));
  copy_text(data.szInfo, widen(notification.body));
  // An empty text would take the balloon away instead of showing it.
  if (data.szInfo[0] == L'\0') copy_text(data.szInfo, L" ");
  data.dwInfoFlags = NIIF_NONE;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return fail("the notification area did not take the notification");
  }
  last_shown_ = notification;
  // A balloon has no buttons: what comes back is the notification as it was offered.
  last_shown_->actions.clear();
  return {};
}

void BalloonNotifier::withdraw(const std::string& group) {
  std::lock_guard guard(lock_);
  if (!icon_added_ || !last_shown_ || last_shown_->group != group) return;
  NOTIFYICONDATAW data = icon_data(window_);
  // An empty text takes the balloon away; the hidden icon goes with it.
  data.uFlags = NIF_INFO | NIF_STATE;
  data.szInfo[0] = L'\0';
  data.dwState = NIS_HIDDEN;
  data.dwStateMask = NIS_HIDDEN;
  Shell_NotifyIconW(NIM_MODIFY, &data);
  // With the record gone, a late click reaches the handler without a notification, and a second
  // withdrawal does nothing.
  last_shown_.reset();
}

// Leaves last_shown_ in place, because on a click window_proc hides the icon first and clicked()
// reads the record afterwards. It takes the lock itself, so no caller may hold it.
void BalloonNotifier::hide_icon() {
  std::lock_guard guard(lock_);
  if (!icon_added_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_STATE;
  data.dwState = NIS_HIDDEN;
  data.dwStateMask = NIS_HIDDEN;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void BalloonNotifier::on_activated(std::function<void(Activation)> handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void BalloonNotifier::clicked() {
  std::function<void(Activation)> handler;
  std::optional<Notification> shown;
  {
    std::lock_guard guard(lock_);
    handler = handler_;
    shown = last_shown_;
  }
  if (handler) handler(Activation{std::string(kClickAction), std::nullopt, std::move(shown)});
}

LRESULT CALLBACK BalloonNotifier::window_proc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  auto* self = window_owner<BalloonNotifier>(window, message, lparam);
  if (self != nullptr) {
    if (message == kIconMessage) {
      // Version 4: the event in the low word, the icon's id in the high word.
      if (HIWORD(lparam) != kIconId) return 0;
      const UINT event = LOWORD(lparam);
      if (event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONTIMEOUT ||
          event == NIN_BALLOONHIDE) {
        self->hide_icon();
      }
      if (event == NIN_BALLOONUSERCLICK) self->clicked();
      return 0;
    }
    // RegisterWindowMessageW gives 0 on failure, which is also the number of WM_NULL; the second
    // test keeps such messages out.
    if (message == self->taskbar_created_ && self->taskbar_created_ != 0) {
      std::lock_guard guard(self->lock_);
      // The restarted taskbar no longer has the icon. The flag is cleared before adding, so that
      // if this attempt fails the next show_now tries again.
      self->icon_added_ = false;
      (void)self->add_icon();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::shell::win32
