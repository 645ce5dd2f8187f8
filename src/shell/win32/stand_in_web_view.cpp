// Test builds: a web view that shows nothing, so that the whole program runs where the system's
// runtime cannot (Wine). MURRA_TEST_WEB_VIEW=system asks for the real one.
//
// MURRA_TEST_BRIDGE names a folder through which a test plays the page: each line it appends to
// `calls` there is taken as a message the page posted and goes the way a real one goes (with the
// window's own address as its source), and each answer is appended as a line to `answers`; each
// script handed to the page is appended as a line to `scripts`.
//
// Its one page "loads" at once: the load is told from the message loop, as the real web view
// tells it once its first navigation has ended.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "build_config.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/web_view_host.hpp"

namespace murra::shell::win32 {
namespace {

constexpr UINT kBridgePollMs = 100;

class StandInWebView final : public WebViewHost {
 public:
  StandInWebView(WebViewContext context, std::filesystem::path bridge)
      : label_(context.definition ? context.definition->label : ""),
        url_(context.definition ? context.definition->url : ""),
        on_invoke_(std::move(context.on_invoke)),
        on_page_loaded_(std::move(context.on_page_loaded)),
        bridge_(std::move(bridge)) {
    // Polled on the main thread, where the real web view delivers its messages too.
    if (!bridge_.empty()) timer_ = SetTimer(nullptr, 0, kBridgePollMs, on_timer);
    if (timer_ != 0) bridges()[timer_] = this;
    load_timer_ = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, on_load_timer);
    if (load_timer_ != 0) loads()[load_timer_] = this;
  }
  ~StandInWebView() override {
    if (load_timer_ != 0) {
      KillTimer(nullptr, load_timer_);
      loads().erase(load_timer_);
    }
    if (timer_ == 0) return;
    KillTimer(nullptr, timer_);
    bridges().erase(timer_);
  }

  void set_bounds(RECT) override {}
  void focus() override {}
  void parent_moved() override {}
  // Its page has no process of its own that could crash.
  void reload_if_stopped() override {}
  Result<void> evaluate_script(const std::string& script) override {
    if (bridge_.empty()) return {};
    std::ofstream out(bridge_ / L"scripts", std::ios::binary | std::ios::app);
    out << script << '\n';
    return {};
  }
  Result<void> set_color_scheme(Theme) override { return {}; }

 private:
  static std::map<UINT_PTR, StandInWebView*>& bridges() {
    static std::map<UINT_PTR, StandInWebView*> open;
    return open;
  }

  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    if (auto found = bridges().find(id); found != bridges().end()) found->second->poll();
  }

  static std::map<UINT_PTR, StandInWebView*>& loads() {
    static std::map<UINT_PTR, StandInWebView*> pending;
    return pending;
  }

  static void CALLBACK on_load_timer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto found = loads().find(id);
    if (found == loads().end()) return;
    StandInWebView* self = found->second;
    loads().erase(found);
    self->load_timer_ = 0;
    if (self->on_page_loaded_) self->on_page_loaded_();
  }

  // Takes the complete lines added to `calls` since the last look; a line still being written
  // waits for the next one.
  void poll() {
    if (busy_) return;  // a call's handler may run a nested message loop
    busy_ = true;
    std::string added;
    {
      std::ifstream in(bridge_ / L"calls", std::ios::binary);
      in.seekg(static_cast<std::streamoff>(read_), std::ios::beg);
      if (in) added.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto end = added.rfind('\n');
    if (end != std::string::npos) {
      read_ += end + 1;
      std::string_view lines(added.data(), end + 1);
      while (!lines.empty()) {
        const auto next = lines.find('\n');
        answer(lines.substr(0, next));
        lines.remove_prefix(next + 1);
      }
    }
    busy_ = false;
  }

  void answer(std::string_view message) {
    auto reply = answer_bridge_message(message, label_, url_, on_invoke_);
    if (!reply) return;
    std::ofstream out(bridge_ / L"answers", std::ios::binary | std::ios::app);
    out << *reply << '\n';
  }

  std::string label_;
  std::string url_;
  InvokeSink on_invoke_;
  std::function<void()> on_page_loaded_;
  std::filesystem::path bridge_;
  UINT_PTR timer_ = 0;
  UINT_PTR load_timer_ = 0;
  std::size_t read_ = 0;
  bool busy_ = false;
};

std::filesystem::path test_bridge_folder() {
  const char* folder = std::getenv("MURRA_TEST_BRIDGE");
  if (folder == nullptr || *folder == '\0') return {};
  return std::filesystem::path(widen(folder));
}

}  // namespace

Result<std::unique_ptr<WebViewHost>> create_program_web_view(WebViewContext context) {
  if constexpr (build::kTestBuild) {
    const char* choice = std::getenv("MURRA_TEST_WEB_VIEW");
    if (choice == nullptr || std::string_view(choice) != "system") {
      return std::unique_ptr<WebViewHost>(
          new StandInWebView(std::move(context), test_bridge_folder()));
    }
  }
  return create_system_web_view(std::move(context));
}

}  // namespace murra::shell::win32
