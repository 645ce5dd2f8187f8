#include "shell/builder.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell/report.hpp"

namespace murra::shell {
namespace {

// Stands in for an extension that was not registered: every use fails with the reason.
class NoNotifier final : public Notifier {
 public:
  // Reports the failure through the callback before returning, so the caller must be ready for it
  // during the call.
  void show(const Notification&, Failed failed) override { failed(Error{kText}); }
  void withdraw(const std::string&) override {}
  void on_activated(std::function<void(Activation)>) override {}

 private:
  static constexpr const char* kText = "no notification service was registered";
};

// Even the query fails instead of answering false, so "off" and "not available" stay distinct.
class NoLoginStart final : public LoginStart {
 public:
  Result<bool> is_on() override { return fail(kText); }
  Result<void> turn_on() override { return fail(kText); }
  Result<void> turn_off() override { return fail(kText); }

 private:
  static constexpr const char* kText = "no login-start facility was registered";
};

// For failures during `run`: ends with status 1, without the exit event or `close`.
[[noreturn]] void stop(const char* phrase, const Error& error) {
  report(phrase, error);
  std::fflush(nullptr);
  std::exit(1);
}

class NoInstaller final : public Installer {
 public:
  std::optional<Platform> updates_itself() const override { return std::nullopt; }
  Result<void> can_install() const override { return fail("no updater was registered"); }
  bool accepts(PackageKind) const override { return false; }
  Result<void> install(const InstallRequest&, const std::function<void()>&) override {
    return fail("no updater was registered");
  }
};

}  // namespace

// The handler hears of the request before the loop is told to quit. It is set in `run`; until then
// the event is skipped.
void RunningApp::exit(int status) {
  if (on_run_event_) on_run_event_(*this, RunEvent::exit_requested);
  quit_loop(status);
}

// The handler runs before `close`, while the backend's pieces still exist.
void RunningApp::finish(int status) {
  if (on_run_event_) on_run_event_(*this, RunEvent::exit);
  close();
  std::fflush(nullptr);
  std::exit(status);
}

Result<std::unique_ptr<App>> Builder::build(AppConfig config) {
  // Page calls would have nowhere to go.
  if (!registered_.invoke) return fail("no page command dispatcher was registered");
  if (auto prepared = prepare(); !prepared) return std::unexpected(prepared.error());
  // The guard decides first: a second start ends here, before any window or tray icon exists.
  // Where the backend can, its toolkit starts meanwhile, so the guard's round trips cost nothing.
  const bool beside = registered_.second_start && toolkit_starts_beside_guard();
  Result<void> started;
  if (registered_.second_start) {
    // Written by the guard thread and read only after the join, so it needs no lock.
    Result<bool> first = true;
    auto acquire = [this, &config, &first] {
      first = acquire_instance_guard(config, [this](std::vector<std::string> args, std::string cwd,
                                                    std::optional<std::string> token) {
        // `app_` stays null until the application is made; a second start that arrives earlier is
        // dropped.
        if (app_)
          registered_.second_start(*app_, std::move(args), std::move(cwd), std::move(token));
      });
    };
    if (beside) {
      std::thread guard(acquire);
      started = start_toolkit(config);
      guard.join();
    } else {
      acquire();
    }
    // An error fails the build, false ends this process, and true goes on.
    if (!first) return fail("Couldn't reach the running instance: " + first.error().text);
    if (!*first) {
      std::fflush(nullptr);
      std::exit(0);
    }
  }
  if (!beside) started = start_toolkit(config);
  if (!started) return std::unexpected(started.error());
  Extensions extensions;
  extensions.notifier =
      registered_.notifications ? make_notifier(config) : std::make_unique<NoNotifier>();
  // An empty argument list still counts as registered.
  extensions.login_start = registered_.login_args ? make_login_start(*registered_.login_args)
                                                  : std::make_unique<NoLoginStart>();
  extensions.installer =
      registered_.updater ? make_installer(config) : std::make_unique<NoInstaller>();
  // `config` and `state_` are given away here, so whatever reads them must come before.
  auto app = make_app(std::move(config), std::move(extensions), std::move(state_));
  app_ = app.get();
  return std::unique_ptr<App>(std::move(app));
}

void Builder::run(std::unique_ptr<App> built, RunEventHandler on_event) {
  // The application lives until the process ends.
  auto& app = static_cast<RunningApp&>(*built.release());
  app.on_run_event_ = std::move(on_event);
  const auto& listeners = registered_.listeners;
  const auto& invoke = registered_.invoke;
  for (const auto& definition : app.config().windows) {
    auto opened = app.open_window(
        definition,
        [&app, &listeners](Window& window, WindowEvent& event) {
          for (const auto& listener : listeners) listener(app, window, event);
        },
        [&app, &invoke](Invoke call) { return invoke(app, call); });
    if (!opened) stop("error while building Murra: ", opened.error());
  }
  if (registered_.setup) {
    if (auto done = registered_.setup(app); !done) stop("Failed to setup app: ", done.error());
  }
  app.on_run_event_(app, RunEvent::ready);
  // The loop has ended by the time `finish` sends the exit event.
  app.finish(app.run_loop());
}

}  // namespace murra::shell
