#include "lib/run.hpp"

#include <cstdlib>

#include "lib/dispatch.hpp"
#include "lib/fault.hpp"
#include "lib/lifecycle.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/audio.hpp"
#include "shell/http.hpp"
#include "shell/installer.hpp"
#include "shell/report.hpp"
#include "shell/tray.hpp"
#include "update/feed_client.hpp"
#include "update/feed_settings.hpp"
#include "update/install.hpp"
#include "update/updates.hpp"

namespace murra {
namespace {

[[noreturn]] void stop_start(const Error& error) {
  report("Murra cannot run: ", error);
  std::exit(1);
}

RingerSeams ringer_seams() {
  RingerSeams seams;
  if (fault_requested("ringer-thread")) {
    seams.start_thread = [](std::function<void()>) -> Result<void> {
      return fail("the test build was asked to fail it");
    };
  }
  return seams;
}

// The feed work of the real program: the built-in feed settings over the platform's HTTPS.
UpdateSource feed_source(update::FeedSettings settings,
                         std::shared_ptr<shell::Installer> installer) {
  std::shared_ptr<shell::HttpClient> http = shell::make_http_client();
  return UpdateSource{
      .check =
          [settings, http](update::VersionRule rule, std::chrono::seconds limit) {
            return update::check_feed(settings, kVersion, std::move(rule), limit, *http);
          },
      .download =
          [http](const update::FoundUpdate& found) {
            return update::download_package(found, *http);
          },
      .install =
          [installer](const update::FoundUpdate& found, std::span<const std::uint8_t> bytes) {
            return update::install_package(found, bytes, *installer);
          },
  };
}

}  // namespace

void run() {
  auto builder = shell::make_builder();
  builder->single_instance(on_second_start);
  builder->notifications();
  builder->login_start({kHiddenArgument});
  builder->updater();
  std::shared_ptr<shell::Installer> installer = shell::make_installer("Murra");
  // Without a platform of its own the install runs no update loop, so the feed is never asked.
  auto feed = update::read_feed_settings(update::builtin_updater_config(),
                                         installer->updates_itself().value_or(shell::Platform{}));
  if (!feed) {
    report("error while building Murra: ", feed.error());
    std::exit(1);
  }

  auto ringer = Ringer::create(shell::make_audio_output(), ringer_seams());
  if (!ringer) stop_start(ringer.error());
  builder->manage(std::move(*ringer));
  builder->manage(std::make_shared<Notes>());
  builder->manage(std::make_shared<Updates>(feed_source(std::move(*feed), installer)));
  builder->manage(installer);
  builder->manage(std::make_shared<shell::TrayMenuHolder>());

  builder->invoke_handler(dispatch_command);
  builder->on_window_event(hide_on_close);
  builder->setup(setup);

  auto app = builder->build(app_config());
  if (!app) {
    report("error while building Murra: ", app.error());
    std::exit(1);
  }
  builder->run(std::move(*app), on_run_event);
  std::abort();  // run ends the process
}

}  // namespace murra
