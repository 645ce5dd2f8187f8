#include "lib/run.hpp"

#include <cstdlib>

#include "lib/dispatch.hpp"
#include "lib/lifecycle.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "shell/report.hpp"

namespace murra {

void run() {
  auto builder = shell::make_builder();
  builder->single_instance(on_second_start);
  builder->notifications();
  builder->login_start({kHiddenArgument});
  builder->updater();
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
