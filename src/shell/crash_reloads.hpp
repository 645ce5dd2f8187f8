#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace murra::shell {

// How often a page whose web process ended is reloaded by itself: at most `kMax` times within any
// `kWindow`, so that a page that crashes as it loads does not spin. A page left stopped comes
// back when the user brings the window forward, or by itself once its oldest reload has left the
// window.
class CrashReloads {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMax = 5;
  static constexpr std::chrono::minutes kWindow{5};

  // Test builds take the window from MURRA_TEST_CRASH_WINDOW_SECONDS when it is set.
  CrashReloads();

  // Whether the page that stopped at `now` is reloaded; a reload counts against the budget.
  bool take(Time now);
  // Whether the last stop was left without a reload: the window shows a dead page.
  bool stopped() const { return stopped_; }
  // The page was loaded again some other way; that costs nothing from the budget.
  void revived() { stopped_ = false; }
  // When a stopped page may be reloaded by itself again (`take` then lets it through); none while
  // it is not stopped.
  std::optional<Time> retry_at() const;

 private:
  std::chrono::steady_clock::duration window_;
  std::deque<Time> reloads_;
  bool stopped_ = false;
};

}  // namespace murra::shell
