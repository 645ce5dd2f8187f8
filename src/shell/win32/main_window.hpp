#pragma once

#include <windows.h>

#include <dwmapi.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/win32/web_view_host.hpp"

namespace murra::shell::win32 {

using WindowAttributeSetter = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
// A dark or light title bar, set through `set` (the system's DwmSetWindowAttribute).
Result<void> set_dark_frame(HWND window, bool dark,
                            WindowAttributeSetter set = DwmSetWindowAttribute);

// The window's outer size for a client area of `width` × `height` logical pixels at `dpi`.
SIZE outer_size_for(int width, int height, UINT dpi);

// A top-level window holding the web view. Main thread only.
class Win32Window final : public Window {
 public:
  using EventSink = std::function<void(Win32Window&, WindowEvent&)>;

  struct Callbacks {
    EventSink on_event;
    // The session ends (log-off, shut-down): the process is about to be ended by the system.
    std::function<void()> on_session_end;
    // The taskbar made the window's button: at each show after a hide, and when Explorer starts
    // again.
    std::function<void(HWND)> on_taskbar_button;
    // The window moved to a monitor of another scale, and took its new size.
    std::function<void(HWND)> on_scale_changed = {};
  };

  // Created hidden unless the definition says otherwise; the page starts loading at once.
  static Result<std::shared_ptr<Win32Window>> create(const WindowDefinition& definition,
                                                     const std::string& identifier,
                                                     Callbacks callbacks, InvokeSink on_invoke,
                                                     const WebViewFactory& web_view);
  ~Win32Window() override;

  const std::string& label() const override { return label_; }
  Result<void> restore() override;
  Result<void> show() override;
  // The token is Wayland's: Windows has none to pass on.
  Result<void> focus(std::optional<std::string> activation_token) override;
  Result<void> hide() override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<void> request_user_attention() override;
  Result<void> set_theme(Theme theme) override;
  Result<void> evaluate_script(std::string script) override;

  bool alive() const { return window_ != nullptr; }
  HWND handle() const { return window_; }
  void destroy();

 private:
  Win32Window() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> gone() const;
  void fit_web_view();

  std::string label_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  int min_width_ = 0, min_height_ = 0;
  Callbacks callbacks_;
  std::unique_ptr<WebViewHost> web_view_;
};

}  // namespace murra::shell::win32
