/*
 * Connects the application's events to the parts that handle them: a second start, window events,
 * setup and exit. `setup` registers the notification and ringer callbacks, builds the tray, starts
 * the update loop where the program updates itself, and settles the window's visibility last.
 * Links from a first or second start both go to the page through `PageInbox`, which
 * `on_window_event` tells when the main window's page has loaded.
 */
#include "lib/lifecycle.hpp"

#include <thread>

#include "lib/fault.hpp"
#include "lib/links.hpp"
#include "lib/main_window.hpp"
#include "lib/opening_at_login.hpp"
#include "lib/page_commands.hpp"
#include "lib/page_inbox.hpp"
#include "lib/settings.hpp"
#include "lib/tray_menu.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/installer.hpp"
#include "shell/report.hpp"
#include "update/updates.hpp"

namespace murra {

// The activation token is moved into whichever of the two paths is taken, so it must not be used
// after either.
void on_second_start(shell::App& app, std::vector<std::string> args, std::string,
                     std::optional<std::string> activation_token) {
  if (auto link = link_of_start(args)) {
    // A link's click is the user asking for the app: the window shows, hidden or not.
    app.state<PageInbox>().deliver(
        app, PageEvent::link, link_json(*link),
        {.keep = 1, .bring_forward = true, .activation_token = std::move(activation_token)});
    return;
  }
  show_main_window(app, std::move(activation_token));
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  hide_on_close(app, window, event);
  if (event.kind == shell::WindowEvent::Kind::page_loaded && window.label() == kMainWindowLabel) {
    app.state<PageInbox>().page_loaded(app);
  }
}

Result<void> setup(shell::App& app) {
  // The callbacks set here hold `app` by reference, so it has to outlive the notifier and the
  // ringer's use of them.
  app.notifier().on_activated([&app](shell::Activation activation) {
    notification_activated(app.state<Notes>(), activation, note_window(app));
  });
  app.state<Ringer>().on_ended(
      [&app](const std::string& call_id) { call_ended(app.notifier(), call_id); });
  app.state<Ringer>().on_outputs_changed([&app] { audio_outputs_changed(app); });
  // A tray that cannot be built ends setup with its error, before the update loop starts.
  if (auto tray = build_tray(app); !tray) return tray;
  apply_first_login_start(app);
  // The first start has just turned it on; hosts that keep the menu they read see it now.
  refresh_tray_menu(app);
  if (fault_requested("setup")) return fail("the test build was asked to fail setup");
  if (updates_itself(app)) {
    UpdateLoopSeams seams;
    if (auto schedule = test_update_schedule()) {
      seams.sleep = [schedule](std::chrono::seconds wait) {
        // The loop's first wait is recognised by its length; with a schedule of 5 and 10, that
        // wait becomes 5 s and one of another length 10 s.
        std::this_thread::sleep_for(
            std::chrono::seconds(wait == kFirstCheckDelay ? schedule->first : schedule->second));
      };
    }
    if (fault_requested("update-thread")) {
      seams.start_thread = [](std::function<void()>) -> Result<void> {
        return fail("the test build was asked to fail it");
      };
    }
    // Failing to start the update loop ends the process with status 1 rather than returning an
    // error from setup.
    if (auto started = start_update_loop(app, app.state<Updates>(), seams); !started) {
      report("Murra cannot run: ", started.error());
      std::exit(1);
    }
  }
  // A start that opens a link is never hidden; its page reads the link once it has loaded.
  const auto link = link_of_start(app.args());
  if (link) app.state<PageInbox>().deliver_at_first_load(PageEvent::link, link_json(*link));
  // Whether there is a link is passed on, because a link overrules a hidden start.
  apply_initial_visibility(app, link.has_value());
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  app.state<Updates>().install_at_exit(app);
}

bool updates_itself(shell::App& app) {
  return app.installer().updates_itself().has_value();
}

}  // namespace murra
