#pragma once

#include <string>
#include <vector>

#include "shell/win32/web_view_host.hpp"

namespace murra::shell::win32::testing {

// Stands in for the system web view, which cannot run here: records what the window asks of it
// and lets a test play the page's side of the bridge.
struct FakeWebViewState {
  RECT bounds{};
  int focused = 0;
  int reload_asks = 0;  // times the window asked for a stopped page to be reloaded
  std::vector<std::string> scripts;
  std::vector<Theme> color_schemes;
  InvokeSink on_invoke;
  std::string url;
};

class FakeWebView final : public WebViewHost {
 public:
  explicit FakeWebView(FakeWebViewState& state) : state_(state) {}
  void set_bounds(RECT bounds) override { state_.bounds = bounds; }
  void focus() override { ++state_.focused; }
  void parent_moved() override {}
  void reload_if_stopped() override { ++state_.reload_asks; }
  Result<void> evaluate_script(const std::string& script) override {
    state_.scripts.push_back(script);
    return {};
  }
  Result<void> set_color_scheme(Theme theme) override {
    state_.color_schemes.push_back(theme);
    return {};
  }

 private:
  FakeWebViewState& state_;
};

inline WebViewFactory fake_web_view(FakeWebViewState& state) {
  return [&state](WebViewContext context) -> Result<std::unique_ptr<WebViewHost>> {
    state.on_invoke = std::move(context.on_invoke);
    state.url = context.definition->url;
    return std::unique_ptr<WebViewHost>(new FakeWebView(state));
  };
}

}  // namespace murra::shell::win32::testing
