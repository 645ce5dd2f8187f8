#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "shell/clock.hpp"

namespace murra {

// An unbounded channel of messages that carry no data, with one sending and one receiving end.
// A timed receive reads the given clock; the real clock lets the wait time out by itself, and
// whoever moves another clock calls `clock_moved` so that a waiting receiver looks again.
class WakeChannel {
 public:
  enum class Woke { message, timeout, closed };

  explicit WakeChannel(const Clock& clock) : clock_(clock) {}

  // False once the receiving end is gone.
  bool send();
  void close_sender();
  void close_receiver();

  // One message, or `closed` once the sending end is gone.
  Woke receive();
  // As `receive`, or `timeout` once the clock has reached `deadline`.
  Woke receive_until(Clock::Steady deadline);

  void clock_moved();

 private:
  const Clock& clock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

}  // namespace murra
