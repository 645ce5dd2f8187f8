#pragma once

#include <chrono>

namespace murra {

// Time is read through this seam so that tests can move it without sleeping: the monotonic clock
// for durations and deadlines, the system clock for comparing with file times.
class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using System = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Steady steady_now() const = 0;
  virtual System system_now() const = 0;
};

// The real clocks of the machine.
Clock& system_clock();

}  // namespace murra
