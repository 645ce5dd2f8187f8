// Test builds: a web view that shows nothing, so that the whole program runs where the system's
// runtime cannot (Wine). MURRA_TEST_WEB_VIEW=system asks for the real one.
#include <cstdlib>
#include <string_view>

#include "build_config.hpp"
#include "shell/win32/web_view_host.hpp"

namespace murra::shell::win32 {
namespace {

class StandInWebView final : public WebViewHost {
 public:
  void set_bounds(RECT) override {}
  void focus() override {}
  Result<void> evaluate_script(const std::string&) override { return {}; }
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> create_program_web_view(WebViewContext context) {
  const char* choice = std::getenv("MURRA_TEST_WEB_VIEW");
  if (build::kTestBuild && (choice == nullptr || std::string_view(choice) != "system")) {
    return std::unique_ptr<WebViewHost>(new StandInWebView());
  }
  return create_system_web_view(std::move(context));
}

}  // namespace murra::shell::win32
