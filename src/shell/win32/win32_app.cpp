/*
 * Runs the desktop program on Windows: a builder sets up the process and gathers the parts, then
 * hands them to an app object that owns the windows, tray icons, notifier and instance guard until
 * it closes. Order matters: prepare() makes the message loop and acquire_instance_guard() the
 * guard, both of which make_app() moves out, and start_toolkit() leaves a flag that
 * make_notifier() reads. A failure to make the loop, the guard or a window goes back to the caller
 * as an error, while a failure around toasts, balloons or the log file costs just that feature.
 */
#include "shell/win32/win32_app.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "shell/installer_folder.hpp"
#include "shell/report.hpp"
#include "shell/report_log.hpp"
#include "shell/win32/app_identity.hpp"
#include "shell/win32/balloon_notifier.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/folders.hpp"
#include "shell/win32/installer_start.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/message_loop.hpp"
#include "shell/win32/preferred_notifier.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/taskbar_overlay.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_activator.hpp"
#include "shell/win32/toast_notifier.hpp"
#include "shell/win32/tray_icon.hpp"

namespace murra::shell {
namespace win32 {

std::vector<std::string> command_line_args() {
  std::vector<std::string> args;
  int count = 0;
  // CommandLineToArgvW returns the pointer array and its strings as one block, so a single
  // LocalFree releases them all. If it fails, the result is an empty list rather than an error, so
  // callers can't count on a first element.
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
  // Calls `failed` before show() returns, with the reason that was kept at construction.
  void show(const Notification&, Failed failed) override { failed(Error{why_}); }
  void withdraw(const std::string&) override {}
  void on_activated(std::function<void(Activation)>) override {}

 private:
  std::string why_;
};

// Clicks come from the notifier and from the toast activator; the one handler hears both.
class ActivatedNotifier final : public Notifier {
 public:
  // Both pointers must be set, as the methods use them unchecked; make_notifier() builds this
  // wrapper only once the activator is registered.
  ActivatedNotifier(std::unique_ptr<Notifier> inner, std::unique_ptr<ToastActivator> activator)
      : inner_(std::move(inner)), activator_(std::move(activator)) {}
  void show(const Notification& notification, Failed failed) override {
    inner_->show(notification, std::move(failed));
  }
  void withdraw(const std::string& group) override { inner_->withdraw(group); }
  void on_activated(std::function<void(Activation)> handler) override {
    // The activator gets a copy and the inner notifier the original: moving first would leave an
    // empty handler for the second call.
    activator_->on_activated(handler);
    inner_->on_activated(std::move(handler));
  }

 private:
  std::unique_ptr<Notifier> inner_;
  std::unique_ptr<ToastActivator> activator_;
};

// The running app. Its loop and guard come ready-made from the builder, and windows and trays are
// added as they are opened. After close() the notifier and the guard are gone, so notifier() must
// not be called any more.
class Win32App final : public RunningApp {
 public:
  Win32App(AppConfig config, StateMap state, Extensions extensions,
           std::unique_ptr<MessageLoop> loop, std::unique_ptr<SingleInstance> guard,
           WebViewFactory web_view)
      : RunningApp(std::move(config), std::move(state)),
        args_(command_line_args()),
        loop_(std::move(loop)),
        guard_(std::move(guard)),
        notifier_(std::move(extensions.notifier)),
        login_start_(std::move(extensions.login_start)),
        installer_(std::move(extensions.installer)),
        web_view_(std::move(web_view)) {}

  Result<void> post(std::function<void()> work) override { return loop_->post(std::move(work)); }

  // A closed window stays in the list until close(), so the alive() test is what hides it: if a
  // dead "main" is followed by a live "main", the live one is returned. Null means no live window
  // has the label.
  std::shared_ptr<Window> window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->alive() && window->label() == label) return window;
    }
    return nullptr;
  }

  Result<void> restart() override {
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    // The new start must find no running instance, or it would only hand over to this one.
    guard_.reset();
    // A copy, because CreateProcessW may write into the command line it is given. It is the whole
    // original line, so the new process starts with the same arguments.
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return fail(system_error_text(GetLastError()));
    }
    // Closing these handles doesn't end the new process; it only gives up this one's references to
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }

  // The span points into `args_`, which is filled once at construction and must stay unchanged
  // while callers hold it.
  std::span<const std::string> args() const override { return args_; }
  Result<std::filesystem::path> app_data_dir() const override {
    // The namespace is spelled out because the bare name would find this member instead of the
    // free function.
    return win32::app_data_dir(config().identifier);
  }
  const Clock& clock() const override { return system_clock(); }
  Notifier& notifier() override { return *notifier_; }
  LoginStart& login_start() override { return *login_start_; }
  Installer& installer() override { return *installer_; }

  Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry> entries) override {
    auto menu = Win32TrayMenu::create(std::move(entries));
    if (!menu) return std::unexpected(menu.error());
    return std::shared_ptr<TrayMenu>(std::move(*menu));
  }
  Result<TrayImage> decode_image(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }
  Result<void> create_tray_icon(TrayIconDefinition definition) override {
    auto tray = Win32TrayIcon::create(*this, std::move(definition));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return {};
  }
  Result<void> set_tray_icon_look(std::string_view id, std::string tooltip,
                                  TrayImage image) override {
    // The first icon with this id takes the new look. create_tray_icon() doesn't check for
    // repeated ids, so a second icon with the same id would keep its old look.
    for (auto& tray : trays_) {
      if (tray->id() == id) return tray->set_look(std::move(tooltip), image);
    }
    return fail("there is no tray icon \"" + std::string(id) + "\"");
  }
  Result<void> show_badge(Badge badge) override {
    // The handles are gathered anew on each call, so windows opened or closed since the last badge
    // are taken into account.
    std::vector<HWND> buttons;
    for (const auto& window : windows_) {
      if (window->alive()) buttons.push_back(window->handle());
    }
    return taskbar_.show(badge, buttons);
  }

 protected:
  // The callbacks hold a bare `this`, so the windows must be destroyed while the app still exists;
  // close() sees to that.
  Result<void> open_window(const WindowDefinition& definition, WindowEventSink on_event,
                           InvokeSink on_invoke) override {
    Win32Window::Callbacks callbacks{
        .on_event = [on_event = std::move(on_event)](
                        Win32Window& window, WindowEvent& event) { on_event(window, event); },
        .on_session_end = [this] { end_session(); },
        .on_taskbar_button = [this](HWND window) { taskbar_.button_created(window); },
        .on_scale_changed = [this](HWND window) { taskbar_.scale_changed(window); },
    };
    auto created = Win32Window::create(definition, config().identifier, std::move(callbacks),
                                       std::move(on_invoke), web_view_);
    if (!created) return std::unexpected(created.error());
    // Until here window() can't find the new window, so a callback that runs during create() would
    // not see it by its label.
    windows_.push_back(std::move(*created));
    return {};
  }

  int run_loop() override { return loop_->run(); }
  void quit_loop(int status) override { loop_->quit(status); }

  void close() override {
    // Others may still hold a shared pointer from window(), so clearing the list alone might leave
    // a window open; destroy() is called on each one first.
    for (auto& window : windows_) window->destroy();
    windows_.clear();
    trays_.clear();
    taskbar_ = TaskbarOverlay();
    notifier_.reset();
    guard_.reset();
  }

 private:
  // The system ends the process once this returns: deliver the exit event now. Nothing was
  // planned for this exit, so nothing is installed.
  void end_session() {
    // Every window carries the session-end callback, so this can be called several times: with
    // three windows, the first call finishes the app and the other two return here. The flag is
    // set before finish(), which also stops a nested call.
    if (ending_) return;
    ending_ = true;
    finish(0);
  }

  std::vector<std::string> args_;
  // Members are destroyed in reverse order of declaration, so the loop outlives the windows, trays
  // and notifier declared below it.
  std::unique_ptr<MessageLoop> loop_;
  std::unique_ptr<SingleInstance> guard_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LoginStart> login_start_;
  std::unique_ptr<Installer> installer_;
  WebViewFactory web_view_;
  std::vector<std::shared_ptr<Win32Window>> windows_;
  std::vector<std::unique_ptr<Win32TrayIcon>> trays_;
  TaskbarOverlay taskbar_;
  bool ending_ = false;
};

// Carries what the early steps produce over to the later ones: the loop and the guard for the app,
// and the shortcut flag for the notifier.
class Win32Builder final : public Builder {
 public:
  explicit Win32Builder(WebViewFactory web_view) : web_view_(std::move(web_view)) {}

 protected:
  Result<void> prepare() override {
    // Before any window: sizes are then in physical pixels on every monitor.
    make_process_dpi_aware();
    // The web view's interfaces live in this thread's single-threaded apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE, which says that COM was already started on this thread in the same mode, counts as
    // success here. A thread already in the other threading mode gives an error and stops the
    // start.
    if (FAILED(com)) return fail("cannot start COM: " + hresult_text(com));
    auto loop = MessageLoop::create();
    if (!loop) return std::unexpected(loop.error());
    loop_ = std::move(*loop);
    return {};
  }

  Result<bool> acquire_instance_guard(const AppConfig& config,
                                      SecondStartSink on_second_start) override {
    auto acquired = SingleInstance::acquire(
        config.identifier, [on_second_start = std::move(on_second_start)](SecondStart start) {
          on_second_start(std::move(start.args), std::move(start.cwd), std::nullopt);
        });
    if (!acquired) return std::unexpected(acquired.error());
    guard_ = std::move(*acquired);
    // Three outcomes: an error, true when this process now holds the guard, and false when
    // acquire() succeeded but gave no guard.
    return guard_ != nullptr;
  }

  Result<void> start_toolkit(const AppConfig& config) override {
    // Toasts find the program by its identity, which the installer's Start-menu shortcut must
    // carry; until the system knows it, or where it has no toasts at all, notes are balloons.
    (void)adopt_app_identity(config.identifier);
    // Both paths are needed: the folder to find the shortcut and the executable to compare it
    // with. If either is missing the flag stays false, and the start goes on all the same.
    if (auto programs = programs_dir(), executable = running_executable(); programs && executable) {
      auto given = give_shortcut_identity(*programs / (widen(config.product_name) + L".lnk"),
                                          *executable, config.identifier, toast_activator_clsid());
      // False if the shortcut couldn't be handled or belongs to another program; toasts are then
      // not told to send their clicks through the activator.
      shortcut_names_activator_ = given && *given != ShortcutIdentity::other_program;
    }
    return {};
  }

  std::unique_ptr<Notifier> make_notifier(const AppConfig& config) override {
    std::unique_ptr<Notifier> balloons;
    if (auto made = BalloonNotifier::create(config.product_name)) {
      balloons = std::move(*made);
    } else {
      // The balloon's error text is kept, so each note that fails later can say why.
      balloons = std::make_unique<NoNotifier>(made.error().text);
    }
    // Registered on the main thread, whose message loop then takes the system's calls; a start
    // that the system made to deliver a click gets that click once the loop runs.
    // The toasts' buttons carry values that only this run issued, which the activator takes.
    auto values = std::make_shared<ToastActionValues>();
    auto activator = ToastActivator::register_class(toast_activator_clsid(), values);
    if (!activator)
      report("Couldn't take clicks from the notification centre: ", activator.error());
    // Needs both halves: with the class registered but the shortcut refused this is false, and
    // likewise the other way round.
    bool through_activator = activator && shortcut_names_activator_;
    // The function keeps its own copies of the id and the flag and a share of `values`, since it
    // may run after this call has ended. The activator was given the same `values` object, so both
    // sides work with one set.
    auto notifier = std::make_unique<PreferredNotifier>(
        [id = config.identifier, through_activator,
         values = std::move(values)]() -> Result<std::unique_ptr<Notifier>> {
          auto toasts = ToastNotifier::create(id, through_activator, values);
          if (!toasts) return std::unexpected(toasts.error());
          return std::unique_ptr<Notifier>(std::move(*toasts));
        },
        std::move(balloons));
    if (!activator) return notifier;
    return std::make_unique<ActivatedNotifier>(std::move(notifier), std::move(*activator));
  }

  std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args) override {
    // Qualified, because the bare name would find this member and call itself without end.
    return shell::make_login_start(std::move(launch_args));
  }

  std::unique_ptr<Installer> make_installer(const AppConfig& config) override {
    // The installer of the update this version came from has ended by now, or soon will.
    if (auto temp = temp_dir()) remove_installer_folders(*temp, config.product_name);
    return shell::make_installer(config.product_name);
  }

  std::unique_ptr<RunningApp> make_app(AppConfig config, Extensions extensions,
                                       StateMap state) override {
    // Moves the loop and the guard out, so a builder can make one app only, and only after
    // prepare() and acquire_instance_guard() have run.
    return std::make_unique<Win32App>(std::move(config), std::move(state), std::move(extensions),
                                      std::move(loop_), std::move(guard_), web_view_);
  }

 private:
  WebViewFactory web_view_;
  std::unique_ptr<MessageLoop> loop_;
  std::unique_ptr<SingleInstance> guard_;
  bool shortcut_names_activator_ = false;
};

}  // namespace

std::unique_ptr<Builder> make_win32_builder(WebViewFactory web_view) {
  return std::make_unique<Win32Builder>(std::move(web_view));
}

}  // namespace win32

std::unique_ptr<Builder> make_builder() {
  return win32::make_win32_builder(win32::create_program_web_view);
}

// Murra.exe has no console: its standard error reaches nobody, so the same lines also go to a
// file that a user or a support desk can open, kept beside the web view's profile.
void keep_report_lines(std::string_view identifier) {
  // Each failure below is reported and ends the attempt without setting a log, so the program runs
  // on without the file.
  auto folder = win32::local_app_data_dir(identifier);
  if (!folder) {
    report("Couldn't keep a log file: ", folder.error());
    return;
  }
  std::error_code error;
  // The overload with an error code doesn't throw, and a folder that already exists is no error,
  // so later starts pass through here too.
  std::filesystem::create_directories(*folder, error);
  if (error) {
    report("Couldn't keep a log file: ", win32::narrow(folder->wstring()) + ": " + error.message());
    return;
  }
  set_report_log(std::make_shared<ReportLog>(*folder / L"murra.log"));
}

}  // namespace murra::shell
