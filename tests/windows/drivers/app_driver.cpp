// The Windows application shell with a stand-in web view, as the program assembles it: the
// single-instance guard first, the close listener, a setup hook. Usage: app_driver RECORD [ARGS…]
// Writes RECORD.ready (its own arguments, one per line) once set up. A later start brings the
// window forward; then it writes RECORD (whether the window is visible and in front) and exits
// with status 3, writing RECORD.exit on the exit event.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "../fake_web_view.hpp"
#include "lib/lifecycle.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "shell/win32/win32_app.hpp"

namespace fs = std::filesystem;
using namespace murra;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  static const fs::path record = argv[1];
  static shell::win32::testing::FakeWebViewState web;
  auto builder = shell::win32::make_win32_builder(shell::win32::testing::fake_web_view(web));
  builder->single_instance([](shell::App& app, std::vector<std::string> args, std::string cwd,
                              std::optional<std::string> token) {
    on_second_start(app, std::move(args), std::move(cwd), std::move(token));
    // Queued behind the steps that bring the window forward.
    (void)app.post([&app] {
      auto window = app.window(kMainWindowLabel);
      std::ofstream out(fs::path(record.wstring() + L".part"), std::ios::binary);
      out << "visible " << (window && window->is_visible().value_or(false)) << '\n'
          << "focused " << (window && window->is_focused().value_or(false)) << '\n';
      out.close();
      fs::rename(fs::path(record.wstring() + L".part"), record);
      app.exit(3);
    });
  });
  // The stand-in web view makes no page calls.
  builder->invoke_handler(
      [](shell::App&, const shell::Invoke&) -> shell::InvokeResult { return "null"; });
  builder->on_window_event(hide_on_close);
  builder->setup([](shell::App& app) -> Result<void> {
    std::ofstream out(fs::path(record.wstring() + L".ready"), std::ios::binary);
    for (const auto& arg : app.args()) out << arg << '\n';
    return {};
  });
  auto app = builder->build(app_config());
  if (!app) return 2;
  builder->run(std::move(*app), [](shell::App&, shell::RunEvent event) {
    if (event == shell::RunEvent::exit)
      std::ofstream(fs::path(record.wstring() + L".exit")).close();
  });
  return 1;
}
