#include "ringer/ringer.hpp"

#include <algorithm>
#include <optional>

#include "ringer/ringtone.hpp"
#include "ringer/wake_channel.hpp"
#include "shell/report.hpp"
#include "shell/threads.hpp"

namespace murra {
namespace {

// The ringer thread: wait, prune, decide, until the channel closes. Only it touches `playback`.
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
    while (wait() != WakeChannel::Woke::closed) {
      decide(prune());
      if (after_pass_) after_pass_();
    }
    playback_.reset();
    wake_->close_receiver();
    if (at_end_) at_end_();
  }

 private:
  WakeChannel::Woke wait() {
    std::optional<Clock::Steady> earliest;
    {
      std::lock_guard guard(calls_->lock);
      for (const auto& [id, deadline] : calls_->deadlines)
        if (!earliest || deadline < *earliest) earliest = deadline;
    }
    return earliest ? wake_->receive_until(*earliest) : wake_->receive();
  }

  std::size_t prune() {
    std::vector<std::string> expired;
    std::size_t remaining = 0;
    {
      std::lock_guard guard(calls_->lock);
      Clock::Steady now = clock_.steady_now();
      std::erase_if(calls_->deadlines, [&](const auto& entry) {
        if (entry.second > now) return false;
        expired.push_back(entry.first);
        return true;
      });
      remaining = calls_->deadlines.size();
    }
    calls_->tell_ended(expired);
    return remaining;
  }

  void decide(std::size_t remaining) {
    if (remaining == 0) {
      playback_.reset();
      return;
    }
    if (playback_) return;  // a further or renewed call keeps the loop where it is
    auto started = output_->play_looped(ringtone_wav(), shell::PlayTarget{}, [](std::string text) {
      report("audio stream error: ", text);
    });
    if (!started) {
      report("Couldn't ring: ", started.error());
      return;
    }
    playback_ = std::move(*started);
  }

  std::shared_ptr<Ringer::Calls> calls_;
  std::shared_ptr<WakeChannel> wake_;
  std::shared_ptr<shell::AudioOutput> output_;
  const Clock& clock_;
  std::function<void()> after_pass_;
  std::function<void()> at_end_;
  std::unique_ptr<shell::Playback> playback_;
};

Result<void> start_detached(std::function<void()> body) {
  return shell::start_named_thread("murra-ringer", std::move(body));
}

}  // namespace

Result<std::shared_ptr<Ringer>> Ringer::create(std::shared_ptr<shell::AudioOutput> output,
                                               RingerSeams seams) {
  const Clock& clock = *seams.clock;
  auto calls = std::make_shared<Calls>();
  auto wake = std::make_shared<WakeChannel>(clock);
  auto start = seams.start_thread ? std::move(seams.start_thread) : start_detached;
  auto thread = std::make_shared<RingerThread>(calls, wake, std::move(output), std::move(seams));
  auto started = start([thread] { thread->run(); });
  if (!started) return fail("Couldn't start the ringer thread: " + started.error().text);
  return std::shared_ptr<Ringer>(new Ringer(std::move(calls), std::move(wake), clock));
}

Ringer::Ringer(std::shared_ptr<Calls> calls, std::shared_ptr<WakeChannel> wake, const Clock& clock)
    : calls_(std::move(calls)), wake_(std::move(wake)), clock_(clock) {}

Ringer::~Ringer() {
  wake_->close_sender();
}

void Ringer::ring(std::string_view call_id) {
  std::string id(call_id);
  {
    std::lock_guard guard(calls_->lock);
    calls_->deadlines.insert_or_assign(std::move(id), clock_.steady_now() + RING_DURATION);
  }
  wake_->send();
}

void Ringer::stop(std::string_view call_id) {
  bool rang = false;
  {
    std::lock_guard guard(calls_->lock);
    if (auto found = calls_->deadlines.find(call_id); found != calls_->deadlines.end()) {
      calls_->deadlines.erase(found);
      rang = true;
    }
  }
  wake_->send();
  if (rang) calls_->tell_ended({std::string(call_id)});
}

void Ringer::on_ended(std::function<void(const std::string& call_id)> listener) {
  std::lock_guard guard(calls_->ended_lock);
  calls_->ended = std::move(listener);
}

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

bool Ringer::is_ringing() const {
  std::lock_guard guard(calls_->lock);
  Clock::Steady now = clock_.steady_now();
  return std::any_of(calls_->deadlines.begin(), calls_->deadlines.end(),
                     [&](const auto& entry) { return entry.second > now; });
}

bool Ringer::rings(std::string_view call_id) const {
  std::lock_guard guard(calls_->lock);
  auto found = calls_->deadlines.find(call_id);
  return found != calls_->deadlines.end() && found->second > clock_.steady_now();
}

void Ringer::clock_moved() {
  wake_->clock_moved();
}

}  // namespace murra
