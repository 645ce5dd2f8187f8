#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Where and how loud one call rings.
struct RingChoice {
  bool all = false;                  // every present output, and one that arrives while it rings
  std::vector<std::string> outputs;  // output ids, "default" for the default one; none: the default
  float volume = 1.0f;               // a linear gain, 0 to 1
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

  // The call rings until RING_DURATION from now, or until it is stopped. Without a choice a new
  // call rings on the default output at full volume and a renewed one keeps its earlier choice.
  // The calls that ring together ring on the union of their outputs, each at the highest volume
  // asked; an id that names no present output is skipped with one line, and a call left with
  // none rings on the default output.
  void ring(std::string_view call_id, std::optional<RingChoice> choice = std::nullopt);
  void stop(std::string_view call_id);
  // Runs with the id of each call whose ring ends: on the caller's thread for a call that is
  // stopped while it rings, on the ringer thread for one that expires.
  void on_ended(std::function<void(const std::string& call_id)> listener);
  // Whether a call's deadline is still ahead; an expired entry not yet pruned counts as not.
  bool is_ringing() const;
  // The same for one call.
  bool rings(std::string_view call_id) const;

  // The present outputs, the default marked ([] with no sound server), from the caller's thread;
  // the first call starts watching them.
  Result<std::vector<shell::OutputDevice>> outputs();
  // Runs on a backend thread when the outputs may have changed, once watching has started,
  // before the ringer thread wakes for the change.
  void on_outputs_changed(std::function<void()> listener);

  // A clock other than the real one cannot end a timed wait by itself: whoever moves it calls
  // this so that the ringer thread looks at the deadlines again.
  void clock_moved();

  struct Call {
    Clock::Steady deadline;
    RingChoice choice;
    bool resolved = false;  // its unknown ids have been told and dropped
  };
  struct Calls {
    std::mutex lock;
    std::map<std::string, Call, std::less<>> calls;
    std::mutex ended_lock;
    std::function<void(const std::string&)> ended;
    std::function<void()> outputs_changed;
    std::once_flag watching;

    void tell_ended(const std::vector<std::string>& ids);
  };

  // Starts watching the outputs, once: each change wakes the ringer thread and tells the
  // listener.
  static void watch(const std::shared_ptr<Calls>& calls, const std::shared_ptr<WakeChannel>& wake,
                    shell::AudioOutput& output);

 private:
  Ringer(std::shared_ptr<Calls> calls, std::shared_ptr<WakeChannel> wake,
         std::shared_ptr<shell::AudioOutput> output, const Clock& clock);

  std::shared_ptr<Calls> calls_;
  std::shared_ptr<shell::AudioOutput> output_;
  std::shared_ptr<WakeChannel> wake_;
  const Clock& clock_;
};

}  // namespace murra
