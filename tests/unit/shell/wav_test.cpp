#include "shell/wav.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace murra::shell {
namespace {

std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
std::string chunk(const std::string& tag, const std::string& body) {
  return tag + le(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string fmt(int kind, int channels, int bits) {
  return chunk("fmt ", le(kind, 2) + le(channels, 2) + le(22050, 4) +
                           le(22050 * channels * bits / 8, 4) + le(channels * bits / 8, 2) +
                           le(bits, 2));
}
std::string riff(const std::string& body) {
  return "RIFF" + le(body.size() + 4, 4) + "WAVE" + body;
}

Result<PcmWav> read(const std::string& file) {
  return read_pcm_wav(std::as_bytes(std::span(file.data(), file.size())));
}

TEST(Wav, ReadsSamplesAndSkipsOtherChunks) {
  std::string file = riff(chunk("LIST", "odd") + fmt(1, 2, 16) + chunk("data", "abcdefghij"));
  auto wav = read(file);
  ASSERT_TRUE(wav) << wav.error().text;
  EXPECT_EQ(wav->channels, 2u);
  EXPECT_EQ(wav->rate, 22050u);
  // Whole frames only: 10 bytes of stereo 16-bit are two frames.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wav->data.data()), wav->data.size()),
            "abcdefgh");
}

TEST(Wav, RejectsWhatItCannotPlay) {
  struct Case {
    std::string file, error;
  } cases[] = {
      {"", "not a RIFF/WAVE file"},
      {"RIFF" + le(4, 4) + "AVI ", "not a RIFF/WAVE file"},
      {"RIFF" + le(100, 4) + "WAVE", "WAV file is truncated"},
      {riff(fmt(3, 1, 32) + chunk("data", "abcd")), "WAV samples are not 16-bit PCM"},
      {riff(fmt(1, 1, 8) + chunk("data", "abcd")), "WAV samples are not 16-bit PCM"},
      {riff(fmt(1, 0, 16) + chunk("data", "abcd")), "WAV format is inconsistent"},
      {riff(chunk("data", "abcd") + fmt(1, 1, 16)), "WAV data comes before its format"},
      {riff(fmt(1, 1, 16) + chunk("data", "a")), "WAV file holds no samples"},
      {riff(fmt(1, 1, 16)), "WAV file has no data chunk"},
      {riff(fmt(1, 1, 16) + "data" + le(1000, 4) + "ab"),
       "WAV chunk runs past the end of the file"},
  };
  for (const auto& c : cases) {
    auto wav = read(c.file);
    ASSERT_FALSE(wav) << c.error;
    EXPECT_EQ(wav.error().text, c.error);
  }
}

}  // namespace
}  // namespace murra::shell
