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
#include "shell/report.hpp"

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

}  // namespace

void run() {
  auto builder = shell::make_builder();
  builder->single_instance(on_second_start);
  builder->notifications();
  builder->login_start({kHiddenArgument});
  builder->updater();

  auto ringer = Ringer::create(shell::make_audio_output(), ringer_seams());
  if (!ringer) stop_start(ringer.error());
  builder->manage(std::move(*ringer));
  builder->manage(std::make_shared<Notes>());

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
