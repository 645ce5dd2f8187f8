/*
 * Keeps a sliding window of recent reload times, oldest first, and refuses a reload while the
 * window is full.
 */
#include "shell/crash_reloads.hpp"

#include <cstdlib>

#include "build_config.hpp"

namespace murra::shell {
namespace {

std::chrono::steady_clock::duration window_length() {
  if constexpr (build::kTestBuild) {
    // So that an end-to-end test sees a stopped page come back without waiting five minutes.
    if (const char* text = std::getenv("MURRA_TEST_CRASH_WINDOW_SECONDS")) {
      if (const long seconds = std::strtol(text, nullptr, 10); seconds > 0) {
        return std::chrono::seconds(seconds);
      }
    }
  }
  return CrashReloads::kWindow;
}

}  // namespace

CrashReloads::CrashReloads() : window_(window_length()) {}

// With five reloads at minutes 0 to 4, a stop at 4:30 is refused and retry_at gives 5:00. At
// exactly 5:00 the first entry drops out and take succeeds.
bool CrashReloads::take(Time now) {
  while (!reloads_.empty() && now - reloads_.front() >= window_) reloads_.pop_front();
  stopped_ = reloads_.size() >= kMax;
  if (!stopped_) reloads_.push_back(now);
  return !stopped_;
}

std::optional<CrashReloads::Time> CrashReloads::retry_at() const {
  if (!stopped_ || reloads_.empty()) return std::nullopt;
  return reloads_.front() + window_;
}

}  // namespace murra::shell
