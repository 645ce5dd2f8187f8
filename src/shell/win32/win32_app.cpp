#include "shell/win32/win32_app.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "shell/login_start.hpp"
#include "shell/report.hpp"
#include "shell/win32/app_identity.hpp"
#include "shell/win32/balloon_notifier.hpp"
#include "shell/win32/folders.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/message_loop.hpp"
#include "shell/win32/preferred_notifier.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_notifier.hpp"
#include "shell/win32/tray_icon.hpp"

namespace murra::shell {
namespace win32 {

std::vector<std::string> command_line_args() {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
  }
  return args;
}

namespace {

// Where no notification area exists, notes fail one by one and the program goes on.
class NoNotifier final : public Notifier {
 public:
  explicit NoNotifier(std::string why) : why_(std::move(why)) {}
  Result<void> show(const Notification&) override { return fail(why_); }
  void on_activated(std::function<void(Activation)>) override {}

 private:
  std::string why_;
};

class Win32App final : public App {
 public:
  Win32App(StateMap state, AppConfig config, std::unique_ptr<MessageLoop> loop,
           std::unique_ptr<SingleInstance> guard, std::unique_ptr<Notifier> notifier)
      : config_(std::move(config)),
        args_(command_line_args()),
        loop_(std::move(loop)),
        guard_(std::move(guard)),
        notifier_(std::move(notifier)) {
    state_ = std::move(state);
  }

  Result<void> post(std::function<void()> work) override { return loop_->post(std::move(work)); }

  std::shared_ptr<Window> window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->alive() && window->label() == label) return window;
    }
    return nullptr;
  }

  void exit(int status) override {
    if (on_event_) on_event_(*this, RunEvent::exit_requested);
    loop_->quit(status);
  }

  Result<void> restart() override {
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    // The new start must find no running instance, or it would only hand over to this one.
    guard_.reset();
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return fail(system_error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }

  std::span<const std::string> args() const override { return args_; }
  Result<std::filesystem::path> app_data_dir() const override {
    return win32::app_data_dir(config_.identifier);
  }
  const Clock& clock() const override { return system_clock(); }
  Notifier& notifier() override { return *notifier_; }
  LoginStart& login_start() override { return *login_start_; }

  Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry> entries) override {
    auto menu = Win32TrayMenu::create(std::move(entries));
    if (!menu) return std::unexpected(menu.error());
    return std::shared_ptr<TrayMenu>(std::move(*menu));
  }
  Result<TrayImage> decode_image(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }
  Result<void> create_tray_icon(TrayIconSpec spec) override {
    auto tray = Win32TrayIcon::create(*this, std::move(spec));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return {};
  }
  void set_login_start(std::unique_ptr<LoginStart> login_start) {
    login_start_ = std::move(login_start);
  }

  void set_second_start(SecondStartHandler handler) { second_start_ = std::move(handler); }
  void second_start(SecondStart start) {
    if (second_start_) second_start_(*this, std::move(start.args), std::move(start.cwd));
  }

  [[noreturn]] void run(const std::vector<WindowListener>& listeners, const SetupHook& setup,
                        const InvokeHandler& invoke, const WebViewFactory& web_view,
                        RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    for (const auto& definition : config_.windows) {
      Win32Window::Callbacks callbacks{
          .on_event =
              [this, &listeners](Win32Window& window, WindowEvent& event) {
                for (const auto& listener : listeners) listener(*this, window, event);
              },
          .on_session_end = [this] { end_session(); },
      };
      auto created = Win32Window::create(
          definition, config_.identifier, std::move(callbacks),
          [this, &invoke](Invoke call) -> InvokeResult {
            if (!invoke) return std::unexpected("\"Command " + call.command + " not found\"");
            return invoke(*this, call);
          },
          web_view);
      if (!created) {
        report("error while building Murra: ", created.error());
        std::fflush(nullptr);
        std::exit(1);
      }
      windows_.push_back(std::move(*created));
    }
    if (setup) {
      if (auto done = setup(*this); !done) {
        report("Failed to setup app: ", done.error());
        std::fflush(nullptr);
        std::exit(1);
      }
    }
    on_event_(*this, RunEvent::ready);
    const int status = loop_->run();
    finish(status);
  }

 private:
  [[noreturn]] void finish(int status) {
    on_event_(*this, RunEvent::exit);
    for (auto& window : windows_) window->destroy();
    windows_.clear();
    trays_.clear();
    notifier_.reset();
    guard_.reset();
    std::fflush(nullptr);
    std::exit(status);
  }

  // The system ends the process once this returns: deliver the exit event now. Nothing was
  // planned for this exit, so nothing is installed.
  void end_session() {
    if (ending_) return;
    ending_ = true;
    finish(0);
  }

  AppConfig config_;
  std::vector<std::string> args_;
  std::unique_ptr<MessageLoop> loop_;
  std::unique_ptr<SingleInstance> guard_;
  std::unique_ptr<Notifier> notifier_;
  std::vector<std::shared_ptr<Win32Window>> windows_;
  std::vector<std::unique_ptr<Win32TrayIcon>> trays_;
  std::unique_ptr<LoginStart> login_start_;
  SecondStartHandler second_start_;
  RunEventHandler on_event_;
  bool ending_ = false;
};

class Win32Builder final : public Builder {
 public:
  explicit Win32Builder(WebViewFactory web_view) : web_view_(std::move(web_view)) {}

  Result<std::unique_ptr<App>> build(AppConfig config) override {
    // Before any window: sizes are then in physical pixels on every monitor.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view's interfaces live in this thread's single-threaded apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return fail("cannot start COM: " + hresult_text(com));
    auto loop = MessageLoop::create();
    if (!loop) return std::unexpected(loop.error());

    // The guard comes first: a second start ends here, before any window or icon exists.
    std::unique_ptr<SingleInstance> guard;
    if (registered_.second_start) {
      auto acquired = SingleInstance::acquire(config.identifier, [this](SecondStart start) {
        if (app_) app_->second_start(std::move(start));
      });
      if (!acquired) return fail("Couldn't reach the running instance: " + acquired.error().text);
      if (!*acquired) {
        std::fflush(nullptr);
        std::exit(0);
      }
      guard = std::move(*acquired);
    }

    // Toasts find the program by its identity, which the installer's Start-menu shortcut must
    // carry; until the system knows it, or where it has no toasts at all, notes are balloons.
    (void)adopt_app_identity(config.identifier);
    if (auto programs = programs_dir(), executable = running_executable(); programs && executable) {
      (void)give_shortcut_identity(*programs / (widen(config.product_name) + L".lnk"), *executable,
                                   config.identifier);
    }
    std::unique_ptr<Notifier> balloons;
    if (auto made = BalloonNotifier::create(config.product_name)) {
      balloons = std::move(*made);
    } else {
      balloons = std::make_unique<NoNotifier>(made.error().text);
    }
    auto notifier = std::make_unique<PreferredNotifier>(
        [id = config.identifier]() -> Result<std::unique_ptr<Notifier>> {
          auto toasts = ToastNotifier::create(id);
          if (!toasts) return std::unexpected(toasts.error());
          return std::unique_ptr<Notifier>(std::move(*toasts));
        },
        std::move(balloons));
    auto app = std::make_unique<Win32App>(std::move(state_), std::move(config), std::move(*loop),
                                          std::move(guard), std::move(notifier));
    app->set_second_start(registered_.second_start);
    app->set_login_start(
        make_login_start(registered_.login_args.value_or(std::vector<std::string>{})));
    app_ = app.get();
    return std::unique_ptr<App>(std::move(app));
  }

  [[noreturn]] void run(std::unique_ptr<App> app, RunEventHandler on_event) override {
    auto* win32_app = static_cast<Win32App*>(app.release());
    win32_app->run(registered_.listeners, registered_.setup, registered_.invoke, web_view_,
                   std::move(on_event));
  }

 private:
  WebViewFactory web_view_;
  Win32App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Builder> make_win32_builder(WebViewFactory web_view) {
  return std::make_unique<Win32Builder>(std::move(web_view));
}

}  // namespace win32

std::unique_ptr<Builder> make_builder() {
  return win32::make_win32_builder(win32::create_program_web_view);
}

}  // namespace murra::shell
