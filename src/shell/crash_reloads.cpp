#include "shell/crash_reloads.hpp"

namespace murra::shell {

bool CrashReloads::take(Time now) {
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
  stopped_ = reloads_.size() >= kMax;
  if (!stopped_) reloads_.push_back(now);
  return !stopped_;
}

}  // namespace murra::shell
