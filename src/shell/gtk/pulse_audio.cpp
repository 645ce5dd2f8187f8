#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/audio.hpp"
#include "shell/gtk/loaded_library.hpp"
#include "shell/gtk/pulse_audio.hpp"
#include "shell/wav.hpp"

namespace murra::shell {
namespace gtk {
namespace {

constexpr pa_usec_t kBufferUsec = 100 * 1000;

// The library's functions that playback calls, typed from its own header. The library is loaded
// at the first ring: a start that rings no call never maps it or its codecs.
struct Pulse {
  decltype(&pa_context_connect) context_connect;
  decltype(&pa_context_disconnect) context_disconnect;
  decltype(&pa_context_errno) context_errno;
  decltype(&pa_context_get_state) context_get_state;
  decltype(&pa_context_new) context_new;
  decltype(&pa_context_set_state_callback) context_set_state_callback;
  decltype(&pa_context_unref) context_unref;
  decltype(&pa_stream_begin_write) stream_begin_write;
  decltype(&pa_stream_cancel_write) stream_cancel_write;
  decltype(&pa_stream_connect_playback) stream_connect_playback;
  decltype(&pa_stream_disconnect) stream_disconnect;
  decltype(&pa_stream_get_state) stream_get_state;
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
          PA(context_connect), PA(context_disconnect), PA(context_errno), PA(context_get_state),
          PA(context_new), PA(context_set_state_callback), PA(context_unref),
          PA(stream_begin_write), PA(stream_cancel_write), PA(stream_connect_playback),
          PA(stream_disconnect), PA(stream_get_state), PA(stream_new),
          PA(stream_set_state_callback), PA(stream_set_write_callback), PA(stream_unref),
          PA(stream_write), PA(strerror), PA(threaded_mainloop_free), PA(threaded_mainloop_get_api),
          PA(threaded_mainloop_lock), PA(threaded_mainloop_new), PA(threaded_mainloop_signal),
          PA(threaded_mainloop_start), PA(threaded_mainloop_stop), PA(threaded_mainloop_unlock),
          PA(threaded_mainloop_wait), PA(usec_to_bytes));
      !bound)
    return std::unexpected(bound.error());
  return pulse;
}
#undef PA

// One connection to the sound server with one looping stream on the default sink. Everything
// here runs under the threaded main loop's lock; the callbacks run on its thread.
class PulsePlayback final : public Playback {
 public:
  PulsePlayback(const Pulse& pulse, PlaybackErrorHandler on_error)
      : pulse_(pulse), on_error_(std::move(on_error)) {}

  Result<void> open(std::span<const std::byte> wav) {
    loop_ = pulse_.threaded_mainloop_new();
    if (!loop_) return fail("couldn't create the sound server's main loop");
    context_ = pulse_.context_new(pulse_.threaded_mainloop_get_api(loop_), "Murra");
    if (!context_) return fail("couldn't create a sound server context");
    pulse_.context_set_state_callback(context_, &PulsePlayback::context_changed, this);
    if (pulse_.context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
      return fail(context_error());
    if (pulse_.threaded_mainloop_start(loop_) < 0)
      return fail("couldn't start the sound server's main loop");

    Locked locked(*this);
    pa_context_state_t state;
    while ((state = pulse_.context_get_state(context_)) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(context_error());
      pulse_.threaded_mainloop_wait(loop_);
    }

    auto decoded = read_pcm_wav(wav);
    if (!decoded) return std::unexpected(decoded.error());
    samples_ = decoded->data;
    frame_ = 2 * decoded->channels;
    // The server converts to the sink's own format; the stream keeps the file's.
    pa_sample_spec spec{PA_SAMPLE_S16LE, decoded->rate,
                        static_cast<std::uint8_t>(decoded->channels)};
    stream_ = pulse_.stream_new(context_, "Ringtone", &spec, nullptr);
    if (!stream_) return fail(context_error());
    pulse_.stream_set_state_callback(stream_, &PulsePlayback::stream_changed, this);
    pulse_.stream_set_write_callback(stream_, &PulsePlayback::stream_writable, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(pulse_.usec_to_bytes(kBufferUsec, &spec));
    if (pulse_.stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0)
      return fail(context_error());
    pa_stream_state_t stream_state;
    while ((stream_state = pulse_.stream_get_state(stream_)) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(stream_state)) return fail(context_error());
      pulse_.threaded_mainloop_wait(loop_);
    }
    playing_ = true;
    return {};
  }

  ~PulsePlayback() override {
    if (!loop_) return;
    {
      Locked locked(*this);
      playing_ = false;
      if (stream_) {
        // Wait for the server to drop the stream, so that the sound has ended on return.
        if (pulse_.stream_get_state(stream_) == PA_STREAM_READY &&
            pulse_.stream_disconnect(stream_) == 0)
          while (PA_STREAM_IS_GOOD(pulse_.stream_get_state(stream_)))
            pulse_.threaded_mainloop_wait(loop_);
        pulse_.stream_set_state_callback(stream_, nullptr, nullptr);
        pulse_.stream_set_write_callback(stream_, nullptr, nullptr);
        pulse_.stream_unref(stream_);
      }
      if (context_) {
        pulse_.context_set_state_callback(context_, nullptr, nullptr);
        pulse_.context_disconnect(context_);
        pulse_.context_unref(context_);
      }
    }
    pulse_.threaded_mainloop_stop(loop_);
    pulse_.threaded_mainloop_free(loop_);
  }

 private:
  struct Locked {
    explicit Locked(const PulsePlayback& playback) : playback(playback) {
      playback.pulse_.threaded_mainloop_lock(playback.loop_);
    }
    ~Locked() { playback.pulse_.threaded_mainloop_unlock(playback.loop_); }
    const PulsePlayback& playback;
  };

  std::string context_error() const { return pulse_.strerror(pulse_.context_errno(context_)); }

  void playing_failed() {
    if (!playing_) return;
    playing_ = false;  // one line per failure, not one per callback
    if (on_error_) on_error_(context_error());
  }

  static void context_changed(pa_context* context, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (!PA_CONTEXT_IS_GOOD(self->pulse_.context_get_state(context))) self->playing_failed();
    self->pulse_.threaded_mainloop_signal(self->loop_, 0);
  }

  static void stream_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (self->pulse_.stream_get_state(stream) == PA_STREAM_FAILED) self->playing_failed();
    self->pulse_.threaded_mainloop_signal(self->loop_, 0);
  }

  // Copies from the samples, wrapping at the end, so that the loop has no seam.
  static void stream_writable(pa_stream* stream, size_t wanted, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    while (wanted > 0) {
      void* buffer = nullptr;
      size_t size = wanted;
      if (self->pulse_.stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
      size -= size % self->frame_;
      if (size == 0) {
        self->pulse_.stream_cancel_write(stream);
        return;
      }
      auto* out = static_cast<std::byte*>(buffer);
      for (size_t filled = 0; filled < size;) {
        size_t chunk = std::min(size - filled, self->samples_.size() - self->position_);
        std::memcpy(out + filled, self->samples_.data() + self->position_, chunk);
        filled += chunk;
        self->position_ = (self->position_ + chunk) % self->samples_.size();
      }
      if (self->pulse_.stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted -= std::min(wanted, size);
    }
  }

  const Pulse& pulse_;
  PlaybackErrorHandler on_error_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::span<const std::byte> samples_;
  size_t frame_ = 2;
  size_t position_ = 0;
  bool playing_ = false;
};

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::string soname) : soname_(std::move(soname)) {}

  Result<std::vector<OutputDevice>> outputs() override { return std::vector<OutputDevice>{}; }
  void watch_outputs(std::function<void()>) override {}
  Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav, const PlayTarget&,
                                                PlaybackErrorHandler on_error) override {
    const auto& pulse = load_once(soname_, load_pulse);
    if (!pulse) return fail("sound is unavailable: " + pulse.error().text);
    auto playback = std::make_unique<PulsePlayback>(*pulse, std::move(on_error));
    if (auto opened = playback->open(wav); !opened) return std::unexpected(opened.error());
    return playback;
  }

 private:
  std::string soname_;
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
