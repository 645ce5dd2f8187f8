#include "lib/lifecycle.hpp"

#include "lib/fault.hpp"
#include "lib/main_window.hpp"
#include "notify/notes.hpp"

namespace murra {

void on_second_start(shell::App& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

Result<void> setup(shell::App& app) {
  if (auto notes = app.state<Notes>()) {
    app.notifier().on_activated([&app, notes](shell::Activation activation) {
      notification_activated(app, *notes, activation);
    });
  }
  if (fault_requested("setup")) return fail("the test build was asked to fail setup");
  apply_initial_visibility(app);
  return {};
}

void on_run_event(shell::App&, shell::RunEvent) {}

}  // namespace murra
