#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/audio.hpp"
#include "shell/wav.hpp"

namespace murra::shell {
namespace {

constexpr pa_usec_t kBufferUsec = 100 * 1000;

// One connection to the sound server with one looping stream on the default sink. Everything
// here runs under the threaded main loop's lock; the callbacks run on its thread.
class PulsePlayback final : public Playback {
 public:
  explicit PulsePlayback(PlaybackErrorHandler on_error) : on_error_(std::move(on_error)) {}

  Result<void> open(std::span<const std::byte> wav) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("couldn't create the sound server's main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Murra");
    if (!context_) return fail("couldn't create a sound server context");
    pa_context_set_state_callback(context_, &PulsePlayback::context_changed, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
      return fail(context_error());
    if (pa_threaded_mainloop_start(loop_) < 0)
      return fail("couldn't start the sound server's main loop");

    Locked locked(loop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(context_error());
      pa_threaded_mainloop_wait(loop_);
    }

    auto decoded = read_pcm_wav(wav);
    if (!decoded) return std::unexpected(decoded.error());
    samples_ = decoded->data;
    frame_ = 2 * decoded->channels;
    // The server converts to the sink's own format; the stream keeps the file's.
    pa_sample_spec spec{PA_SAMPLE_S16LE, decoded->rate,
                        static_cast<std::uint8_t>(decoded->channels)};
    stream_ = pa_stream_new(context_, "Ringtone", &spec, nullptr);
    if (!stream_) return fail(context_error());
    pa_stream_set_state_callback(stream_, &PulsePlayback::stream_changed, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::stream_writable, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
      return fail(context_error());
    pa_stream_state_t stream_state;
    while ((stream_state = pa_stream_get_state(stream_)) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(stream_state)) return fail(context_error());
      pa_threaded_mainloop_wait(loop_);
    }
    playing_ = true;
    return {};
  }

  ~PulsePlayback() override {
    if (!loop_) return;
    {
      Locked locked(loop_);
      playing_ = false;
      if (stream_) {
        // Wait for the server to drop the stream, so that the sound has ended on return.
        if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_disconnect(stream_) == 0)
          while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_threaded_mainloop_wait(loop_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
      }
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

 private:
  struct Locked {
    explicit Locked(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  std::string context_error() const { return pa_strerror(pa_context_errno(context_)); }

  void playing_failed() {
    if (!playing_) return;
    playing_ = false;  // one line per failure, not one per callback
    if (on_error_) on_error_(context_error());
  }

  static void context_changed(pa_context* context, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->playing_failed();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void stream_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) self->playing_failed();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // Copies from the samples, wrapping at the end, so that the loop has no seam.
  static void stream_writable(pa_stream* stream, size_t wanted, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    while (wanted > 0) {
      void* buffer = nullptr;
      size_t size = wanted;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
      size -= size % self->frame_;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      auto* out = static_cast<std::byte*>(buffer);
      for (size_t filled = 0; filled < size;) {
        size_t chunk = std::min(size - filled, self->samples_.size() - self->position_);
        std::memcpy(out + filled, self->samples_.data() + self->position_, chunk);
        filled += chunk;
        self->position_ = (self->position_ + chunk) % self->samples_.size();
      }
      if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted -= std::min(wanted, size);
    }
  }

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
  Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav,
                                                PlaybackErrorHandler on_error) override {
    auto playback = std::make_unique<PulsePlayback>(std::move(on_error));
    if (auto opened = playback->open(wav); !opened) return std::unexpected(opened.error());
    return playback;
  }
};

}  // namespace

std::shared_ptr<AudioOutput> make_audio_output() {
  return std::make_shared<PulseOutput>();
}

}  // namespace murra::shell
