#include "ringer/wake_channel.hpp"

namespace murra {

bool WakeChannel::send() {
  {
    std::lock_guard guard(lock_);
    if (!receiver_open_) return false;
    ++pending_;
  }
  changed_.notify_one();
  return true;
}

void WakeChannel::close_sender() {
  {
    std::lock_guard guard(lock_);
    sender_open_ = false;
  }
  changed_.notify_one();
}

void WakeChannel::close_receiver() {
  std::lock_guard guard(lock_);
  receiver_open_ = false;
  pending_ = 0;
}

WakeChannel::Woke WakeChannel::receive() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return !sender_open_ || pending_ > 0; });
  if (!sender_open_) return Woke::closed;
  --pending_;
  return Woke::message;
}

WakeChannel::Woke WakeChannel::receive_until(Clock::Steady deadline) {
  std::unique_lock guard(lock_);
  for (;;) {
    if (!sender_open_) return Woke::closed;
    if (pending_ > 0) {
      --pending_;
      return Woke::message;
    }
    Clock::Steady now = clock_.steady_now();
    if (now >= deadline) return Woke::timeout;
    // The whole remaining time in one wait: the real clock times out here, a test clock's
    // mover wakes it through `clock_moved`.
    changed_.wait_for(guard, deadline - now);
  }
}

void WakeChannel::clock_moved() {
  // Taking the lock orders the move before or after the receiver's look at the clock.
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
}

}  // namespace murra
