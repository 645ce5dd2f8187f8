/*
 * Puts the program together and hands control to the event loop. The feed settings are checked and
 * the ringer created first, since a failure in either ends the start before the application is
 * built. The shared services are then registered with the builder, followed by the handlers that
 * use them, and the built application is checked for each service before it runs. Failures on the
 * way are reported and end the process with status 1.
 */
#include "lib/run.hpp"

#include <cstdlib>

#include "lib/badge.hpp"
#include "lib/call_ringing.hpp"
#include "lib/dispatch.hpp"
#include "lib/fault.hpp"
#include "lib/lifecycle.hpp"
#include "lib/main_window.hpp"
#include "lib/page_inbox.hpp"
#include "lib/settings.hpp"
#include "lib/tray_menu.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/audio.hpp"
#include "shell/builder.hpp"
#include "shell/http.hpp"
#include "shell/installer.hpp"
#include "shell/report.hpp"
#include "update/feed_client.hpp"
#include "update/feed_settings.hpp"
#include "update/install.hpp"
#include "update/updates.hpp"

namespace murra {
namespace {

// std::exit does not unwind the stack, so the builder and other locals of run() are not destroyed.
[[noreturn]] void stop_start(const Error& error) {
  report("Murra cannot run: ", error);
  std::exit(1);
}

RingerSeams ringer_seams() {
  RingerSeams seams;
  // Without the requested fault the seams keep their defaults; with it, starting the thread fails
  // and run() stops through stop_start.
  if (fault_requested("ringer-thread")) {
    seams.start_thread = [](std::function<void()>) -> Result<void> {
      return fail("the test build was asked to fail it");
    };
  }
  return seams;
}

// The feed work of the real program: the built-in feed settings over the platform's HTTPS.
UpdateSource feed_source(update::FeedSettings settings) {
  // Shared by the check and download callbacks, so the client lives as long as either of them
  // does.
  std::shared_ptr<shell::HttpClient> http = shell::make_http_client();
  return UpdateSource{
      .check =
          [settings, http](const shell::Platform& platform, update::VersionRule rule,
                           std::chrono::seconds limit) {
            // Works on a copy, so the platform filled in for one check does not stay in the
            // captured settings.
            auto asked = settings;
            asked.platform = platform;
            return update::check_feed(asked, kVersion, std::move(rule), limit, *http);
          },
      .download =
          [http](const update::FoundUpdate& found) {
            return update::download_package(found, *http);
          },
      .install =
          [](shell::Installer& installer, const update::FoundUpdate& found,
             std::span<const std::uint8_t> bytes) {
            return update::install_package(found, bytes, installer);
          },
  };
}

// Handlers reach these by type for the whole run; a program without one of them does not start.
Result<void> check_services(const shell::App& app) {
  // A service that handlers fetch through app.state needs a row here as well as a manage call in
  // run(); the first one absent is named in the error.
  const std::pair<bool, const char*> services[] = {
      {app.has_state<Ringer>(), "Ringer"},
      {app.has_state<Notes>(), "Notes"},
      {app.has_state<PageInbox>(), "the page's inbox"},
      {app.has_state<Updates>(), "Updates"},
      {app.has_state<TrayMenuHolder>(), "the tray menu's holder"},
      {app.has_state<Badges>(), "the badge"},
  };
  for (const auto& [present, name] : services) {
    if (!present) return fail(std::string("the shared state lacks ") + name);
  }
  return {};
}

}  // namespace

void run() {
  auto builder = shell::make_builder();
  builder->single_instance(on_second_start);
  builder->notifications();
  // Starts at login carry this argument, and shown_at_start then keeps the window hidden unless a
  // fresh update marker overrules it.
  builder->login_start({kHiddenArgument});
  builder->updater();
  // The platform that the feed is asked for is the installer's, known once the application is
  // built; here the settings themselves are checked.
  auto feed = update::read_feed_settings(update::builtin_updater_config(), shell::Platform{});
  if (!feed) {
    report("error while building Murra: ", feed.error());
    std::exit(1);
  }

  auto ringer = Ringer::create(shell::make_audio_output(), ringer_seams());
  if (!ringer) stop_start(ringer.error());
  // Held both by the application, for the handlers, and by the ringing callbacks given to Notes,
  // so the two act on the same ringer.
  std::shared_ptr<Ringer> shared_ringer = std::move(*ringer);
  builder->manage(shared_ringer);
  builder->manage(std::make_shared<Notes>(call_ringing(shared_ringer)));
  builder->manage(std::make_shared<PageInbox>());
  // Takes the settings over from `feed`, which must not be read after this. The two menu functions
  // let Updates add and remove the restart item without knowing the tray menu.
  builder->manage(
      std::make_shared<Updates>(feed_source(std::move(*feed)),
                                UpdatesOptions{.running_version = kVersion,
                                               .show_after_update_marker = kShowAfterUpdateMarker,
                                               .offer_restart = add_restart_item,
                                               .withdraw_restart = remove_restart_item}));
  builder->manage(std::make_shared<TrayMenuHolder>());
  builder->manage(std::make_shared<Badges>());

  // These are registered before build, and they look the services up by type when they are called.
  builder->invoke_handler(dispatch_command);
  builder->on_window_event(on_window_event);
  builder->setup(setup);

  auto app = builder->build(app_config());
  if (app) {
    // A service that is absent replaces the built application with an error, so it takes the same
    // way out as a failed build, before any handler runs from the loop.
    if (auto complete = check_services(**app); !complete) app = std::unexpected(complete.error());
  }
  if (!app) {
    report("error while building Murra: ", app.error());
    std::exit(1);
  }
  builder->run(std::move(*app), on_run_event);
  std::abort();  // run ends the process
}

}  // namespace murra
