#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shell/wav.hpp"

namespace murra::shell::win32 {

// The output's sample format, as the device's shared format gives it.
struct OutputFormat {
  enum class Sample { int16, int24, int32, float32 };
  Sample sample = Sample::float32;
  unsigned channels = 2;
  unsigned rate = 48000;
  unsigned bytes_per_sample() const;
};

// Plays a 16-bit WAV as an endless loop in another format: every channel gets the source's
// channel of the same number (or its last), the rate is changed by linear interpolation that
// wraps round the loop's end, samples are scaled by `gain` (0 to 1), and at equal rates and full
// gain 16-bit samples pass unchanged.
class LoopConverter {
 public:
  LoopConverter(const PcmWav& source, OutputFormat output, float gain = 1.0f);
  // Moves to the output frame that plays `elapsed` after a start of the loop, as if it had
  // played from there; a negative time is the loop's start.
  void seek(std::chrono::nanoseconds elapsed);
  // How long one round of the loop plays.
  std::chrono::nanoseconds length() const;
  // Fills `out` with whole frames of the output format; returns the frames written.
  size_t fill(std::span<std::byte> out);

 private:
  float sample(size_t frame, unsigned channel) const;
  std::int16_t raw(size_t frame, unsigned channel) const;

  PcmWav source_;
  OutputFormat output_;
  float gain_ = 1.0f;
  size_t frames_ = 0;
  size_t position_ = 0;  // the source frame before the next output frame
  unsigned phase_ = 0;   // how far past it, in 1/output-rate steps of a source frame
};

}  // namespace murra::shell::win32
