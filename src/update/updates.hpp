#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "update/feed_client.hpp"
#include "update/found_update.hpp"
#include "update/schedule.hpp"

namespace murra {

// An update held ready to install; a test update has no package.
struct HeldUpdate {
  std::optional<std::pair<update::FoundUpdate, std::vector<std::uint8_t>>> package;
  std::string version;
};

struct UpdateStatus {
  std::string current;
  std::optional<std::string> ready;
  bool asked = false;
};

// The feed work of one cycle and the installation at exit; tests put fakes here.
struct UpdateSource {
  // Asks the feed for this platform's package, conditionally when validators are given.
  std::function<update::FeedCheck(const shell::Platform& platform, update::VersionRule rule,
                                  std::chrono::seconds request_limit,
                                  const std::optional<update::FeedValidators>& validators)>
      check;
  std::function<Result<std::vector<std::uint8_t>>(const update::FoundUpdate&)> download;
  // Hands the package to the installer; does not return when the installer started.
  std::function<Result<void>(shell::Installer& installer, const update::FoundUpdate&,
                             std::span<const std::uint8_t>)>
      install;
};

// What the manager is told by the application around it.
struct UpdatesOptions {
  std::string running_version;
  // The file in the application-data folder that a restart into an update leaves, so that the
  // new version shows its window.
  std::string show_after_update_marker;
  // The tray's restart item appears once an update is held and goes again; the manager posts
  // these to the main thread.
  std::function<void(shell::App&)> offer_restart;
  std::function<void(shell::App&)> withdraw_restart;
  // Tells the page, once per version, that an update is held; called after it is in place.
  std::function<void(shell::App&)> update_ready;
};

using update::kCheckInterval;
using update::kFirstCheckDelay;
inline constexpr std::chrono::seconds kRequestLimit{60};
inline constexpr std::chrono::seconds kDownloadLimit{1800};
inline constexpr std::chrono::seconds kAskedWindow{10};

// The update manager: a held update, the moment the user asked for the restart, and the choice
// made for the exit. Each field has its own lock; no operation holds two.
class Updates {
 public:
  Updates(UpdateSource source, UpdatesOptions options)
      : source_(std::move(source)), options_(std::move(options)) {}

  std::optional<std::string> ready_version() const;
  // Replaces the held update and asks the main thread for the tray's restart item.
  void hold_update(shell::App& app, HeldUpdate update);
  // The user picked "Restart to update".
  void ask_restart(const Clock& clock);
  // Reading the status uses up a recorded pick.
  UpdateStatus status(const Clock& clock);
  // Refuses with "ringing" while a call rings, or "none"; otherwise plans the install with a new
  // start and asks the program to exit.
  Result<void> restart(shell::App& app, bool ringing);
  void plan_exit_install(bool relaunch);
  // The exit event: installs the held update when an exit with installation was planned.
  void install_at_exit(shell::App& app);
  // The running version with its patch number raised, held without a package.
  void hold_test_update(shell::App& app);
  // Keeps the answer's validators for the next check when the cycle ends well, and drops them
  // when it fails.
  Result<void> run_update_cycle(shell::App& app);
  // What the last cycle's host asked for with a 429 or 503.
  std::optional<std::chrono::seconds> retry_after() const;
  std::optional<update::FeedValidators> validators() const;

 private:
  void post_menu_change(shell::App& app, const std::function<void(shell::App&)>& change);

  UpdateSource source_;
  const UpdatesOptions options_;
  mutable std::mutex held_update_lock_;
  std::optional<HeldUpdate> held_update_;
  std::mutex asked_at_lock_;
  std::optional<Clock::Steady> asked_at_;
  std::mutex install_on_exit_lock_;
  std::optional<bool> install_on_exit_;
  mutable std::mutex feed_memory_lock_;
  std::optional<update::FeedValidators> validators_;
  std::optional<std::chrono::seconds> retry_after_;
};

// Whether a release counts: above the running version, and above a held version that is not
// lower than the running one.
bool newer_than_held(const update::SemVer& running, const update::SemVer& release,
                     const std::optional<std::string>& held);

// Waits, what to sleep on, the random bits of the spread, and how the loop thread starts; tests
// replace them.
struct UpdateLoopSeams {
  std::chrono::milliseconds first_delay = kFirstCheckDelay;
  std::chrono::milliseconds interval = kCheckInterval;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> random;
  std::function<Result<void>(std::function<void()> body)> start_thread;
};

// One detached thread: the first cycle a minute from now, then four hours ±10 % after each cycle
// ends, or later when the host asked for it (see update::next_check_delay).
// Where the installer could not install a package then, it says so once and ends instead.
// Fails with "Couldn't start the update loop thread: " and why.
Result<void> start_update_loop(shell::App& app, Updates& updates, UpdateLoopSeams seams = {});

}  // namespace murra
