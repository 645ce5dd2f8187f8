#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "shell/builder.hpp"
#include "shell/gtk/appimage.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/launcher_entry.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/notifier_dbus.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/report.hpp"

namespace murra::shell {
namespace gtk {
namespace {

// The command line as the kernel holds it: bytes, whatever their encoding.
// The base-folder rule says a relative XDG variable is ignored. The libraries in this process and
// the web view's own processes read these variables too, so the rule is applied to the
// environment itself, before any thread or library looks.
void drop_relative_xdg_dirs() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    // An empty value is removed too, since its first character is the terminator and not a slash.
    if (value != nullptr && value[0] != '/') ::unsetenv(name);
  }
}

// Each argument ends with a zero byte. "murra\0--hidden\0" has 15 bytes: the first item ends at 5,
// the second spans 6 to 13, and start becomes 15, which ends the loop. Two zero bytes in a row
// give an empty argument, which is kept. An unreadable file gives an empty list, which restart
// allows for.
std::vector<std::string> read_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

class GtkApp final : public RunningApp {
 public:
  GtkApp(AppConfig config, StateMap state, Extensions extensions, std::vector<std::string> args,
         std::unique_ptr<SingleInstance> guard)
      : RunningApp(std::move(config), std::move(state)),
        args_(std::move(args)),
        guard_(std::move(guard)),
        notifier_(std::move(extensions.notifier)),
        login_start_(std::move(extensions.login_start)),
        installer_(std::move(extensions.installer)) {}

  // May be called from any thread. Work runs later on the main loop in the order it was posted;
  // once the loop has ended the caller gets an error instead.
  Result<void> post(std::function<void()> work) override {
    std::lock_guard guard(queue_lock_);
    if (loop_ended_) return fail("the event loop has ended");
    queue_.push_back(std::move(work));
    // Only the post that finds the queue empty adds a source, and the work posted after it is
    // picked up by the same drain.
    if (queue_.size() == 1) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    return {};
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    for (const auto& window : windows_) {
      // A closed window stays in windows_ until close, so dead entries have to be passed over.
      if (window->alive() && window->label() == label) return window;
    }
    return nullptr;
  }

  Result<void> restart() override {
    auto program = started_program();
    if (!program) return std::unexpected(program.error());
    // The new start must find no running instance, or it would only hand over to this one.
    if (guard_) guard_->release();
    // The file to run, then the argument vector as this start had it. Its own first item too,
    // unless that names the executable inside an AppImage's mount: the file takes its place.
    std::string file = program->string();
    std::vector<char*> argv{file.data()};
    const bool same_file = !running_appimage();
    argv.push_back(same_file && !args_.empty() ? args_[0].data() : file.data());
    for (std::size_t i = 1; i < args_.size(); ++i) argv.push_back(args_[i].data());
    argv.push_back(nullptr);
    GError* spawn_error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                       nullptr, &spawn_error)) {
      return fail(take_error(spawn_error));
    }
    return {};
  }

  std::span<const std::string> args() const override { return args_; }

  Result<std::filesystem::path> app_data_dir() const override {
    auto base = user_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    // Only the path is formed, for example .local/share under the home folder followed by the
    // identifier; the folder is not created here.
    return *base / config().identifier;
  }

  const Clock& clock() const override { return system_clock(); }
  Notifier& notifier() override { return *notifier_; }
  LoginStart& login_start() override { return *login_start_; }
  Installer& installer() override { return *installer_; }

  Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry> entries) override {
    return make_dbus_tray_menu(std::move(entries));
  }
  Result<TrayImage> decode_image(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }
  Result<void> create_tray_icon(TrayIconDefinition definition) override {
    auto tray = make_sni_tray(*this, std::move(definition));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return {};
  }
  Result<void> set_tray_icon_look(std::string_view id, std::string tooltip,
                                  TrayImage image) override {
    for (auto& tray : trays_) {
      if (tray->id() == id) return tray->set_look(std::move(tooltip), std::move(image));
    }
    return fail("there is no tray icon \"" + std::string(id) + "\"");
  }
  Result<void> show_badge(Badge badge) override {
    if (!launcher_) launcher_ = make_launcher_entry(config().identifier);
    launcher_->show(badge);
    return {};
  }

 protected:
  Result<void> open_window(const WindowDefinition& definition, WindowEventSink on_event,
                           InvokeSink on_invoke) override {
    // The first window creates the loop; run_loop does so for a configuration without windows.
    if (loop_ == nullptr) start_loop();
    auto created = GtkWebWindow::create(
        definition, config().identifier,
        [on_event = std::move(on_event)](GtkWebWindow& window, WindowEvent& event) {
          on_event(window, event);
        },
        std::move(on_invoke));
    if (!created) return std::unexpected(created.error());
    windows_.push_back(std::move(*created));
    return {};
  }

  int run_loop() override {
    if (loop_ == nullptr) start_loop();
    g_main_loop_run(loop_);
    // Taking the lock settles the race with post: work queued before this point is discarded, and
    // a later post sees loop_ended_ and fails.
    std::lock_guard guard(queue_lock_);
    loop_ended_ = true;
    queue_.clear();
    return exit_status_;
  }

  void quit_loop(int status) override {
    // Stored before the loop is told to quit, because run_loop returns it.
    exit_status_ = status;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  void close() override {
    // Callers of window may still hold a shared pointer, so clearing the list alone would not be
    // sure to end the windows.
    for (auto& window : windows_) window->destroy();
    windows_.clear();
    // The guard goes last, so another start cannot take over while these windows still exist.
    guard_.reset();
  }

 private:
  void start_loop() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // A signal (log-off, shut-down, kill) ends the loop like any exit that we did not plan.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib calls on_signal from the main loop and not inside the signal handler, so it may run
      // ordinary code.
      g_unix_signal_add(signal, on_signal, this);
    }
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    std::deque<std::function<void()>> work;
    {
      // The lock covers only the swap. Work can therefore call post itself without a deadlock; its
      // new item lands in the emptied queue and adds a fresh idle source.
      std::lock_guard guard(self->queue_lock_);
      work.swap(self->queue_);
    }
    for (auto& item : work) item();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkApp*>(data)->exit(0);
    // Keeps the source, so a repeated signal is also handled here and does not fall back to its
    // default action.
    return G_SOURCE_CONTINUE;
  }

  std::vector<std::string> args_;
  std::unique_ptr<SingleInstance> guard_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LoginStart> login_start_;
  std::unique_ptr<Installer> installer_;
  std::vector<std::unique_ptr<SniTray>> trays_;
  std::unique_ptr<LauncherEntry> launcher_;
  std::vector<std::shared_ptr<GtkWebWindow>> windows_;
  std::mutex queue_lock_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
};

class GtkBuilder final : public Builder {
 public:
  GtkBuilder() { drop_relative_xdg_dirs(); }

 protected:
  Result<bool> acquire_instance_guard(const AppConfig& config,
                                      SecondStartSink on_second_start) override {
    auto acquired = SingleInstance::acquire(config.identifier, args_, std::move(on_second_start));
    if (!acquired) return std::unexpected(acquired.error());
    guard_ = std::move(*acquired);
    // A null guard without an error means that another instance is running; build then ends this
    // process.
    return guard_ != nullptr;
  }

  // The guard's bus connection, its objects and its sources all belong to the default main
  // context, whichever thread makes them.
  bool toolkit_starts_beside_guard() const override { return true; }

  Result<void> start_toolkit(const AppConfig& config) override {
    // One name for the window (WM_CLASS, the Wayland app id), the launcher's StartupWMClass and
    // the notifications' desktop entry, so the desktop can match them. The name is set before
    // GTK starts; the class after, as starting puts its own (the name capitalised) in its place.
    g_set_prgname(config.identifier.c_str());
    // Unlike gtk_init, this reports a missing display and lets the failure travel back through
    // build.
    if (gtk_init_check(nullptr, nullptr)) {
      gdk_set_program_class(config.identifier.c_str());
      return {};
    }
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }

  std::unique_ptr<Notifier> make_notifier(const AppConfig& config) override {
    return make_dbus_notifier(config.identifier, config.product_name);
  }

  std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args) override {
    return shell::make_login_start(std::move(launch_args));
  }

  std::unique_ptr<Installer> make_installer(const AppConfig& config) override {
    return shell::make_installer(config.product_name);
  }

  std::unique_ptr<RunningApp> make_app(AppConfig config, Extensions extensions,
                                       StateMap state) override {
    // The guard and the command line leave the builder here, so restart can release the one and
    // reuse the other.
    return std::make_unique<GtkApp>(std::move(config), std::move(state), std::move(extensions),
                                    std::move(args_), std::move(guard_));
  }

 private:
  std::vector<std::string> args_ = read_command_line();
  std::unique_ptr<SingleInstance> guard_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<gtk::GtkBuilder>();
}

// Standard error only: a launcher starts the program with it going to the session's journal.
void keep_report_lines(std::string_view) {}

}  // namespace murra::shell
