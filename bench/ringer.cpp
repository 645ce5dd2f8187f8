// The cost of the Ringer's operations under contention, and, with a sound server reachable,
// the time from `ring` to the first samples handed to the server and from `stop` to silence.
// The second pair needs a sound server; tests/e2e/audio_server.py can start a private one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ringer/ringer.hpp"
#include "shell/audio.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// An output that plays nothing, so that the operations are measured without a device.
class SilentOutput final : public murra::shell::AudioOutput {
 public:
  murra::Result<std::vector<murra::shell::OutputDevice>> outputs() override {
    return std::vector<murra::shell::OutputDevice>{};
  }
  void watch_outputs(std::function<void()>) override {}
  murra::Result<std::unique_ptr<murra::shell::Playback>> play_looped(
      std::span<const std::byte>, const murra::shell::PlayTarget&,
      murra::shell::PlaybackErrorHandler) override {
    return std::make_unique<murra::shell::Playback>();
  }
};

std::shared_ptr<murra::Ringer> contended_ringer() {
  static std::shared_ptr<murra::Ringer> ringer = [] {
    auto created = murra::Ringer::create(std::make_shared<SilentOutput>());
    return created ? *created : nullptr;
  }();
  return ringer;
}

std::vector<std::string> ids_for(int thread) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back("call-" + std::to_string(thread) + "-" + std::to_string(i));
  return ids;
}

void BM_ring(benchmark::State& state) {
  auto ringer = contended_ringer();
  auto ids = ids_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) ringer->ring(ids[i++ % ids.size()]);
}
BENCHMARK(BM_ring)->Threads(1)->Threads(8)->UseRealTime();

void BM_stop(benchmark::State& state) {
  auto ringer = contended_ringer();
  auto ids = ids_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) ringer->stop(ids[i++ % ids.size()]);
}
BENCHMARK(BM_stop)->Threads(1)->Threads(8)->UseRealTime();

void BM_is_ringing(benchmark::State& state) {
  auto ringer = contended_ringer();
  auto ids = ids_for(state.thread_index());
  for (const auto& id : ids) ringer->ring(id);
  for (auto _ : state) benchmark::DoNotOptimize(ringer->is_ringing());
}
BENCHMARK(BM_is_ringing)->Threads(1)->Threads(8)->UseRealTime();

// The real output, noting when a playback has started (the stream is ready and its first
// samples are written) and when a released playback has been dropped by the server.
class TimedOutput final : public murra::shell::AudioOutput {
 public:
  murra::Result<std::vector<murra::shell::OutputDevice>> outputs() override {
    return real_->outputs();
  }
  void watch_outputs(std::function<void()> changed) override {
    real_->watch_outputs(std::move(changed));
  }
  murra::Result<std::unique_ptr<murra::shell::Playback>> play_looped(
      std::span<const std::byte> wav, const murra::shell::PlayTarget& target,
      murra::shell::PlaybackErrorHandler on_error) override {
    auto inner = real_->play_looped(wav, target, std::move(on_error));
    if (!inner) {
      note(failed_);
      return std::unexpected(inner.error());
    }
    note(started_);
    return std::make_unique<TimedPlayback>(*this, std::move(*inner));
  }

  void reset() {
    std::lock_guard guard(lock_);
    started_.reset();
    released_.reset();
    failed_.reset();
  }
  // When the next playback started (none if it failed), and when the next one was released.
  std::optional<Steady::time_point> wait_started() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return started_ || failed_; });
    return started_;
  }
  Steady::time_point wait_released() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return released_.has_value(); });
    return *released_;
  }

 private:
  struct TimedPlayback final : murra::shell::Playback {
    TimedPlayback(TimedOutput& output, std::unique_ptr<murra::shell::Playback> inner)
        : output(output), inner(std::move(inner)) {}
    ~TimedPlayback() override {
      inner.reset();
      output.note(output.released_);
    }
    TimedOutput& output;
    std::unique_ptr<murra::shell::Playback> inner;
  };

  void note(std::optional<Steady::time_point>& when) {
    std::lock_guard guard(lock_);
    when = Steady::now();
    changed_.notify_all();
  }

  std::shared_ptr<murra::shell::AudioOutput> real_ = murra::shell::make_audio_output();
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Steady::time_point> started_, released_, failed_;
};

struct AudioRig {
  std::shared_ptr<TimedOutput> output = std::make_shared<TimedOutput>();
  std::shared_ptr<murra::Ringer> ringer;
  AudioRig() {
    auto created = murra::Ringer::create(output);
    if (created) ringer = *created;
  }
};

void BM_ring_to_first_samples(benchmark::State& state) {
  AudioRig rig;
  for (auto _ : state) {
    rig.output->reset();
    auto begin = Steady::now();
    rig.ringer->ring("call");
    auto started = rig.output->wait_started();
    if (!started) {
      state.SkipWithError("no sound server: Couldn't ring");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*started - begin).count());
    rig.ringer->stop("call");
    rig.output->wait_released();
  }
}
BENCHMARK(BM_ring_to_first_samples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_stop_to_silence(benchmark::State& state) {
  AudioRig rig;
  for (auto _ : state) {
    rig.output->reset();
    rig.ringer->ring("call");
    if (!rig.output->wait_started()) {
      state.SkipWithError("no sound server: Couldn't ring");
      break;
    }
    auto begin = Steady::now();
    rig.ringer->stop("call");
    auto released = rig.output->wait_released();
    state.SetIterationTime(std::chrono::duration<double>(released - begin).count());
  }
}
BENCHMARK(BM_stop_to_silence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
