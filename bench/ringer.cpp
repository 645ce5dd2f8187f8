// The cost of the Ringer's operations under contention, and, with a sound server reachable,
// the time from `ring` to the first samples handed to the server (on 1 and on 3 outputs) and
// from `stop` to silence. The second pair needs a sound server, with three sinks for the ring on
// 3 outputs: bench/ringer_outputs.py starts a private one and runs this against it.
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
    {
      std::lock_guard guard(lock_);
      starts_.push_back(Steady::now());
      changed_.notify_all();
    }
    return std::make_unique<TimedPlayback>(*this, std::move(*inner));
  }

  void reset() {
    std::lock_guard guard(lock_);
    starts_.clear();
    released_count_ = 0;
    released_.reset();
    failed_.reset();
  }
  // When each of the next `count` playbacks started; none if one failed.
  std::optional<std::vector<Steady::time_point>> wait_started(std::size_t count = 1) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return starts_.size() >= count || failed_; });
    if (failed_) return std::nullopt;
    return starts_;
  }
  // When the last of the playbacks was released.
  Steady::time_point wait_released(std::size_t count = 1) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return released_count_ >= count; });
    released_count_ = 0;
    return *released_;
  }

 private:
  struct TimedPlayback final : murra::shell::Playback {
    TimedPlayback(TimedOutput& output, std::unique_ptr<murra::shell::Playback> inner)
        : output(output), inner(std::move(inner)) {}
    ~TimedPlayback() override {
      inner.reset();
      std::lock_guard guard(output.lock_);
      output.released_ = Steady::now();
      ++output.released_count_;
      output.changed_.notify_all();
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
  std::vector<Steady::time_point> starts_;
  std::size_t released_count_ = 0;
  std::optional<Steady::time_point> released_, failed_;
};

struct AudioRig {
  std::shared_ptr<TimedOutput> output = std::make_shared<TimedOutput>();
  std::shared_ptr<murra::Ringer> ringer;
  AudioRig() {
    auto created = murra::Ringer::create(output);
    if (created) ringer = *created;
  }
};

// The time until every chosen output has its first samples (the iteration time), and until the
// first one has ("first_ms", the mean).
void BM_ring_to_first_samples(benchmark::State& state) {
  AudioRig rig;
  const auto count = static_cast<std::size_t>(state.range(0));
  auto listed = rig.output->outputs();
  if (!listed || listed->size() < count) {
    state.SkipWithError("too few outputs: bench/ringer_outputs.py starts a server with three");
    return;
  }
  murra::RingChoice choice;
  for (std::size_t i = 0; i < count; ++i) choice.outputs.push_back((*listed)[i].id);
  double first_ms = 0;
  for (auto _ : state) {
    rig.output->reset();
    auto begin = Steady::now();
    rig.ringer->ring("call", choice);
    auto started = rig.output->wait_started(count);
    if (!started) {
      state.SkipWithError("no sound server: Couldn't ring");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(started->back() - begin).count());
    first_ms += std::chrono::duration<double, std::milli>(started->front() - begin).count();
    rig.ringer->stop("call");
    rig.output->wait_released(count);
  }
  state.counters["first_ms"] =
      benchmark::Counter(first_ms / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ring_to_first_samples)
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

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
