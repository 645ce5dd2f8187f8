#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell {

// A sound that plays until this object is destroyed; destroying it stops the sound at once and
// releases the device.
class Playback {
 public:
  virtual ~Playback() = default;
};

// Errors that the output reports while a sound plays (a device that goes away, a server that
// ends), in the platform's words. Called on a thread of the audio backend.
using PlaybackErrorHandler = std::function<void(std::string text)>;

// One output device as the system names it. `id` is stable across restarts of the program.
struct OutputDevice {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const OutputDevice&) const = default;
};

// Where and how loud one looping sound plays.
struct PlayTarget {
  std::string device;  // empty: the system's default output, following it when it changes
  float gain = 1.0f;   // linear, applied to the samples (never a stream or device volume)
  std::chrono::steady_clock::time_point loop_start;  // the loop's phase: sample 0 plays at
                                                     // loop_start + k*length
};

// The system's audio output.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // The present output devices, the default marked; an empty list when there is no sound server.
  virtual Result<std::vector<OutputDevice>> outputs() = 0;

  // `changed` runs (on a backend thread, possibly spuriously) when the device set, a name or the
  // default may have changed. One listener; replacing it is allowed. Watching starts at the
  // first call. The listener must not call back into the output on that thread (PulseAudio's
  // thread cannot wait for its own answers): post the work elsewhere.
  virtual void watch_outputs(std::function<void()> changed) = 0;

  // Plays `wav` (16-bit PCM RIFF/WAVE in memory, outliving the playback) looped without a gap on
  // the target, starting at the loop's current phase (so streams opened at different times stay
  // in step). on_error runs when the device goes away or the server ends (the playback is then
  // silent and may be destroyed). Fails with the platform's or the decoder's text: no device, a
  // device that cannot be opened, a file that cannot be decoded.
  virtual Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav,
                                                        const PlayTarget& target,
                                                        PlaybackErrorHandler on_error) = 0;
};

// The platform's audio output.
std::shared_ptr<AudioOutput> make_audio_output();

}  // namespace murra::shell
