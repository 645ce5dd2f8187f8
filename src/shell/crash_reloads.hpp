#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace murra::shell {

// How often a page whose web process ended is reloaded by itself: at most `kMax` times within any
// `kWindow`, so that a page that crashes as it loads does not spin. A page left stopped comes
// back when the user brings the window forward.
class CrashReloads {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMax = 5;
  static constexpr std::chrono::minutes kWindow{5};

  // Whether the page that stopped at `now` is reloaded; a reload counts against the budget.
  bool take(Time now);
  // Whether the last stop was left without a reload: the window shows a dead page.
  bool stopped() const { return stopped_; }
  // The page was loaded again some other way; that costs nothing from the budget.
  void revived() { stopped_ = false; }

 private:
  std::deque<Time> reloads_;
  bool stopped_ = false;
};

}  // namespace murra::shell
