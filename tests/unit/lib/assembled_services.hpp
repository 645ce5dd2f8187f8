#pragma once

// The shared services that `run` registers, for tests of the steps that reach them by type.

#include <memory>

#include "fake_shell.hpp"
#include "lib/badge.hpp"
#include "lib/page_inbox.hpp"
#include "lib/tray_menu.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer_fakes.hpp"
#include "update/updates.hpp"

namespace murra::testing {

class AssembledServices {
  // First, so that it is there for the services that use it and goes after them.
  ScopedRinger ringer_;

 public:
  FakeOutput& output() const { return ringer_.output(); }
  // Declared before the application the services are put into, so that they outlive it.
  void put_into(FakeApp& app) {
    app.put_state(ringer_.shared());
    app.put_state(notes);
    app.put_state(inbox);
    app.put_state(updates);
    app.put_state(tray_menu);
    app.put_state(badges);
  }

  std::shared_ptr<Notes> notes = std::make_shared<Notes>(ringer_.ringing());
  std::shared_ptr<PageInbox> inbox = std::make_shared<PageInbox>();
  std::shared_ptr<Updates> updates = std::make_shared<Updates>(
      UpdateSource{}, UpdatesOptions{.running_version = "0.1.7",
                                     .show_after_update_marker = "show-after-update",
                                     .offer_restart = add_restart_item,
                                     .withdraw_restart = remove_restart_item});
  std::shared_ptr<TrayMenuHolder> tray_menu = std::make_shared<TrayMenuHolder>();
  // Waits are recorded, for the test to end them.
  std::vector<std::chrono::steady_clock::duration> badge_waits;
  std::shared_ptr<Badges> badges =
      std::make_shared<Badges>([this](shell::App&, std::chrono::steady_clock::duration wait) {
        badge_waits.push_back(wait);
        return Result<void>{};
      });
};

}  // namespace murra::testing
