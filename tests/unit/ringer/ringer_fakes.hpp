#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/audio.hpp"
#include "shell/clock.hpp"

namespace murra::testing {

// An output that records what the ringer thread asks of it: "play", "fail", "release".
class FakeOutput final : public shell::AudioOutput {
 public:
  Result<std::vector<shell::OutputDevice>> outputs() override {
    return std::vector<shell::OutputDevice>{};
  }
  void watch_outputs(std::function<void()>) override {}
  Result<std::unique_ptr<shell::Playback>> play_looped(
      std::span<const std::byte> wav, const shell::PlayTarget&,
      shell::PlaybackErrorHandler on_error) override {
    std::lock_guard guard(lock_);
    if (failures_left_ > 0) {
      --failures_left_;
      events_.push_back("fail");
      return fail("no such device");
    }
    events_.push_back("play");
    wav_size_ = wav.size();
    on_error_ = std::move(on_error);
    return std::make_unique<FakePlayback>(*this);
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
  // What a device that goes away while playing would do.
  void break_stream(const std::string& text) {
    shell::PlaybackErrorHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = on_error_;
    }
    handler(text);
  }

 private:
  struct FakePlayback final : shell::Playback {
    explicit FakePlayback(FakeOutput& output) : output(output) {}
    ~FakePlayback() override {
      std::lock_guard guard(output.lock_);
      output.events_.push_back("release");
    }
    FakeOutput& output;
  };

  mutable std::mutex lock_;
  std::vector<std::string> events_;
  int failures_left_ = 0;
  std::size_t wav_size_ = 0;
  shell::PlaybackErrorHandler on_error_;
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
    ringer_ = *Ringer::create(std::make_shared<FakeOutput>(), std::move(seams));
  }
  ~ScopedRinger() {
    ringer_.reset();
    thread_.join();
  }
  Ringer& operator*() const { return *ringer_; }
  Ringer* operator->() const { return ringer_.get(); }
  // For state that shares the Ringer: whatever holds this must be gone before this goes.
  std::shared_ptr<Ringer> shared() const { return ringer_; }
  // The Ringer's operations as the notification service is handed them.
  CallRinging ringing() const {
    Ringer* ringer = ringer_.get();
    return CallRinging{.ring = [ringer](std::string_view id) { ringer->ring(id); },
                       .stop = [ringer](std::string_view id) { ringer->stop(id); },
                       .rings = [ringer](std::string_view id) { return ringer->rings(id); }};
  }

 private:
  JoinableRingerThread thread_;
  std::shared_ptr<Ringer> ringer_;
};

}  // namespace murra::testing
