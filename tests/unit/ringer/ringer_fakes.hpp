#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "lib/call_ringing.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/audio.hpp"
#include "shell/clock.hpp"

namespace murra::testing {

// An output that records what the ringer thread asks of it: "play", "fail", "release"; with a
// list of devices that a test sets and changes.
class FakeOutput final : public shell::AudioOutput {
 public:
  struct Play {
    shell::PlayTarget target;
    bool playing = true;
  };

  Result<std::vector<shell::OutputDevice>> outputs() override {
    std::lock_guard guard(lock_);
    return devices_;
  }
  void watch_outputs(std::function<void()> changed) override {
    std::lock_guard guard(lock_);
    changed_ = std::move(changed);
  }
  Result<std::unique_ptr<shell::Playback>> play_looped(
      std::span<const std::byte> wav, const shell::PlayTarget& target,
      shell::PlaybackErrorHandler on_error) override {
    std::lock_guard guard(lock_);
    if (failures_left_ > 0) {
      --failures_left_;
      events_.push_back("fail");
      return fail("no such device");
    }
    events_.push_back("play");
    wav_size_ = wav.size();
    on_error_ = on_error;
    plays_.push_back({target});
    errors_.push_back(std::move(on_error));
    return std::make_unique<FakePlayback>(*this, plays_.size() - 1);
  }

  void fail_next(int count) {
    std::lock_guard guard(lock_);
    failures_left_ = count;
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::size_t wav_size() const {
    std::lock_guard guard(lock_);
    return wav_size_;
  }
  // Every playback asked for, in order.
  std::vector<Play> plays() const {
    std::lock_guard guard(lock_);
    return plays_;
  }
  // The devices that play now, each with its gain, as "id@gain".
  std::vector<std::string> playing() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& play : plays_) {
      if (!play.playing) continue;
      auto gain = std::to_string(play.target.gain);
      gain.erase(gain.find_last_not_of('0') + 1);
      if (gain.ends_with('.')) gain.pop_back();
      out.push_back(play.target.device + "@" + gain);
    }
    std::ranges::sort(out);
    return out;
  }
  // Sets the devices; with `tell`, as the system would, says that they changed.
  void set_devices(std::vector<shell::OutputDevice> devices, bool tell = true) {
    std::function<void()> changed;
    {
      std::lock_guard guard(lock_);
      devices_ = std::move(devices);
      changed = changed_;
    }
    if (tell && changed) changed();
  }
  bool watched() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(changed_);
  }
  // What a device that goes away while playing would do, to the latest playback.
  void break_stream(const std::string& text) {
    shell::PlaybackErrorHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = on_error_;
    }
    handler(text);
  }
  // The same to the playbacks on one device.
  void break_device(const std::string& device, const std::string& text) {
    std::vector<shell::PlaybackErrorHandler> handlers;
    {
      std::lock_guard guard(lock_);
      for (std::size_t i = 0; i < plays_.size(); ++i)
        if (plays_[i].playing && plays_[i].target.device == device) handlers.push_back(errors_[i]);
    }
    for (auto& handler : handlers) handler(text);
  }

 private:
  struct FakePlayback final : shell::Playback {
    FakePlayback(FakeOutput& output, std::size_t index) : output(output), index(index) {}
    ~FakePlayback() override {
      std::lock_guard guard(output.lock_);
      output.events_.push_back("release");
      output.plays_[index].playing = false;
    }
    FakeOutput& output;
    std::size_t index;
  };

  mutable std::mutex lock_;
  std::vector<std::string> events_;
  int failures_left_ = 0;
  std::size_t wav_size_ = 0;
  shell::PlaybackErrorHandler on_error_;
  std::vector<Play> plays_;
  std::vector<shell::PlaybackErrorHandler> errors_;
  std::vector<shell::OutputDevice> devices_;
  std::function<void()> changed_;
};

// The ringer thread as a joinable thread: a test that ends the Ringer joins it, so that no thread
// is still winding down while the process exits.
class JoinableRingerThread {
 public:
  JoinableRingerThread() = default;
  JoinableRingerThread(const JoinableRingerThread&) = delete;
  JoinableRingerThread& operator=(const JoinableRingerThread&) = delete;
  ~JoinableRingerThread() { join(); }

  // For RingerSeams::start_thread.
  std::function<Result<void>(std::function<void()>)> starter() {
    return [this](std::function<void()> body) -> Result<void> {
      thread_ = std::thread(std::move(body));
      return {};
    };
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A Ringer whose thread has ended when this goes.
class ScopedRinger {
 public:
  ScopedRinger() {
    RingerSeams seams;
    seams.start_thread = thread_.starter();
    ringer_ = *Ringer::create(output_, std::move(seams));
  }
  ~ScopedRinger() {
    ringer_.reset();
    thread_.join();
  }
  Ringer& operator*() const { return *ringer_; }
  Ringer* operator->() const { return ringer_.get(); }
  FakeOutput& output() const { return *output_; }
  // For state that shares the Ringer: whatever holds this must be gone before this goes.
  std::shared_ptr<Ringer> shared() const { return ringer_; }
  // The Ringer's operations as the notification service is handed them.
  CallRinging ringing() const { return call_ringing(ringer_.get()); }

 private:
  JoinableRingerThread thread_;
  std::shared_ptr<FakeOutput> output_ = std::make_shared<FakeOutput>();
  std::shared_ptr<Ringer> ringer_;
};

}  // namespace murra::testing
