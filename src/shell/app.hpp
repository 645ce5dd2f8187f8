#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/badge.hpp"
#include "shell/clock.hpp"
#include "shell/config.hpp"
#include "shell/error.hpp"
#include "shell/installer.hpp"
#include "shell/login_start.hpp"
#include "shell/notifications.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"

namespace murra::shell {

// One window of the shell. Every operation runs on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> restore() = 0;
  virtual Result<void> show() = 0;
  // Keyboard focus, and the window in front. `activation_token` is the desktop's token for the
  // user's action that asked for it, where the desktop hands one on: without it a Wayland
  // compositor keeps a mapped window where it is. Ignored where the platform needs none.
  virtual Result<void> focus(std::optional<std::string> activation_token) = 0;
  virtual Result<void> hide() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  // The critical kind: the window manager marks the window until it has the focus.
  virtual Result<void> request_user_attention() = 0;
  virtual Result<void> set_theme(Theme theme) = 0;
  // Hands a script to the page; its outcome is not awaited.
  virtual Result<void> evaluate_script(std::string script) = 0;
};

struct WindowEvent {
  // page_loaded: the web view finished loading a document in the window (or gave up on it).
  enum class Kind { close_requested, page_loaded, other };
  Kind kind = Kind::other;
  // A listener sets this to keep a requested close from happening.
  bool veto_close = false;
};

enum class RunEvent { ready, exit_requested, exit };

// A page's call of a native command, as the script bridge hands it over.
struct Invoke {
  std::string command;
  std::string window_label;
  std::string page_url;
  std::string args_json;       // the argument object as JSON text
  bool bytes_payload = false;  // the page passed raw bytes instead of an object
};
// Success carries the result as JSON text; failure carries the JSON value the page's promise
// rejects with.
using InvokeResult = std::expected<std::string, std::string>;
// Where a window's page calls go.
using InvokeSink = std::function<InvokeResult(Invoke call)>;

class App;
// `activation_token`: the second start's token of the user's launch, when it had one.
using SecondStartHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd,
                                              std::optional<std::string> activation_token)>;
using InvokeHandler = std::function<InvokeResult(App&, const Invoke&)>;
using WindowListener = std::function<void(App&, Window&, WindowEvent&)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// The running application, as handlers see it.
class App {
 public:
  virtual ~App() = default;

  // Queues work for the main thread, from any thread, first in first out; never waits for it.
  // Fails once the event loop has ended.
  virtual Result<void> post(std::function<void()> work) = 0;
  // The window with this label, or null when there is none. Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Asks the event loop to end; the process then exits with this status.
  virtual void exit(int status) = 0;
  // Starts the program again with its arguments; the caller then lets this process end.
  virtual Result<void> restart() = 0;
  // The command line, the program's own path first; arguments are bytes as given.
  virtual std::span<const std::string> args() const = 0;
  // The per-user application-data folder (not created here).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual const Clock& clock() const = 0;
  // The desktop notification service.
  virtual Notifier& notifier() = 0;
  // The login-start facility, made with the launch arguments that the builder was given.
  virtual LoginStart& login_start() = 0;
  // The updater's side of the platform: whether this install updates itself, and how a checked
  // package is installed.
  virtual Installer& installer() = 0;

  // The tray, main thread only. A menu from these entries, an image from PNG bytes, and the
  // icon, which the shell keeps until the process ends. A desktop without a tray host is not a
  // failure: the icon shows once a host appears.
  virtual Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry> entries) = 0;
  virtual Result<TrayImage> decode_image(std::span<const std::uint8_t> png) = 0;
  virtual Result<void> create_tray_icon(TrayIconDefinition definition) = 0;
  // A new image and tooltip for the icon made with this id; the icon itself (its menu, its place
  // in the tray) stays. Fails for an id that no icon has.
  virtual Result<void> set_tray_icon_look(std::string_view id, std::string tooltip,
                                          TrayImage image) = 0;
  // The badge on the program's icon where the desktop shows counts for it (a dock's launcher, the
  // taskbar). Main thread only; the platform keeps it for the rest of the run.
  virtual Result<void> show_badge(Badge badge) = 0;

  // The shared object of type T that was registered with the builder's `manage`. Building an
  // application checks that every type its handlers look up is there, so this cannot fail.
  template <class T>
  T& state() const {
    return state_.get<T>();
  }
  template <class T>
  bool has_state() const {
    return state_.contains<T>();
  }

 protected:
  StateMap state_;
};

}  // namespace murra::shell
