#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/error.hpp"

namespace murra::shell::win32 {

// The web view inside a window. Main thread only; the page starts loading at creation.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // The web view fills `bounds` of its parent's client area (physical pixels).
  virtual void set_bounds(RECT bounds) = 0;
  virtual void focus() = 0;
  // The parent window moved: pop-ups of the page (drop-downs, input method windows) follow it.
  virtual void parent_moved() = 0;
  // Reloads a page that stopped after too many crashes and was left so; a live page stays.
  virtual void reload_if_stopped() = 0;
  // Hands a script to the page's top document; its outcome is not awaited.
  virtual Result<void> evaluate_script(const std::string& script) = 0;
  // What the page's prefers-color-scheme answers; `system` follows the system's choice.
  virtual Result<void> set_color_scheme(Theme theme) = 0;
};

struct WebViewContext {
  HWND parent = nullptr;
  const WindowDefinition* definition = nullptr;
  std::string identifier;  // the application identifier; names the profile folder
  InvokeSink on_invoke;
  // A navigation of the page ended (loaded, or given up on); called from the message loop.
  std::function<void()> on_page_loaded;
};

using WebViewFactory = std::function<Result<std::unique_ptr<WebViewHost>>(WebViewContext)>;

// The system web view runtime. Fails with a text that tells the user what to install when the
// runtime is missing.
Result<std::unique_ptr<WebViewHost>> create_system_web_view(WebViewContext context);

// The program's web view: the system's, or in test builds a stand-in that shows nothing unless
// MURRA_TEST_WEB_VIEW is "system".
Result<std::unique_ptr<WebViewHost>> create_program_web_view(WebViewContext context);

}  // namespace murra::shell::win32
