#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/badge.hpp"
#include "shell/clock.hpp"
#include "shell/tray.hpp"

namespace murra {

// The tray icon's tooltip for the badge: "Murra", "Murra — 3 unread", "Murra — 99+ unread", or
// "Murra — unread" for the flag.
std::string badge_tooltip(const shell::Badge& badge);

// Keeps a page that sets its badge in a loop from flooding the desktop: a value goes out only
// when it differs from the one shown, and at most once every 250 ms; what comes in between waits,
// and the last of it wins.
class BadgeThrottle {
 public:
  static constexpr std::chrono::milliseconds kSpacing{250};

  struct Step {
    std::optional<shell::Badge> show;                         // show this now
    std::optional<std::chrono::steady_clock::duration> wake;  // call `wake` after this long
  };

  Step offer(const shell::Badge& badge, Clock::Steady now);
  // The wait that `offer` asked for is over.
  Step wake(Clock::Steady now);

  const shell::Badge& shown() const { return shown_; }

 private:
  shell::Badge shown_;
  std::optional<Clock::Steady> last_;
  std::optional<shell::Badge> pending_;
  bool waiting_ = false;
};

// The badge that the page set, for the rest of the run: the application's shared state, used on
// the main thread only. Shows it on the launcher or taskbar and on the tray icon.
class Badges {
 public:
  // Has `wake` called on the main thread after the wait; the real one sleeps on a thread.
  using After = std::function<Result<void>(shell::App& app, std::chrono::steady_clock::duration)>;
  static Result<void> wake_later(shell::App& app, std::chrono::steady_clock::duration wait);

  explicit Badges(After after = wake_later) : after_(std::move(after)) {}

  void set(shell::App& app, const shell::Badge& badge);
  void wake(shell::App& app);

  const shell::Badge& shown() const { return throttle_.shown(); }

 private:
  void carry_out(shell::App& app, const BadgeThrottle::Step& step);

  BadgeThrottle throttle_;
  After after_;
};

}  // namespace murra
