#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

// The system's audio output.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Opens the default output device in its default format and plays `wav`, a complete 16-bit
  // PCM RIFF/WAVE file held in memory (it must outlive the playback), as an endless loop without
  // a gap, samples unscaled. Fails with the platform's or the decoder's text: no device, a device
  // that cannot be opened, a file that cannot be decoded.
  virtual Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav,
                                                        PlaybackErrorHandler on_error) = 0;
};

// The platform's audio output.
std::shared_ptr<AudioOutput> make_audio_output();

}  // namespace murra::shell
