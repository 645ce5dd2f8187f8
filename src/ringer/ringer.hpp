#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/audio.hpp"
#include "shell/clock.hpp"
#include "shell/error.hpp"

namespace murra {

class WakeChannel;

// What the ringer thread is made with besides the audio output; tests replace parts.
struct RingerSeams {
  const Clock* clock = &system_clock();
  // Runs on the ringer thread after each pass of its loop, and as its last act.
  std::function<void()> after_pass;
  std::function<void()> at_end;
  // Starts the ringer thread with this body and lets it run on its own; empty: a detached
  // std::thread. A failure's text names the reason.
  std::function<Result<void>(std::function<void()> body)> start_thread;
};

// Rings while at least one call is announced and not yet stopped or expired. The operations only
// touch a small locked table and wake the ringer thread, which owns all audio work.
class Ringer {
 public:
  static constexpr std::chrono::seconds RING_DURATION{60};

  // Starts the ringer thread, silent. Fails with "Couldn't start the ringer thread: " and why.
  static Result<std::shared_ptr<Ringer>> create(std::shared_ptr<shell::AudioOutput> output,
                                                RingerSeams seams = {});

  // Closes the channel; the thread then releases any playback and ends.
  ~Ringer();
  Ringer(const Ringer&) = delete;
  Ringer& operator=(const Ringer&) = delete;

  // The call rings until RING_DURATION from now, or until it is stopped.
  void ring(std::string_view call_id);
  void stop(std::string_view call_id);
  // Runs with the id of each call whose ring ends: on the caller's thread for a call that is
  // stopped while it rings, on the ringer thread for one that expires.
  void on_ended(std::function<void(const std::string& call_id)> listener);
  // Whether a call's deadline is still ahead; an expired entry not yet pruned counts as not.
  bool is_ringing() const;
  // The same for one call.
  bool rings(std::string_view call_id) const;

  // A clock other than the real one cannot end a timed wait by itself: whoever moves it calls
  // this so that the ringer thread looks at the deadlines again.
  void clock_moved();

  struct Calls {
    std::mutex lock;
    std::map<std::string, Clock::Steady, std::less<>> deadlines;
    std::mutex ended_lock;
    std::function<void(const std::string&)> ended;

    void tell_ended(const std::vector<std::string>& ids);
  };

 private:
  Ringer(std::shared_ptr<Calls> calls, std::shared_ptr<WakeChannel> wake, const Clock& clock);

  std::shared_ptr<Calls> calls_;
  std::shared_ptr<WakeChannel> wake_;
  const Clock& clock_;
};

}  // namespace murra
