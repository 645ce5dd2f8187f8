/*
 * Loops the ringtone on the outputs that the current calls ask for, until each call is stopped or
 * its deadline passes. Ringing and stopping change the shared Calls under its lock and wake one
 * background thread, which compares what should play with what does and starts or ends streams to
 * match. Backend callbacks work the same way: they record what happened and wake that thread.
 * Destroying the Ringer closes the channel's sender, which ends the thread; shared pointers keep
 * the state alive until then.
 */
#include "ringer/ringer.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "ringer/ringtone.hpp"
#include "ringer/wake_channel.hpp"
#include "shell/report.hpp"
#include "shell/threads.hpp"

namespace murra {
namespace {

constexpr std::string_view kDefaultOutput = "default";

// An output id as a log line may show it: without control characters.
std::string printable(std::string_view id) {
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < id.size()) {
      auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // The second byte has to go as well, or it would be left as a stray continuation byte.
        ++i;
        continue;
      }
    }
    out += id[i];
  }
  return out;
}

// Streams whose device failed while they played, told from a backend thread.
struct FailedStreams {
  std::mutex lock;
  std::set<std::string> devices;
};

// The ringer thread: wait, prune, decide, until the channel closes. Only it touches the streams.
class RingerThread {
 public:
  RingerThread(std::shared_ptr<Ringer::Calls> calls, std::shared_ptr<WakeChannel> wake,
               std::shared_ptr<shell::AudioOutput> output, RingerSeams seams)
      : calls_(std::move(calls)),
        wake_(std::move(wake)),
        output_(std::move(output)),
        clock_(*seams.clock),
        after_pass_(std::move(seams.after_pass)),
        at_end_(std::move(seams.at_end)) {}

  void run() {
    // A wake carries no reason. Each one leads to a full pass that works everything out again from
    // the shared state.
    while (wait() != WakeChannel::Woke::closed) {
      decide(prune());
      if (after_pass_) after_pass_();
    }
    // The playbacks end before this thread lets go of the output that made them.
    streams_.clear();
    // The output's own teardown (a connection, a thread) ends before the thread says it has.
    output_.reset();
    wake_->close_receiver();
    if (at_end_) at_end_();
  }

 private:
  struct Stream {
    std::unique_ptr<shell::Playback> playback;
    // The gain the stream was started with. There is no volume change on a running stream here:
    // decide ends it and starts another.
    float gain;
  };

  // Sleeps until the earliest deadline, or without limit when there are no calls. With calls due
  // in 10 and 25 seconds it wakes after 10, prune removes the first, and the next wait runs to the
  // second. The lock is released before sleeping, so that ring and stop can get in.
  WakeChannel::Woke wait() {
    std::optional<Clock::Steady> earliest;
    {
      std::lock_guard guard(calls_->lock);
      for (const auto& [id, call] : calls_->calls)
        if (!earliest || call.deadline < *earliest) earliest = call.deadline;
    }
    return earliest ? wake_->receive_until(*earliest) : wake_->receive();
  }

  std::size_t prune() {
    std::vector<std::string> expired;
    std::size_t remaining = 0;
    {
      std::lock_guard guard(calls_->lock);
      Clock::Steady now = clock_.steady_now();
      std::erase_if(calls_->calls, [&](const auto& entry) {
        // A deadline equal to now has expired, which agrees with is_ringing and rings, where it
        // must lie later than now.
        if (entry.second.deadline > now) return false;
        expired.push_back(entry.first);
        return true;
      });
      remaining = calls_->calls.size();
    }
    // Told after the calls' lock is released, because a listener that calls back into the Ringer
    // would need that lock.
    calls_->tell_ended(expired);
    return remaining;
  }

  void decide(std::size_t remaining) {
    // The end of the ring also forgets the failed devices, so the next ring tries them afresh.
    if (remaining == 0) {
      streams_.clear();
      given_up_.clear();
      std::lock_guard guard(failed_->lock);
      failed_->devices.clear();
      return;
    }
    // Taken once, when a ring begins, and handed to each stream it opens, including those opened
    // in later passes.
    if (streams_.empty() && given_up_.empty()) loop_start_ = clock_.steady_now();
    // Watching starts before the list is read, so a change between the two brings a wake instead
    // of being missed.
    Ringer::watch(calls_, wake_, *output_);
    auto listed = output_->outputs();
    // Must come before the wanted set is worked out, since both ways of doing that look at
    // given_up_.
    take_failed();
    auto wanted = listed && !listed->empty() ? resolve(*listed) : unlisted();
    // Ends streams before any are started. A device whose wanted gain rose from 0.5 to 1.0 is
    // dropped here and opened again by the loop below.
    std::erase_if(streams_, [&](const auto& entry) {
      auto found = wanted.find(entry.first);
      return found == wanted.end() || found->second != entry.second.gain;
    });
    for (const auto& [device, gain] : wanted) {
      if (streams_.contains(device)) continue;
      // The failure callback comes on a backend thread, which must not touch streams_. It notes
      // the device and wakes the ringer thread, and it captures shared pieces rather than this, so
      // it does not depend on the RingerThread's lifetime.
      auto failed = failed_;
      auto started =
          output_->play_looped(ringtone_wav(), shell::PlayTarget{device, gain, loop_start_},
                               [failed, wake = wake_, device](std::string text) {
                                 report("audio stream error: ", text);
                                 {
                                   std::lock_guard guard(failed->lock);
                                   failed->devices.insert(device);
                                 }
                                 wake->send();
                               });
      if (!started) {
        report("Couldn't ring: ", started.error());
        // A device that would not start is not added to given_up_, so the next pass tries it
        // again.
        continue;
      }
      streams_.emplace(device, Stream{std::move(*started), gain});
    }
  }

  // A stream whose device failed is ended and not opened again in this ring, unless its device
  // goes away and comes back.
  void take_failed() {
    std::set<std::string> failed;
    {
      std::lock_guard guard(failed_->lock);
      // Swapped out so that the streams are ended outside the lock, which their failure callbacks
      // take too.
      failed.swap(failed_->devices);
    }
    for (const auto& device : failed) {
      streams_.erase(device);
      given_up_.insert(device);
    }
  }

  // Each present device that a call asks for, at the highest volume asked. "default" is its
  // device, so that no device plays twice.
  std::map<std::string, float> resolve(const std::vector<shell::OutputDevice>& present) {
    auto is_present = [&](std::string_view id) {
      return std::ranges::any_of(present, [&](const auto& d) { return d.id == id; });
    };
    std::string default_id;
    if (auto found = std::ranges::find_if(present, &shell::OutputDevice::is_default);
        found != present.end())
      default_id = found->id;
    std::map<std::string, float> wanted;
    auto want = [&](const std::string& device, float gain) {
      // Calls asking for one device at 0.3 and 0.8 leave a single entry at 0.8.
      auto [at, inserted] = wanted.try_emplace(device, gain);
      if (!inserted) at->second = std::max(at->second, gain);
    };
    std::vector<std::string> unknown;
    {
      std::lock_guard guard(calls_->lock);
      for (auto& [id, call] : calls_->calls) {
        auto& choice = call.choice;
        // Done once for each choice, so an unknown output is dropped and reported a single time.
        // An output that disappears later stays in the choice and can ring again when it returns.
        if (!call.resolved) {
          std::erase_if(choice.outputs, [&](const std::string& output) {
            if (output == kDefaultOutput || is_present(output)) return false;
            unknown.push_back(output);
            return true;
          });
          call.resolved = true;
        }
        bool rings = false;
        auto ring_on = [&](const std::string& device) {
          // The id is empty when no present device is the default. It must not get into the wanted
          // set here, because the empty key means the server's default, which only unlisted asks
          // for.
          if (device.empty() || given_up_.contains(device)) return;
          want(device, choice.volume);
          rings = true;
        };
        if (choice.all) {
          for (const auto& device : present) ring_on(device.id);
        } else {
          // An empty list adds nothing here, so the call falls through to the default output
          // below.
          for (const auto& output : choice.outputs) {
            if (output == kDefaultOutput) {
              ring_on(default_id);
            } else if (is_present(output)) {
              ring_on(output);
            }
          }
        }
        // A call whose outputs are all gone rings where the user hears sound otherwise.
        if (!rings) ring_on(default_id);
      }
    }
    for (const auto& output : unknown) report("Couldn't ring on an output: ", printable(output));
    // A device that went away may come back and ring again.
    std::erase_if(given_up_, [&](const std::string& device) { return !is_present(device); });
    return wanted;
  }

  // With no list of devices (no sound server, or one with no sink), the server's default at the
  // highest volume asked; once streams have started or failed in this ring, they stay as they are.
  std::map<std::string, float> unlisted() {
    std::map<std::string, float> wanted;
    // Handing back the running streams at their own gains makes decide change nothing, so losing
    // the list in the middle of a ring does not cut the sound.
    if (!streams_.empty() || !given_up_.empty()) {
      for (const auto& [device, stream] : streams_) wanted.emplace(device, stream.gain);
      return wanted;
    }
    float gain = 0.0f;
    {
      std::lock_guard guard(calls_->lock);
      for (const auto& [id, call] : calls_->calls) gain = std::max(gain, call.choice.volume);
    }
    // Once a list is available, resolve yields real device ids only, so decide ends this stream
    // and starts named ones in its place.
    wanted.emplace("", gain);
    return wanted;
  }

  std::shared_ptr<Ringer::Calls> calls_;
  std::shared_ptr<WakeChannel> wake_;
  std::shared_ptr<shell::AudioOutput> output_;
  // Held by reference, so the clock must outlive this thread, which the Ringer's destructor does
  // not wait for.
  const Clock& clock_;
  std::function<void()> after_pass_;
  std::function<void()> at_end_;
  std::map<std::string, Stream> streams_;  // by device id; "" is the server's default
  // Devices that failed during this ring, left out until the ring ends or a list shows them gone.
  std::set<std::string> given_up_;
  // Shared with the failure callbacks, so that a late one still finds it.
  std::shared_ptr<FailedStreams> failed_ = std::make_shared<FailedStreams>();
  Clock::Steady loop_start_;
};

Result<void> start_detached(std::function<void()> body) {
  return shell::start_named_thread("murra-ringer", std::move(body));
}

}  // namespace

Result<std::shared_ptr<Ringer>> Ringer::create(std::shared_ptr<shell::AudioOutput> output,
                                               RingerSeams seams) {
  // The clock and the thread starter are taken out first, because seams is moved into the
  // RingerThread below.
  const Clock& clock = *seams.clock;
  auto calls = std::make_shared<Calls>();
  auto wake = std::make_shared<WakeChannel>(clock);
  auto start = seams.start_thread ? std::move(seams.start_thread) : start_detached;
  auto thread = std::make_shared<RingerThread>(calls, wake, output, std::move(seams));
  // The body owns the RingerThread, which can therefore finish after the Ringer is gone.
  auto started = start([thread] { thread->run(); });
  if (!started) return fail("Couldn't start the ringer thread: " + started.error().text);
  return std::shared_ptr<Ringer>(
      new Ringer(std::move(calls), std::move(wake), std::move(output), clock));
}

Ringer::Ringer(std::shared_ptr<Calls> calls, std::shared_ptr<WakeChannel> wake,
               std::shared_ptr<shell::AudioOutput> output, const Clock& clock)
    : calls_(std::move(calls)), output_(std::move(output)), wake_(std::move(wake)), clock_(clock) {}

Ringer::~Ringer() {
  // Does not wait for the thread, which ends its own streams once it sees the channel closed.
  wake_->close_sender();
}

void Ringer::ring(std::string_view call_id, std::optional<RingChoice> choice) {
  {
    std::lock_guard guard(calls_->lock);
    auto deadline = clock_.steady_now() + RING_DURATION;
    auto found = calls_->calls.find(call_id);
    if (found == calls_->calls.end()) {
      calls_->calls.emplace(std::string(call_id),
                            Call{deadline, choice ? std::move(*choice) : RingChoice{}});
    } else {
      // A repeated ring starts the full duration over: renewed halfway through, a call ends one
      // and a half durations after it began. Without a new choice the earlier one stays.
      found->second.deadline = deadline;
      if (choice) {
        found->second.choice = std::move(*choice);
        // The new output ids have not been compared with the present devices yet, so resolve has
        // to do that again.
        found->second.resolved = false;
      }
    }
  }
  // Sent after the lock is released, so the woken thread does not have to wait for it.
  wake_->send();
}

void Ringer::stop(std::string_view call_id) {
  bool rang = false;
  {
    std::lock_guard guard(calls_->lock);
    if (auto found = calls_->calls.find(call_id); found != calls_->calls.end()) {
      calls_->calls.erase(found);
      rang = true;
    }
  }
  wake_->send();
  // Only the side that erased the call tells of its end, so a stop and a deadline that meet on one
  // call give a single notice.
  if (rang) calls_->tell_ended({std::string(call_id)});
}

void Ringer::on_ended(std::function<void(const std::string& call_id)> listener) {
  std::lock_guard guard(calls_->ended_lock);
  calls_->ended = std::move(listener);
}

// Runs on the ringer thread for an expired call and on the caller's thread for a stopped one. The
// listener is copied under the lock and called outside it, so it may call on_ended itself; one
// that was just replaced can still get a last call.
void Ringer::Calls::tell_ended(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard guard(ended_lock);
    listener = ended;
  }
  if (!listener) return;
  for (const auto& id : ids) listener(id);
}

void Ringer::watch(const std::shared_ptr<Calls>& calls, const std::shared_ptr<WakeChannel>& wake,
                   shell::AudioOutput& output) {
  // Both the ringer thread and outputs() come here, and the first of them registers the callback.
  // It holds weak pointers, so the output does not keep the calls or the channel alive, and a
  // change that comes after they are gone does nothing.
  std::call_once(calls->watching, [&] {
    // The listener hears of the change before the thread wakes for it.
    output.watch_outputs([weak_calls = std::weak_ptr(calls), weak_wake = std::weak_ptr(wake)] {
      if (auto calls = weak_calls.lock()) {
        std::function<void()> listener;
        {
          std::lock_guard guard(calls->ended_lock);
          listener = calls->outputs_changed;
        }
        if (listener) listener();
      }
      if (auto wake = weak_wake.lock()) wake->send();
    });
  });
}

Result<std::vector<shell::OutputDevice>> Ringer::outputs() {
  // Registered before listing, so a caller that holds a list also hears when it changes.
  watch(calls_, wake_, *output_);
  return output_->outputs();
}

void Ringer::on_outputs_changed(std::function<void()> listener) {
  // One lock guards both listeners; a new listener replaces the earlier one.
  std::lock_guard guard(calls_->ended_lock);
  calls_->outputs_changed = std::move(listener);
}

bool Ringer::is_ringing() const {
  std::lock_guard guard(calls_->lock);
  Clock::Steady now = clock_.steady_now();
  // The deadline is compared here because an expired call stays in the map until the thread's next
  // pass.
  return std::any_of(calls_->calls.begin(), calls_->calls.end(),
                     [&](const auto& entry) { return entry.second.deadline > now; });
}

bool Ringer::rings(std::string_view call_id) const {
  std::lock_guard guard(calls_->lock);
  auto found = calls_->calls.find(call_id);
  // An unknown id and an expired call give the same answer, false, so an answer that comes too
  // late is not taken for a ringing call.
  return found != calls_->calls.end() && found->second.deadline > clock_.steady_now();
}

void Ringer::clock_moved() {
  wake_->clock_moved();
}

}  // namespace murra
