/*
 * Keeps one fetched update in memory until the program exits, and runs the background loop that
 * looks for it. A cycle asks the source for a release, downloads its package and holds it; restart
 * records that the exit should install it and asks the app to exit, and install_at_exit then hands
 * the package to the installer. The loop's thread and the other callers share only mutex-guarded
 * fields, and source calls and callbacks run with those mutexes released.
 */
#include "update/updates.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sodium.h>

#include "shell/report.hpp"
#include "shell/threads.hpp"
#include "update/semver.hpp"

namespace murra {
namespace {

// The file is left empty, as its presence is the whole message. An existing folder or marker is no
// error, so repeated calls end the same way.
Result<void> write_marker(shell::App& app, const std::string& name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return fail(error.message());
  std::ofstream marker(*dir / name, std::ios::trunc | std::ios::binary);
  // The stream keeps only a failed state, so the reason comes from errno, read before another call
  // can change it.
  if (!marker) return fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace

// The posted task carries its own copy of the callback but only a reference to the app, which must
// outlive it. A failed post is reported and no more: the held update stays.
void Updates::post_menu_change(shell::App& app, const std::function<void(shell::App&)>& change) {
  if (!change) return;
  if (auto posted = app.post([&app, change] { change(app); }); !posted) {
    report("Couldn't change the tray's menu: ", posted.error());
  }
}

std::optional<std::string> Updates::ready_version() const {
  std::lock_guard guard(held_update_lock_);
  if (!held_update_) return std::nullopt;
  return held_update_->version;
}

void Updates::hold_update(shell::App& app, HeldUpdate update) {
  std::optional<HeldUpdate> replaced;
  const std::string version = update.version;
  {
    std::lock_guard guard(held_update_lock_);
    replaced = std::exchange(held_update_, std::move(update));
  }
  // Holding 0.1.8 over 0.1.8 refreshes the menu but does not call update_ready again; 0.1.9 over
  // 0.1.8 does.
  const bool new_version = !replaced || replaced->version != version;
  replaced.reset();  // the old package's bytes go now, outside the lock
  post_menu_change(app, options_.offer_restart);
  if (new_version && options_.update_ready) options_.update_ready(app);
}

void Updates::ask_restart(const Clock& clock) {
  auto now = clock.steady_now();
  std::lock_guard guard(asked_at_lock_);
  asked_at_ = now;
}

UpdateStatus Updates::status(const Clock& clock) {
  UpdateStatus status{options_.running_version, ready_version(), false};
  auto now = clock.steady_now();
  std::optional<Clock::Steady> asked;
  {
    std::lock_guard guard(asked_at_lock_);
    // Taking the pick out in one locked step lets only one of two simultaneous readers see it. A
    // pick 9 s old sets asked; one exactly 10 s old does not, and is used up all the same.
    asked = std::exchange(asked_at_, std::nullopt);
  }
  // A pick stored "later than now" also counts: it cannot be old.
  status.asked = asked && now - *asked < kAskedWindow;
  return status;
}

Result<void> Updates::restart(shell::App& app, bool ringing) {
  const bool held = ready_version().has_value();
  if (ringing) return fail("ringing");
  if (!held) return fail("none");
  bool test_update = false;
  {
    std::lock_guard guard(held_update_lock_);
    // Looked at again because the lock was free since ready_version, so another thread may have
    // changed what is held. A test update is dropped here; a real package stays for
    // install_at_exit.
    if (held_update_ && !held_update_->package) {
      held_update_.reset();
      test_update = true;
    }
  }
  if (test_update) {
    report("A test update has nothing to install, so Murra stays open.", "");
    post_menu_change(app, options_.withdraw_restart);
    return {};
  }
  if (auto written = write_marker(app, options_.show_after_update_marker); !written) {
    report("The window may stay hidden after the update: ", written.error());
  }
  // Must come before the exit request: without a recorded plan, install_at_exit installs nothing.
  plan_exit_install(true);
  app.exit(0);
  return {};
}

// No value means exit without installing, false means install and stay closed, true means install
// and start again. The last call wins.
void Updates::plan_exit_install(bool relaunch) {
  std::lock_guard guard(install_on_exit_lock_);
  install_on_exit_ = relaunch;
}

void Updates::install_at_exit(shell::App& app) {
  std::optional<HeldUpdate> held;
  {
    std::lock_guard guard(held_update_lock_);
    // Moved out whatever the plan says, so a second call finds nothing to install.
    held = std::exchange(held_update_, std::nullopt);
  }
  std::optional<bool> relaunch;
  {
    std::lock_guard guard(install_on_exit_lock_);
    relaunch = install_on_exit_;
  }
  if (!relaunch || !held || !held->package) return;
  auto& [found, bytes] = *held->package;
  found.relaunch = *relaunch;
  auto args = app.args();
  // Drops the first argument and passes on the rest; the min keeps the start within an empty list.
  found.program_args.assign(args.begin() + std::min<std::size_t>(1, args.size()), args.end());
  auto installed = source_.install(app.installer(), found, bytes);
  if (installed) return;
  report("Couldn't install the update: ", installed.error());
  // Reached only when the install failed: if a new start was planned, the program is started again
  // as it is.
  if (*relaunch) {
    if (auto restarted = app.restart(); !restarted) {
      report("Couldn't start Murra again: ", restarted.error());
    }
  }
}

// Running 0.1.7 holds 0.1.8, and while that is held a real 0.1.8 does not count as newer. A
// running version that does not parse holds nothing.
void Updates::hold_test_update(shell::App& app) {
  auto version = update::parse_semver(options_.running_version);
  if (!version) return;
  version->patch += 1;
  hold_update(app, HeldUpdate{std::nullopt, version->to_string()});
}

Result<void> Updates::run_update_cycle(shell::App& app) {
  auto held = ready_version();
  update::VersionRule rule = [held](const update::SemVer& running, const update::SemVer& release) {
    return newer_than_held(running, release, held);
  };
  auto platform = app.installer().updates_itself();
  if (!platform) return fail("this installation is updated by the system, not by Murra");
  auto check = source_.check(*platform, rule, kRequestLimit, validators());
  // Whatever the cycle's end, the next check goes without validators unless it ends well: a
  // 304 must never hide an update that was not taken.
  {
    std::lock_guard guard(feed_memory_lock_);
    validators_.reset();
    retry_after_ = check.retry_after;
  }
  auto& found = check.update;
  if (!found) return std::unexpected(found.error());
  if (*found) {
    (*found)->download_time_limit = kDownloadLimit;
    auto bytes = source_.download(**found);
    if (!bytes) return std::unexpected(bytes.error());
    // Copied first, because the next line moves the found update away before it would read the
    // version.
    std::string version = (*found)->version;
    hold_update(app, HeldUpdate{std::pair{std::move(**found), std::move(*bytes)}, version});
  }
  // Also reached when the feed had nothing newer. The lock is taken afresh rather than kept
  // through the download, which may last half an hour and would block readers of retry_after.
  std::lock_guard guard(feed_memory_lock_);
  validators_ = std::move(check.validators);
  return {};
}

std::optional<std::chrono::seconds> Updates::retry_after() const {
  std::lock_guard guard(feed_memory_lock_);
  return retry_after_;
}

std::optional<update::FeedValidators> Updates::validators() const {
  std::lock_guard guard(feed_memory_lock_);
  return validators_;
}

// With 0.1.7 running and 0.1.9 held, the floor is 0.1.9 and 0.1.8 is refused. A held 0.1.5, or one
// that does not parse, leaves the floor at 0.1.7.
bool newer_than_held(const update::SemVer& running, const update::SemVer& release,
                     const std::optional<std::string>& held) {
  update::SemVer floor = running;
  if (held) {
    if (auto parsed = update::parse_semver(*held); parsed && *parsed >= running) floor = *parsed;
  }
  return release > floor;
}

Result<void> start_update_loop(shell::App& app, Updates& updates, UpdateLoopSeams seams) {
  auto sleep = seams.sleep ? seams.sleep : [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  auto random = seams.random ? seams.random : [] {
    std::uint64_t bits = 0;
    // A negative result means libsodium could not start; the bits then stay zero and the loop
    // still gets a delay.
    if (sodium_init() >= 0) randombytes_buf(&bits, sizeof bits);
    return bits;
  };
  // The seams are copied in because the parameter is gone once this function returns; app and
  // updates are references and must outlive the thread.
  auto body = [&app, &updates, sleep, random, first = seams.first_delay,
               interval = seams.interval] {
    sleep(first);
    // Nothing is fetched that could not be installed: its install would fail at exit. Of the
    // installers only an AppImage's says no here, when its folder takes no new file.
    if (auto ready = app.installer().can_install(); !ready) {
      report("Updates are off for this AppImage: ", ready.error());
      return;
    }
    for (;;) {
      if (auto cycle = updates.run_update_cycle(app); !cycle) {
        report("Couldn't get an update: ", cycle.error());
      }
      // Read after the cycle, so a wait the host has just asked for already counts. A failed cycle
      // also ends up here, and the loop goes on.
      sleep(update::next_check_delay(random(), updates.retry_after(), interval));
    }
  };
  auto started = seams.start_thread ? seams.start_thread(body)
                                    : shell::start_named_thread("murra-updates", body);
  if (!started) return fail("Couldn't start the update loop thread: " + started.error().text);
  return {};
}

}  // namespace murra
