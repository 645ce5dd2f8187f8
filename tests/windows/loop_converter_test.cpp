#include "shell/win32/loop_converter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace murra::shell::win32 {
namespace {

std::vector<std::byte> samples(std::initializer_list<std::int16_t> values) {
  std::vector<std::byte> out(values.size() * 2);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

TEST(LoopConverter, AtTheFilesRateSamplesPassUnchangedToEveryChannelAndWrapWithoutAGap) {
  auto data = samples({100, -200, 32767, -32768});
  LoopConverter converter(PcmWav{1, 22050, data}, {OutputFormat::Sample::int16, 2, 22050});
  // Six stereo frames from four source frames, so the last two must come from the loop's start.
  std::vector<std::int16_t> out(2 * 6);
  ASSERT_EQ(converter.fill(std::as_writable_bytes(std::span(out))), 6u);
  EXPECT_EQ(out, (std::vector<std::int16_t>{100, 100, -200, -200, 32767, 32767, -32768, -32768, 100,
                                            100, -200, -200}));
}

TEST(LoopConverter, AnotherRateKeepsTheLoopsExactLengthAndInterpolatesBetweenNeighbours) {
  auto data = samples({0, 1000, 2000});
  // 22050 -> 44100: every source frame gives two output frames, the second halfway to the next.
  LoopConverter converter(PcmWav{1, 22050, data}, {OutputFormat::Sample::float32, 1, 44100});
  std::vector<float> out(12);
  ASSERT_EQ(converter.fill(std::as_writable_bytes(std::span(out))), 12u);
  // The 1000 after each 2000 is halfway to the loop's first sample, 0: interpolation crosses the
  // seam.
  const std::vector<float> expected = {0, 500, 1000, 1500, 2000, 1000,
                                       0, 500, 1000, 1500, 2000, 1000};
  for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i] * 32768.0f, expected[i]) << i;

  // The ringtone's length at the usual shared rate: back at its first sample after 3.000 s.
  std::vector<std::byte> ringtone(66150 * 2);
  ringtone[0] = std::byte{0x10};
  LoopConverter long_loop(PcmWav{1, 22050, ringtone}, {OutputFormat::Sample::int16, 1, 48000});
  // 66150 frames at 22050 Hz become 144000 at 48000 Hz; the extra frame is the first of the second
  // pass.
  std::vector<std::int16_t> three_seconds(144000 + 1);
  long_loop.fill(std::as_writable_bytes(std::span(three_seconds)));
  EXPECT_EQ(three_seconds[0], 0x10);
  EXPECT_EQ(three_seconds[144000], 0x10);
  EXPECT_NE(three_seconds[1], 0x10);
}

TEST(LoopConverter, GainScalesEverySampleAndFullGainLeavesThemAsTheyAre) {
  auto data = samples({100, -200, 32767, -32768});
  for (auto [gain, expected] :
       {std::pair{1.0f, std::vector<std::int16_t>{100, -200, 32767, -32768}},
        {0.5f, {50, -100, 16384, -16384}},
        {0.0f, {0, 0, 0, 0}}}) {
    LoopConverter converter(PcmWav{1, 22050, data}, {OutputFormat::Sample::int16, 1, 22050}, gain);
    std::vector<std::int16_t> out(4);
    converter.fill(std::as_writable_bytes(std::span(out)));
    EXPECT_EQ(out, expected) << gain;
  }
}

TEST(LoopConverter, SeekingToATimeGivesWhatPlayingFromTheStartWouldHaveGivenThere) {
  // Three source frames at 22050 Hz make six output frames at 44100 Hz: a seek lands between
  // source frames, on the interpolated ones too, and past the loop's end it wraps.
  auto data = samples({0, 1000, 2000});
  const PcmWav wav{1, 22050, data};
  const OutputFormat format{OutputFormat::Sample::float32, 1, 44100};
  LoopConverter reference(wav, format);
  std::vector<float> played(64);
  reference.fill(std::as_writable_bytes(std::span(played)));
  // The time at which output frame `k` plays, rounded up to a whole nanosecond.
  auto at = [](long long k) {
    return std::chrono::nanoseconds((k * 1'000'000'000 + 44099) / 44100);
  };
  const long long ten_hours = 10LL * 3600 * 44100;
  for (long long k : {0LL, 1LL, 3LL, 5LL, 6LL, 13LL, ten_hours + 3}) {
    LoopConverter converter(wav, format);
    converter.seek(at(k));
    std::vector<float> out(8);
    converter.fill(std::as_writable_bytes(std::span(out)));
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_FLOAT_EQ(out[i], played[(k % 6) + i]) << "frame " << k << " + " << i;
    }
  }
  // A loop that starts later than now starts at its beginning.
  LoopConverter early(wav, format);
  early.seek(-at(3));
  std::vector<float> out(2);
  early.fill(std::as_writable_bytes(std::span(out)));
  EXPECT_FLOAT_EQ(out[0], played[0]);
  EXPECT_FLOAT_EQ(out[1], played[1]);
}

}  // namespace
}  // namespace murra::shell::win32
