/*
 * Provides the process-wide clock, built on first use, which reads the standard library's steady
 * and system clocks.
 */
#include "shell/clock.hpp"

namespace murra {
namespace {

class RealClock final : public Clock {
 public:
  Steady steady_now() const override { return std::chrono::steady_clock::now(); }
  System system_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace murra
