#include "shell/win32/main_window.hpp"

#include <dwmapi.h>

#include "shell/win32/dpi.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window_class.hpp"

namespace murra::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"com.murraworks.desktop.window";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
// The executable's icon group.
constexpr WORD kIconGroup = 32512;

// 96 dpi is a scale of 100%, so 800 logical pixels at 144 dpi become 1200.
int scale(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), 96);
}

HICON load_icon(int metric, UINT dpi) {
  int size = system_metric_for_dpi(metric, dpi);
  // Without a usable metric, the usual sizes at 100% stand in: 32 for the large icon, 16 for the
  // small one.
  if (size <= 0) size = metric == SM_CXICON ? 32 : 16;
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

UINT taskbar_button_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  // If the setting is missing or unreadable, the system counts as light.
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return false;
  }
  return light == 0;
}

Result<void> apply_theme(HWND window, Theme theme) {
  return set_dark_frame(window,
                        theme == Theme::dark || (theme == Theme::system && system_prefers_dark()));
}

// The class starts with DefWindowProcW because messages already arrive while CreateWindowExW runs,
// before the window holds a pointer to its object.
Result<void> register_class(HBRUSH background) {
  return register_window_class(kClassName, DefWindowProcW, [background](WNDCLASSEXW& type) {
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Painted before the page has painted anything, so the window never flashes white.
    type.hbrBackground = background;
  });
}

}  // namespace

Result<void> set_dark_frame(HWND window, bool dark, WindowAttributeSetter set) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack; Windows 10 1809 to 1909 knew it
  // as 19 and refuse 20.
  constexpr DWORD kDarkModeAttributes[] = {20, 19};
  const BOOL value = dark ? TRUE : FALSE;
  HRESULT result = E_FAIL;
  for (DWORD attribute : kDarkModeAttributes) {
    result = set(window, attribute, &value, sizeof value);
    if (SUCCEEDED(result)) return {};
  }
  // Reached only when both attributes were refused; the text describes the second refusal.
  return fail(hresult_text(result));
}

SIZE outer_size_for(int width, int height, UINT dpi) {
  RECT rect{0, 0, scale(width, dpi), scale(height, dpi)};
  // Grows the client rectangle by the frame at this dpi. Its left and top may turn negative, so
  // the size is taken as a difference and not from right and bottom alone.
  adjust_window_rect_for_dpi(rect, kStyle, kExStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

Result<std::shared_ptr<Win32Window>> Win32Window::create(const WindowDefinition& definition,
                                                         const std::string& identifier,
                                                         Callbacks callbacks, InvokeSink on_invoke,
                                                         const WebViewFactory& web_view) {
  std::shared_ptr<Win32Window> self(new Win32Window());
  self->label_ = definition.label;
  self->min_width_ = definition.min_width;
  self->min_height_ = definition.min_height;
  self->callbacks_ = std::move(callbacks);
  const auto& colour = definition.background;
  // One brush per process: the class keeps the first one it was given.
  static HBRUSH brush = CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
  self->background_ = brush;
  if (auto registered = register_class(brush); !registered)
    return std::unexpected(registered.error());

  const UINT dpi = system_dpi();
  const SIZE size = outer_size_for(definition.width, definition.height, dpi);
  HWND window = CreateWindowExW(kExStyle, kClassName, widen(definition.title).c_str(), kStyle,
                                CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr)
    return fail("cannot create the window: " + system_error_text(GetLastError()));
  self->window_ = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
  // Explorer runs with a user's rights: an elevated Murra must let its word through.
  if (taskbar_button_created() != 0) {
    ChangeWindowMessageFilterEx(window, taskbar_button_created(), MSGFLT_ALLOW, nullptr);
  }
  // The system placed it on a monitor whose scale may differ from the system's.
  const UINT actual = window_dpi(window);
  if (actual != dpi) {
    const SIZE scaled = outer_size_for(definition.width, definition.height, actual);
    SetWindowPos(window, nullptr, 0, 0, scaled.cx, scaled.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  self->big_icon_ = load_icon(SM_CXICON, actual);
  self->small_icon_ = load_icon(SM_CXSMICON, actual);
  if (self->big_icon_)
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->big_icon_));
  if (self->small_icon_) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->small_icon_));
  }
  (void)apply_theme(window, definition.theme);

  auto* raw = self.get();
  auto on_page_loaded = [raw] {
    WindowEvent loaded{WindowEvent::Kind::page_loaded};
    if (raw->callbacks_.on_event) raw->callbacks_.on_event(*raw, loaded);
  };
  auto host = web_view(
      WebViewContext{window, &definition, identifier, std::move(on_invoke), on_page_loaded});
  if (!host) {
    self->destroy();
    return std::unexpected(host.error());
  }
  self->web_view_ = std::move(*host);
  (void)self->web_view_->set_color_scheme(definition.theme);
  self->fit_web_view();
  if (definition.visible) ShowWindow(window, SW_SHOW);
  return self;
}

Win32Window::~Win32Window() {
  // The window goes first because it still uses the icons.
  destroy();
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void Win32Window::destroy() {
  // The web view lives inside the window, so it is released while its parent still exists.
  // DestroyWindow sends WM_NCDESTROY before it returns, which clears window_; a second call
  // therefore does nothing.
  web_view_.reset();
  if (window_ != nullptr) DestroyWindow(window_);
}

Result<void> Win32Window::gone() const {
  return fail("the window is gone");
}

Result<void> Win32Window::restore() {
  if (!alive()) return gone();
  // Only a minimised window is changed: SW_RESTORE on a maximised one would shrink it to its
  // normal size.
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

Result<void> Win32Window::show() {
  if (!alive()) return gone();
  // A page that stopped for good comes back when the user asks for the window.
  if (web_view_) web_view_->reload_if_stopped();
  ShowWindow(window_, SW_SHOW);
  return {};
}

Result<void> Win32Window::focus(std::optional<std::string>) {
  if (!alive()) return gone();
  // Succeeds when this process may take the foreground: a user's click, or a second start that
  // allowed it.
  BringWindowToTop(window_);
  if (!SetForegroundWindow(window_)) return fail("the system kept the window in the background");
  return {};
}

Result<void> Win32Window::hide() {
  if (!alive()) return gone();
  ShowWindow(window_, SW_HIDE);
  return {};
}

Result<bool> Win32Window::is_visible() const {
  // gone() yields a Result<void>, which does not fit here, so the same error is built directly.
  if (!alive()) return std::unexpected(Error{"the window is gone"});
  return IsWindowVisible(window_) != FALSE;
}

Result<bool> Win32Window::is_focused() const {
  if (!alive()) return std::unexpected(Error{"the window is gone"});
  return GetForegroundWindow() == window_;
}

Result<void> Win32Window::request_user_attention() {
  if (!alive()) return gone();
  if (GetForegroundWindow() == window_) return {};
  // Caption and taskbar button flash until the window comes to the foreground.
  FLASHWINFO flash{sizeof flash, window_, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&flash);
  return {};
}

Result<void> Win32Window::set_theme(Theme theme) {
  if (!alive()) return gone();
  // The frame and the page follow the theme together; each is tried even when the other fails.
  auto frame = apply_theme(window_, theme);
  auto page = web_view_ ? web_view_->set_color_scheme(theme) : Result<void>{};
  // If both fail, the frame's error is the one reported; if only the page fails, the page's is.
  return frame ? page : frame;
}

Result<void> Win32Window::evaluate_script(std::string script) {
  if (!alive() || !web_view_) return gone();
  return web_view_->evaluate_script(script);
}

void Win32Window::fit_web_view() {
  if (!web_view_ || !alive()) return;
  RECT client{};
  GetClientRect(window_, &client);
  web_view_->set_bounds(client);
}

LRESULT CALLBACK Win32Window::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Zero before create() stores the pointer and again after WM_NCDESTROY.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_;
  if (message == taskbar_button_created() && message != 0) {
    if (callbacks_.on_taskbar_button) callbacks_.on_taskbar_button(window);
    return 0;
  }
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE minimum = outer_size_for(min_width_, min_height_, window_dpi(window));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (callbacks_.on_scale_changed) callbacks_.on_scale_changed(window);
      return 0;
    }
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (web_view_) web_view_->parent_moved();
      break;
    case WM_SETFOCUS:
      if (web_view_) web_view_->focus();
      return 0;
    case WM_CLOSE: {
      WindowEvent event{WindowEvent::Kind::close_requested};
      if (callbacks_.on_event) callbacks_.on_event(*this, event);
      if (!event.veto_close) DestroyWindow(window);
      return 0;
    }
    case WM_ENDSESSION:
      if (wparam && callbacks_.on_session_end) callbacks_.on_session_end();
      return 0;
    case WM_NCDESTROY:
      web_view_.reset();
      window_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::shell::win32
