#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "shell/audio.hpp"
#include "shell/gtk/loaded_library.hpp"
#include "shell/gtk/pulse_audio.hpp"
#include "shell/wav.hpp"

namespace murra::shell {
namespace gtk {
namespace {

constexpr pa_usec_t kBufferUsec = 100 * 1000;
// How far a stream may be off the loop's phase before it is moved: above what the server's
// timing wavers by, well under what a listener hears as two rings.
constexpr long long kStepToleranceMs = 4;

// The library's functions that playback calls, typed from its own header. The library is loaded
// at the first ring or listing: a start that rings no call never maps it or its codecs.
struct Pulse {
  decltype(&pa_context_connect) context_connect;
  decltype(&pa_context_disconnect) context_disconnect;
  decltype(&pa_context_errno) context_errno;
  decltype(&pa_context_get_server_info) context_get_server_info;
  decltype(&pa_context_get_sink_info_list) context_get_sink_info_list;
  decltype(&pa_context_get_state) context_get_state;
  decltype(&pa_context_new) context_new;
  decltype(&pa_context_set_state_callback) context_set_state_callback;
  decltype(&pa_context_set_subscribe_callback) context_set_subscribe_callback;
  decltype(&pa_context_subscribe) context_subscribe;
  decltype(&pa_context_unref) context_unref;
  decltype(&pa_operation_get_state) operation_get_state;
  decltype(&pa_operation_unref) operation_unref;
  decltype(&pa_stream_begin_write) stream_begin_write;
  decltype(&pa_stream_cancel_write) stream_cancel_write;
  decltype(&pa_stream_connect_playback) stream_connect_playback;
  decltype(&pa_stream_cork) stream_cork;
  decltype(&pa_stream_disconnect) stream_disconnect;
  decltype(&pa_stream_get_state) stream_get_state;
  decltype(&pa_stream_get_timing_info) stream_get_timing_info;
  decltype(&pa_stream_new) stream_new;
  decltype(&pa_stream_set_state_callback) stream_set_state_callback;
  decltype(&pa_stream_set_write_callback) stream_set_write_callback;
  decltype(&pa_stream_unref) stream_unref;
  decltype(&pa_stream_write) stream_write;
  decltype(&pa_strerror) strerror;
  decltype(&pa_threaded_mainloop_free) threaded_mainloop_free;
  decltype(&pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
  decltype(&pa_threaded_mainloop_lock) threaded_mainloop_lock;
  decltype(&pa_threaded_mainloop_new) threaded_mainloop_new;
  decltype(&pa_threaded_mainloop_signal) threaded_mainloop_signal;
  decltype(&pa_threaded_mainloop_start) threaded_mainloop_start;
  decltype(&pa_threaded_mainloop_stop) threaded_mainloop_stop;
  decltype(&pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
  decltype(&pa_threaded_mainloop_wait) threaded_mainloop_wait;
  decltype(&pa_usec_to_bytes) usec_to_bytes;
};

// A field and the function of the same name in the library.
#define PA(name) pulse.name, "pa_" #name
Result<Pulse> load_pulse(const LoadedLibrary& library) {
  Pulse pulse;
  if (auto bound = library.bind(
          PA(context_connect), PA(context_disconnect), PA(context_errno),
          PA(context_get_server_info), PA(context_get_sink_info_list), PA(context_get_state),
          PA(context_new), PA(context_set_state_callback), PA(context_set_subscribe_callback),
          PA(context_subscribe), PA(context_unref), PA(operation_get_state), PA(operation_unref),
          PA(stream_begin_write), PA(stream_cancel_write), PA(stream_connect_playback),
          PA(stream_cork), PA(stream_disconnect), PA(stream_get_state), PA(stream_get_timing_info),
          PA(stream_new), PA(stream_set_state_callback), PA(stream_set_write_callback),
          PA(stream_unref), PA(stream_write), PA(strerror), PA(threaded_mainloop_free),
          PA(threaded_mainloop_get_api), PA(threaded_mainloop_lock), PA(threaded_mainloop_new),
          PA(threaded_mainloop_signal), PA(threaded_mainloop_start), PA(threaded_mainloop_stop),
          PA(threaded_mainloop_unlock), PA(threaded_mainloop_wait), PA(usec_to_bytes));
      !bound)
    return std::unexpected(bound.error());
  return pulse;
}
#undef PA

class PulsePlayback;

// One connection to the sound server on a threaded main loop of its own, shared by the listing,
// the watch and every stream. The loop lives as long as the output; the context is made again
// when the server has gone away. Everything here runs under the loop's lock; the callbacks run
// on its thread, holding it.
class Connection {
 public:
  explicit Connection(const Pulse& pulse) : pulse(pulse) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every stream is gone by now: each holds the connection.
  ~Connection() {
    if (!loop_) return;
    {
      Locked locked(*this);
      if (context_) drop_context();
    }
    pulse.threaded_mainloop_stop(loop_);
    pulse.threaded_mainloop_free(loop_);
  }

  struct Locked {
    explicit Locked(Connection& connection) : connection(connection) {
      connection.pulse.threaded_mainloop_lock(connection.loop_);
    }
    ~Locked() { connection.pulse.threaded_mainloop_unlock(connection.loop_); }
    Connection& connection;
  };

  Result<void> start_loop() {
    std::lock_guard guard(start_lock_);
    if (loop_) return {};
    auto* loop = pulse.threaded_mainloop_new();
    if (!loop) return fail("couldn't create the sound server's main loop");
    if (pulse.threaded_mainloop_start(loop) < 0)
      return fail("couldn't start the sound server's main loop");
    loop_ = loop;
    return {};
  }

  // A ready context, connecting when there is none; the server's text when it cannot.
  Result<pa_context*> ready() {
    if (context_) {
      auto state = pulse.context_get_state(context_);
      if (!PA_CONTEXT_IS_GOOD(state)) drop_context();
    }
    if (!context_) {
      context_ = pulse.context_new(pulse.threaded_mainloop_get_api(loop_), "Murra");
      if (!context_) return fail("couldn't create a sound server context");
      pulse.context_set_state_callback(context_, &Connection::context_changed, this);
      pulse.context_set_subscribe_callback(context_, &Connection::subscribed, this);
      if (pulse.context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        std::string text = error();
        drop_context();
        return fail(text);
      }
    }
    pa_context_state_t state;
    while ((state = pulse.context_get_state(context_)) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string text = error();
        drop_context();
        return fail(text);
      }
      wait();
    }
    was_ready_ = true;
    if (watching_ && !subscribed_) {
      auto* op =
          pulse.context_subscribe(context_,
                                  static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                      PA_SUBSCRIPTION_MASK_SERVER),
                                  nullptr, nullptr);
      if (op) pulse.operation_unref(op);
      subscribed_ = true;
    }
    return context_;
  }

  // Waits for an operation to finish; false when the connection ended first.
  bool finish(pa_operation* op) {
    if (!op) return false;
    pa_operation_state_t state;
    while ((state = pulse.operation_get_state(op)) == PA_OPERATION_RUNNING) wait();
    pulse.operation_unref(op);
    return state == PA_OPERATION_DONE;
  }

  void wait() { pulse.threaded_mainloop_wait(loop_); }
  void signal() { pulse.threaded_mainloop_signal(loop_, 0); }
  std::string error() const {
    return pulse.strerror(context_ ? pulse.context_errno(context_) : PA_ERR_CONNECTIONREFUSED);
  }

  void watch(std::function<void()> changed) {
    {
      std::lock_guard guard(changed_lock_);
      changed_ = std::move(changed);
    }
    watching_ = true;
  }

  void add(PulsePlayback* playback) { playbacks_.insert(playback); }
  void remove(PulsePlayback* playback) { playbacks_.erase(playback); }
  bool context_good() const {
    return context_ && PA_CONTEXT_IS_GOOD(pulse.context_get_state(context_));
  }

  const Pulse& pulse;

 private:
  void drop_context() {
    pulse.context_set_state_callback(context_, nullptr, nullptr);
    pulse.context_set_subscribe_callback(context_, nullptr, nullptr);
    pulse.context_disconnect(context_);
    pulse.context_unref(context_);
    context_ = nullptr;
    subscribed_ = false;
    was_ready_ = false;
  }

  void tell_changed() {
    std::function<void()> changed;
    {
      std::lock_guard guard(changed_lock_);
      changed = changed_;
    }
    if (changed) changed();
  }

  static void context_changed(pa_context* context, void* data);
  static void subscribed(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    static_cast<Connection*>(data)->tell_changed();
  }

  std::mutex start_lock_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool watching_ = false;
  bool subscribed_ = false;
  bool was_ready_ = false;
  std::set<PulsePlayback*> playbacks_;
  std::mutex changed_lock_;
  std::function<void()> changed_;
};

// One looping stream on the connection.
class PulsePlayback final : public Playback {
 public:
  PulsePlayback(std::shared_ptr<Connection> connection, const PcmWav& wav, const PlayTarget& target,
                PlaybackErrorHandler on_error)
      : connection_(std::move(connection)),
        pulse_(connection_->pulse),
        samples_(wav.data),
        frame_(2 * wav.channels),
        rate_(wav.rate),
        gain_(target.gain),
        loop_start_(target.loop_start),
        on_error_(std::move(on_error)) {}

  // Under the loop's lock, on a ready context.
  Result<void> open(pa_context* context, const std::string& device) {
    // The server converts to the sink's own format; the stream keeps the file's.
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate_, static_cast<std::uint8_t>(frame_ / 2)};
    stream_ = pulse_.stream_new(context, "Ringtone", &spec, nullptr);
    if (!stream_) return fail(connection_->error());
    pulse_.stream_set_state_callback(stream_, &PulsePlayback::stream_changed, this);
    pulse_.stream_set_write_callback(stream_, &PulsePlayback::stream_writable, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(pulse_.usec_to_bytes(kBufferUsec, &spec));
    // No prebuffering: an underrun (a busy machine) does not pause the stream, the server plays
    // silence and drops what comes too late, so every sample stays where the sink's clock puts
    // it and the streams stay in step. It starts corked so that nothing is dropped before the
    // first write.
    attr.prebuf = 0;
    // A chosen device's stream ends with its device rather than moving to another one.
    // The server's timing, kept up to date while the stream plays, tells when a sample is heard.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                PA_STREAM_AUTO_TIMING_UPDATE |
                                                (device.empty() ? 0 : PA_STREAM_DONT_MOVE));
    if (pulse_.stream_connect_playback(stream_, device.empty() ? nullptr : device.c_str(), &attr,
                                       flags, nullptr, nullptr) < 0)
      return fail(connection_->error());
    pa_stream_state_t state;
    while ((state = pulse_.stream_get_state(stream_)) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->error());
      connection_->wait();
    }
    connection_->add(this);
    playing_ = true;
    return {};
  }

  ~PulsePlayback() override {
    Connection::Locked locked(*connection_);
    connection_->remove(this);
    playing_ = false;
    if (!stream_) return;
    // Wait for the server to drop the stream, so that the sound has ended on return.
    if (connection_->context_good() && pulse_.stream_get_state(stream_) == PA_STREAM_READY &&
        pulse_.stream_disconnect(stream_) == 0)
      while (PA_STREAM_IS_GOOD(pulse_.stream_get_state(stream_))) connection_->wait();
    pulse_.stream_set_state_callback(stream_, nullptr, nullptr);
    pulse_.stream_set_write_callback(stream_, nullptr, nullptr);
    pulse_.stream_unref(stream_);
  }

  // Once per playback, not once per callback.
  void failed(const std::string& text) {
    if (!playing_) return;
    playing_ = false;
    if (on_error_) on_error_(text);
  }

 private:
  static void stream_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    auto state = self->pulse_.stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
      self->failed(self->connection_->error());
    self->connection_->signal();
  }

  long long loop_frames() const { return static_cast<long long>(samples_.size() / frame_); }

  // Where the loop is at a moment: sample 0 played at loop_start and plays again every length.
  long long phase_at(std::chrono::steady_clock::time_point at) const {
    const auto frames = loop_frames();
    if (frames == 0) return 0;
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(at - loop_start_).count();
    auto frame = elapsed * static_cast<long long>(rate_) / 1'000'000 % frames;
    return frame < 0 ? frame + frames : frame;
  }

  // The loop frame that the stream's frame at holds, or -1 for silence or one no longer known.
  long long loop_frame_of(std::uint64_t at) const {
    for (const auto& run : runs_)
      if (at >= run.at && at < run.at + run.length)
        return run.loop < 0 ? -1 : run.loop + static_cast<long long>(at - run.at);
    return -1;
  }

  // Notes what the stream's next frames hold, and forgets what has been heard.
  // The runs follow one another without a gap, so a run goes on when the loop does.
  void wrote(long long loop, std::uint64_t length, std::uint64_t heard) {
    if (!runs_.empty() && runs_.back().loop >= 0 && loop >= 0 &&
        runs_.back().loop + static_cast<long long>(runs_.back().length) == loop)
      runs_.back().length += length;
    else
      runs_.push_back({written_, loop, length});
    written_ += length;
    while (runs_.size() > 1 && runs_.front().at + runs_.front().length <= heard) runs_.pop_front();
  }

  // The stream's first sample is heard when its sink gets to it, which a sink that was
  // suspended, or one that feeds another, delays by a time of its own. The server's timing says
  // which frame was heard when; a stream found off the loop's phase moves onto it at the loop's
  // seam, where the chime has ended, so that every output rings in step.
  std::uint64_t check_phase() {
    const pa_timing_info* timing = pulse_.stream_get_timing_info(stream_);
    if (!timing || timing->read_index_corrupt || !timing->playing || timing->read_index < 0)
      return 0;
    const auto latency = static_cast<std::int64_t>(timing->sink_usec * rate_ / 1'000'000);
    if (timing->since_underrun / static_cast<std::int64_t>(frame_) <= latency) return 0;
    const auto heard_index = timing->read_index / static_cast<std::int64_t>(frame_) - latency;
    if (heard_index <= 0) return 0;
    const auto heard = static_cast<std::uint64_t>(heard_index);
    if (heard < settled_at_) return heard;
    const auto frame = loop_frame_of(heard);
    if (frame < 0) return heard;
    // The timing's moment is on the system's wall clock; the loop's is on the steady one.
    const auto since =
        std::chrono::system_clock::now() -
        std::chrono::system_clock::time_point(std::chrono::seconds(timing->timestamp.tv_sec) +
                                              std::chrono::microseconds(timing->timestamp.tv_usec));
    const auto at = std::chrono::steady_clock::now() -
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
    const auto frames = loop_frames();
    auto off = (frame - phase_at(at)) % frames;
    if (off > frames / 2) off -= frames;
    if (off < -frames / 2) off += frames;
    shift_ = std::abs(off) * 1000 > static_cast<long long>(rate_) * kStepToleranceMs ? -off : 0;
    return heard;
  }

  void copy(std::byte* out, std::size_t size) {
    if (gain_ == 1.0f) {
      std::memcpy(out, samples_.data() + position_, size);
      return;
    }
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      std::int16_t sample;
      std::memcpy(&sample, samples_.data() + position_ + i, 2);
      auto scaled =
          static_cast<std::int16_t>(std::clamp(std::lround(sample * gain_), -32768L, 32767L));
      std::memcpy(out + i, &scaled, 2);
    }
  }

  // Fills from the samples, wrapping at the end, so that the loop has no seam. A correction of
  // the phase goes in at the seam: frames of the loop's tail left out, or silence put in.
  void fill(std::byte* out, std::size_t size, std::uint64_t heard) {
    for (std::size_t filled = 0; filled < size;) {
      if (silence_ > 0) {
        auto chunk = std::min<std::size_t>(size - filled, silence_ * frame_);
        std::memset(out + filled, 0, chunk);
        filled += chunk;
        silence_ -= chunk / frame_;
        wrote(-1, chunk / frame_, heard);
        continue;
      }
      std::size_t end = samples_.size();
      if (shift_ > 0) {
        const auto cut = static_cast<std::size_t>(shift_) * frame_;
        if (cut < end && position_ <= end - cut) end -= cut;
      }
      std::size_t chunk = std::min(size - filled, end - position_);
      copy(out + filled, chunk);
      filled += chunk;
      wrote(static_cast<long long>(position_ / frame_), chunk / frame_, heard);
      position_ += chunk;
      if (position_ >= end) {
        position_ = 0;
        if (end < samples_.size() || shift_ < 0) {
          if (shift_ < 0) silence_ = static_cast<std::uint64_t>(-shift_);
          shift_ = 0;
          // Until the corrected frames are heard, the timing still tells of the old ones.
          settled_at_ = written_ + silence_;
        }
      }
    }
  }

  // The first write starts where the loop is by then and uncorks the stream; from there on
  // the stream's clock is the sink's.
  static void stream_writable(pa_stream* stream, size_t wanted, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    bool first = !self->started_;
    std::uint64_t heard = 0;
    if (first) {
      self->position_ =
          static_cast<std::size_t>(self->phase_at(std::chrono::steady_clock::now())) * self->frame_;
      self->started_ = true;
    } else {
      heard = self->check_phase();
    }
    while (wanted > 0) {
      void* buffer = nullptr;
      size_t size = wanted;
      if (self->pulse_.stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
      size -= size % self->frame_;
      if (size == 0) {
        self->pulse_.stream_cancel_write(stream);
        return;
      }
      self->fill(static_cast<std::byte*>(buffer), size, heard);
      if (self->pulse_.stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted -= std::min(wanted, size);
      if (first) {
        first = false;
        if (auto* uncorked = self->pulse_.stream_cork(stream, 0, nullptr, nullptr))
          self->pulse_.operation_unref(uncorked);
      }
    }
  }

  // A run of the stream's frames: from its frame at, length frames of the loop from loop on,
  // or silence (loop -1).
  struct Run {
    std::uint64_t at;
    long long loop;
    std::uint64_t length;
  };

  std::shared_ptr<Connection> connection_;
  const Pulse& pulse_;
  pa_stream* stream_ = nullptr;
  std::span<const std::byte> samples_;
  size_t frame_;
  std::uint32_t rate_;
  float gain_;
  std::chrono::steady_clock::time_point loop_start_;
  PlaybackErrorHandler on_error_;
  size_t position_ = 0;
  bool started_ = false;
  bool playing_ = false;
  std::deque<Run> runs_;
  std::uint64_t written_ = 0;  // frames
  long long shift_ = 0;        // frames to move by at the next seam: ahead, or back by silence
  std::uint64_t silence_ = 0;  // frames of silence still to write
  std::uint64_t settled_at_ = 0;
};

void Connection::context_changed(pa_context* context, void* data) {
  auto* self = static_cast<Connection*>(data);
  if (!PA_CONTEXT_IS_GOOD(self->pulse.context_get_state(context))) {
    std::string text = self->pulse.strerror(self->pulse.context_errno(context));
    // A copy: an error handler may not end its playback here, but keep to what was there.
    auto playbacks = self->playbacks_;
    for (auto* playback : playbacks) playback->failed(text);
    // A server that went away leaves a list without devices; one never reached changes nothing.
    if (self->was_ready_) self->tell_changed();
    self->was_ready_ = false;
  }
  self->signal();
}

struct Listing {
  std::string default_sink;
  std::vector<OutputDevice> devices;
  Connection* connection;
};

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::string soname) : soname_(std::move(soname)) {}

  Result<std::vector<OutputDevice>> outputs() override {
    auto connection = connect();
    if (!connection) return std::vector<OutputDevice>{};  // no sound to be had: no outputs
    Connection::Locked locked(**connection);
    auto context = (*connection)->ready();
    if (!context) return std::vector<OutputDevice>{};
    const auto& pulse = (*connection)->pulse;
    Listing listing{{}, {}, connection->get()};
    bool listed = (*connection)
                      ->finish(pulse.context_get_server_info(
                          *context,
                          [](pa_context*, const pa_server_info* info, void* data) {
                            auto* listing = static_cast<Listing*>(data);
                            if (info && info->default_sink_name)
                              listing->default_sink = info->default_sink_name;
                            listing->connection->signal();
                          },
                          &listing)) &&
                  (*connection)
                      ->finish(pulse.context_get_sink_info_list(
                          *context,
                          [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                            auto* listing = static_cast<Listing*>(data);
                            if (eol == 0 && info)
                              listing->devices.push_back(
                                  {info->name, info->description ? info->description : info->name});
                            listing->connection->signal();
                          },
                          &listing));
    if (!listed) return std::vector<OutputDevice>{};  // the server went away meanwhile
    for (auto& device : listing.devices) device.is_default = device.id == listing.default_sink;
    return listing.devices;
  }

  void watch_outputs(std::function<void()> changed) override {
    auto connection = connect();
    if (!connection) return;
    Connection::Locked locked(**connection);
    (*connection)->watch(std::move(changed));
    (void)(*connection)->ready();  // subscribes now, or at the next connection
  }

  Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav,
                                                const PlayTarget& target,
                                                PlaybackErrorHandler on_error) override {
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    auto decoded = read_pcm_wav(wav);
    if (!decoded) return std::unexpected(decoded.error());
    Connection::Locked locked(**connection);
    auto context = (*connection)->ready();
    if (!context) return std::unexpected(context.error());
    auto playback =
        std::make_unique<PulsePlayback>(*connection, *decoded, target, std::move(on_error));
    if (auto opened = playback->open(*context, target.device); !opened)
      return std::unexpected(opened.error());
    return playback;
  }

 private:
  // The connection with its loop running; "sound is unavailable" when the library is not.
  Result<std::shared_ptr<Connection>> connect() {
    const auto& pulse = load_once(soname_, load_pulse);
    if (!pulse) return fail("sound is unavailable: " + pulse.error().text);
    std::lock_guard guard(lock_);
    if (!connection_) connection_ = std::make_shared<Connection>(*pulse);
    if (auto started = connection_->start_loop(); !started) return std::unexpected(started.error());
    return connection_;
  }

  std::string soname_;
  std::mutex lock_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<AudioOutput> make_pulse_output(std::string soname) {
  return std::make_shared<PulseOutput>(std::move(soname));
}

}  // namespace gtk

std::shared_ptr<AudioOutput> make_audio_output() {
  return gtk::make_pulse_output();
}

}  // namespace murra::shell
