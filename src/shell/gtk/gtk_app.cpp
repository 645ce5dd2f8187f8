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

#include "shell/app.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/notifier_libnotify.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/report.hpp"

namespace murra::shell {
namespace gtk {
namespace {

// The command line as the kernel holds it: bytes, whatever their encoding.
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

// Stands in when no login-start facility was registered.
class NoLoginStart final : public LoginStart {
 public:
  Result<bool> is_on() override { return fail(kText); }
  Result<void> turn_on() override { return fail(kText); }
  Result<void> turn_off() override { return fail(kText); }

 private:
  static constexpr const char* kText = "no login-start facility was registered";
};

class GtkApp final : public App {
 public:
  GtkApp(StateMap state, AppConfig config, std::vector<std::string> args,
         std::unique_ptr<SingleInstance> guard, std::unique_ptr<LoginStart> login_start)
      : config_(std::move(config)),
        args_(std::move(args)),
        guard_(std::move(guard)),
        notifier_(make_libnotify_notifier(config_.identifier)),
        login_start_(std::move(login_start)) {
    state_ = std::move(state);
  }

  Result<void> post(std::function<void()> work) override {
    std::lock_guard guard(queue_lock_);
    if (loop_ended_) return fail("the event loop has ended");
    queue_.push_back(std::move(work));
    if (queue_.size() == 1) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    return {};
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->alive() && window->label() == label) return window;
    }
    return nullptr;
  }

  void exit(int status) override {
    exit_status_ = status;
    if (on_event_) on_event_(*this, RunEvent::exit_requested);
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  Result<void> restart() override {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    // The new start must find no running instance, or it would only hand over to this one.
    if (guard_) guard_->release();
    // The file to run, then the argument vector as this start had it (its own first item too).
    std::string file = program.string();
    std::vector<char*> argv{file.data()};
    for (auto& arg : args_) argv.push_back(arg.data());
    if (args_.empty()) argv.push_back(file.data());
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
    const char* base = g_get_user_data_dir();
    if (base == nullptr || base[0] != '/') return fail("no data folder for this user");
    return std::filesystem::path(base) / config_.identifier;
  }

  const Clock& clock() const override { return system_clock(); }
  Notifier& notifier() override { return *notifier_; }
  LoginStart& login_start() override { return *login_start_; }

  Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry> entries) override {
    return make_dbus_tray_menu(std::move(entries));
  }
  Result<TrayImage> decode_image(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }
  Result<void> create_tray_icon(TrayIconSpec spec) override {
    auto tray = make_sni_tray(*this, std::move(spec));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return {};
  }

  [[noreturn]] void run(const std::vector<WindowListener>& listeners, const SetupHook& setup,
                        const InvokeHandler& invoke, RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    // A signal (log-off, shut-down, kill) ends the loop like any exit that we did not plan.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal, on_signal, this);
    }
    for (const auto& definition : config_.windows) {
      auto created = GtkWebWindow::create(
          definition, config_.identifier,
          [this, &listeners](GtkWebWindow& window, WindowEvent& event) {
            for (const auto& listener : listeners) listener(*this, window, event);
          },
          [this, &invoke](Invoke call) -> InvokeResult {
            if (!invoke) return std::unexpected("\"Command " + call.command + " not found\"");
            return invoke(*this, call);
          });
      if (!created) {
        report("error while building Murra: ", created.error());
        std::exit(1);
      }
      windows_.push_back(std::move(*created));
    }
    if (setup) {
      if (auto done = setup(*this); !done) {
        report("Failed to setup app: ", done.error());
        std::exit(1);
      }
    }
    on_event_(*this, RunEvent::ready);
    g_main_loop_run(loop_);
    {
      std::lock_guard guard(queue_lock_);
      loop_ended_ = true;
      queue_.clear();
    }
    on_event_(*this, RunEvent::exit);
    for (auto& window : windows_) window->destroy();
    windows_.clear();
    guard_.reset();
    std::fflush(nullptr);
    std::exit(exit_status_);
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    std::deque<std::function<void()>> work;
    {
      std::lock_guard guard(self->queue_lock_);
      work.swap(self->queue_);
    }
    for (auto& item : work) item();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkApp*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  AppConfig config_;
  std::vector<std::string> args_;
  std::unique_ptr<SingleInstance> guard_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LoginStart> login_start_;
  std::vector<std::unique_ptr<SniTray>> trays_;
  std::vector<std::shared_ptr<GtkWebWindow>> windows_;
  std::mutex queue_lock_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
  RunEventHandler on_event_;

  friend class GtkBuilder;
};

class GtkBuilder final : public Builder {
 public:
  Result<std::unique_ptr<App>> build(AppConfig config) override {
    auto args = read_command_line();
    // The guard comes first: a second start ends here, before GTK or any window exists.
    std::unique_ptr<SingleInstance> guard;
    if (registered_.second_start) {
      auto acquired = SingleInstance::acquire(
          config.identifier, args, [this](std::vector<std::string> other, std::string cwd) {
            if (app_) registered_.second_start(*app_, std::move(other), std::move(cwd));
          });
      if (!acquired) return fail("Couldn't reach the running instance: " + acquired.error().text);
      if (!*acquired) {
        std::fflush(nullptr);
        std::exit(0);
      }
      guard = std::move(*acquired);
    }
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return fail(std::string("cannot open display: ") + (display ? display : ""));
    }
    std::unique_ptr<LoginStart> login_start;
    if (registered_.login_args) {
      login_start = make_login_start(*registered_.login_args);
    } else {
      login_start = std::make_unique<NoLoginStart>();
    }
    auto app = std::make_unique<GtkApp>(std::move(state_), std::move(config), std::move(args),
                                        std::move(guard), std::move(login_start));
    app_ = app.get();
    return std::unique_ptr<App>(std::move(app));
  }

  [[noreturn]] void run(std::unique_ptr<App> app, RunEventHandler on_event) override {
    auto* gtk_app = static_cast<GtkApp*>(app.get());
    gtk_app->run(registered_.listeners, registered_.setup, registered_.invoke, std::move(on_event));
  }

 private:
  GtkApp* app_ = nullptr;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<gtk::GtkBuilder>();
}

}  // namespace murra::shell
