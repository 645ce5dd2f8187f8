#include "shell/win32/loop_converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murra::shell::win32 {

unsigned OutputFormat::bytes_per_sample() const {
  switch (sample) {
    case Sample::int16:
      return 2;
    case Sample::int24:
      return 3;
    case Sample::int32:
    case Sample::float32:
      return 4;
  }
  return 4;
}

LoopConverter::LoopConverter(const PcmWav& source, OutputFormat output, float gain)
    : source_(source), output_(output), gain_(std::clamp(gain, 0.0f, 1.0f)) {
  frames_ = source_.channels == 0 ? 0 : source_.data.size() / (2 * source_.channels);
}

void LoopConverter::seek(std::chrono::nanoseconds elapsed) {
  position_ = 0;
  phase_ = 0;
  if (frames_ == 0 || output_.rate == 0 || elapsed.count() <= 0) return;
  // The same integer steps as fill() takes, counted at once: the source position after that
  // many output frames, in 1/output-rate steps of a source frame.
  using Wide = unsigned __int128;
  const Wide played = Wide(elapsed.count()) * output_.rate / 1'000'000'000u;
  const Wide steps = played * source_.rate;
  position_ = static_cast<size_t>((steps / output_.rate) % frames_);
  phase_ = static_cast<unsigned>(steps % output_.rate);
}

std::int16_t LoopConverter::raw(size_t frame, unsigned channel) const {
  const unsigned from = std::min(channel, source_.channels - 1);
  const size_t at = (frame * source_.channels + from) * 2;
  std::int16_t value;
  std::memcpy(&value, source_.data.data() + at, 2);
  return value;
}

float LoopConverter::sample(size_t frame, unsigned channel) const {
  const float here = raw(frame, channel);
  if (phase_ == 0) return here;
  // After the last frame comes frame 0, so the seam is interpolated like any other step.
  const float next = raw((frame + 1) % frames_, channel);
  const float t = static_cast<float>(phase_) / static_cast<float>(output_.rate);
  return here + (next - here) * t;
}

std::chrono::nanoseconds LoopConverter::length() const {
  if (source_.rate == 0) return {};
  return std::chrono::nanoseconds(static_cast<long long>(frames_) * 1'000'000'000LL / source_.rate);
}

size_t LoopConverter::fill(std::span<std::byte> out) {
  const size_t width = output_.bytes_per_sample();
  const size_t frame_bytes = width * output_.channels;
  if (frames_ == 0 || frame_bytes == 0 || output_.rate == 0) return 0;
  const size_t count = out.size() / frame_bytes;
  std::byte* cursor = out.data();
  for (size_t i = 0; i < count; ++i) {
    for (unsigned channel = 0; channel < output_.channels; ++channel) {
      const float value = sample(position_, channel) * gain_;
      switch (output_.sample) {
        case OutputFormat::Sample::float32: {
          const float scaled = value / 32768.0f;
          std::memcpy(cursor, &scaled, 4);
          break;
        }
        case OutputFormat::Sample::int16: {
          const auto whole = static_cast<std::int16_t>(std::lround(value));
          std::memcpy(cursor, &whole, 2);
          break;
        }
        case OutputFormat::Sample::int24: {
          const auto whole = static_cast<std::int32_t>(std::lround(value * 256.0f));
          const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(whole & 0xff),
                                         static_cast<std::uint8_t>((whole >> 8) & 0xff),
                                         static_cast<std::uint8_t>((whole >> 16) & 0xff)};
          std::memcpy(cursor, bytes, 3);
          break;
        }
        case OutputFormat::Sample::int32: {
          const auto whole = static_cast<std::int32_t>(std::lround(value * 65536.0f));
          std::memcpy(cursor, &whole, 4);
          break;
        }
      }
      cursor += width;
    }
    // Integer steps: the loop keeps its exact length however long it plays.
    phase_ += source_.rate;
    while (phase_ >= output_.rate) {
      phase_ -= output_.rate;
      position_ = (position_ + 1) % frames_;
    }
  }
  return count;
}

}  // namespace murra::shell::win32
