#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/error.hpp"
#include "shell/login_start.hpp"
#include "shell/notifications.hpp"

namespace murra::shell {

// What the platform gives a started application: each piece is made by the builder in the
// order of registration, or stands in with a refusal when it was not registered.
struct Extensions {
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<LoginStart> login_start;
  std::unique_ptr<Installer> installer;
};

// An application as a backend runs it. The sequence of a run (the windows, the setup hook, the
// event loop, the exit event) is the same on every platform and lives in `Builder::run`; a
// backend provides the steps.
class RunningApp : public App {
 public:
  RunningApp(AppConfig config, StateMap state) : config_(std::move(config)) {
    state_ = std::move(state);
  }

  // The package information and the windows, as the application was built with them.
  const AppConfig& config() const { return config_; }

  // Tells the run-event handler of the request, which never vetoes it, then ends the loop.
  void exit(int status) final;

 protected:
  using WindowEventSink = std::function<void(Window&, WindowEvent&)>;

  // Creates a window of the configuration with its web view, hidden; its page starts loading.
  virtual Result<void> open_window(const WindowDefinition& definition, WindowEventSink on_event,
                                   InvokeSink on_invoke) = 0;
  // Runs the event loop until `quit_loop`; afterwards posting work fails. Gives the status.
  virtual int run_loop() = 0;
  virtual void quit_loop(int status) = 0;
  // After the exit event: the windows, the tray icons, the notifier and the guard go.
  virtual void close() = 0;

  // The exit event, the backend's clean-up and the end of the process with `status`; also for
  // an end that the system forces, where nothing was planned.
  [[noreturn]] void finish(int status);

 private:
  friend class Builder;
  AppConfig config_;
  RunEventHandler on_run_event_;
};

// What `run` registers, in order, and the start and run sequence that follows from it. The
// backend supplies the platform's pieces through the protected hooks.
class Builder {
 public:
  virtual ~Builder() = default;
  void single_instance(SecondStartHandler handler) {
    registered_.second_start = std::move(handler);
  }
  void notifications() { registered_.notifications = true; }
  void login_start(std::vector<std::string> launch_args) {
    registered_.login_args = std::move(launch_args);
  }
  void updater() { registered_.updater = true; }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    state_.put<T>(std::move(value));
  }
  void invoke_handler(InvokeHandler handler) { registered_.invoke = std::move(handler); }
  void on_window_event(WindowListener listener) {
    registered_.listeners.push_back(std::move(listener));
  }
  void setup(SetupHook hook) { registered_.setup = std::move(hook); }

  // Builds the application, making the extensions in the order they were registered. A second
  // start hands its command line over and ends the process here with status 0.
  Result<std::unique_ptr<App>> build(AppConfig config);
  // Creates the windows, calls the setup hook and runs the event loop; ends the process.
  [[noreturn]] void run(std::unique_ptr<App> app, RunEventHandler on_event);

 protected:
  using SecondStartSink = std::function<void(std::vector<std::string> args, std::string cwd,
                                             std::optional<std::string> activation_token)>;

  // Before the guard: what the guard itself needs.
  virtual Result<void> prepare() { return {}; }
  // Takes the single-instance guard, which the backend keeps for its application; false when
  // another instance runs and has taken this start's command line (and may take the foreground).
  virtual Result<bool> acquire_instance_guard(const AppConfig& config,
                                              SecondStartSink on_second_start) = 0;
  // After the guard, before any extension: the toolkit itself.
  virtual Result<void> start_toolkit(const AppConfig&) { return {}; }
  // True when the guard may run on a thread of its own while the toolkit starts: whatever the
  // guard makes must then belong to no thread in particular. The toolkit's result counts only
  // once the guard has decided that this start runs.
  virtual bool toolkit_starts_beside_guard() const { return false; }
  virtual std::unique_ptr<Notifier> make_notifier(const AppConfig& config) = 0;
  virtual std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args) = 0;
  virtual std::unique_ptr<Installer> make_installer(const AppConfig& config) = 0;
  virtual std::unique_ptr<RunningApp> make_app(AppConfig config, Extensions extensions,
                                               StateMap state) = 0;

 private:
  struct Registrations {
    SecondStartHandler second_start;
    bool notifications = false;
    std::optional<std::vector<std::string>> login_args;
    bool updater = false;
    InvokeHandler invoke;
    std::vector<WindowListener> listeners;
    SetupHook setup;
  };
  Registrations registered_;
  StateMap state_;
  RunningApp* app_ = nullptr;
};

// The platform's builder; the backend that the executable links defines it.
std::unique_ptr<Builder> make_builder();

// Where the program's lines go besides standard error, from the start of the run; the backend
// defines it too. The program's `identifier` names its folders.
void keep_report_lines(std::string_view identifier);

}  // namespace murra::shell
