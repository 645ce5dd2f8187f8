/*
 * Limits how often the page's badge reaches the desktop, then shows it on the launcher or taskbar
 * and on the tray icon. `BadgeThrottle` does no waiting itself: it answers with a step that says
 * what to show now or how long to wait. `Badges` carries the step out and feeds the end of the
 * wait back in through `wake`.
 */
#include "lib/badge.hpp"

#include <thread>

#include "lib/settings.hpp"
#include "lib/tray_menu.hpp"
#include "shell/report.hpp"
#include "shell/threads.hpp"

namespace murra {

using shell::Badge;

std::string badge_tooltip(const Badge& badge) {
  const std::string says = shell::badge_description(badge);
  return says.empty() ? std::string(kProductName) : kProductName + std::string(" \u2014 ") + says;
}

BadgeThrottle::Step BadgeThrottle::offer(const Badge& badge, Clock::Steady now) {
  // A wake is already on its way, so the newest value replaces the pending one, even if it equals
  // the badge shown; `wake` sorts that out.
  if (waiting_) {
    pending_ = badge;
    return {};
  }
  if (badge == shown_) return {};
  if (!last_ || now - *last_ >= kSpacing) {
    shown_ = badge;
    last_ = now;
    return {badge, std::nullopt};
  }
  pending_ = badge;
  waiting_ = true;
  // Shown at 0 ms and offered a new value at 100 ms, this asks for a wake in 150 ms.
  return {std::nullopt, *last_ + kSpacing - now};
}

BadgeThrottle::Step BadgeThrottle::wake(Clock::Steady now) {
  if (!waiting_) return {};
  // Woken too early, it stays waiting and asks for the remainder.
  if (last_ && now - *last_ < kSpacing) return {std::nullopt, *last_ + kSpacing - now};
  waiting_ = false;
  auto pending = std::exchange(pending_, std::nullopt);
  // A value that changed and changed back during the wait is dropped without using up the spacing.
  if (!pending || *pending == shown_) return {};
  shown_ = *pending;
  last_ = now;
  return {shown_, std::nullopt};
}

Result<void> Badges::wake_later(shell::App& app, std::chrono::steady_clock::duration wait) {
  return shell::start_named_thread("murra-badge", [&app, wait] {
    std::this_thread::sleep_for(wait);
    (void)app.post([&app] { app.state<Badges>().wake(app); });
  });
}

void Badges::set(shell::App& app, const Badge& badge) {
  carry_out(app, throttle_.offer(badge, app.clock().steady_now()));
}

void Badges::wake(shell::App& app) {
  carry_out(app, throttle_.wake(app.clock().steady_now()));
}

void Badges::carry_out(shell::App& app, const BadgeThrottle::Step& step) {
  if (step.wake) {
    if (auto waiting = after_(app, *step.wake); !waiting) {
      // Passing the time at which the wait would have ended gets the pending value past the
      // spacing test in `wake`, so this recursion asks for no further wait.
      report("Couldn't wait to show the badge: ", waiting.error());
      // Shown at once rather than never.
      carry_out(app, throttle_.wake(app.clock().steady_now() + *step.wake));
    }
  }
  if (!step.show) return;
  const Badge& badge = *step.show;
  if (auto shown = app.show_badge(badge); !shown)
    report("Couldn't show the badge: ", shown.error());
  const auto& tray = app.state<TrayMenuHolder>();
  if (!tray.image) return;  // no tray icon
  auto look = app.set_tray_icon_look(kTrayIconId, badge_tooltip(badge),
                                     shell::draw_badge(*tray.image, badge));
  if (!look) report("Couldn't show the badge on the tray icon: ", look.error());
}

}  // namespace murra
