/*
 * Checks what ringtone_wav() returns from three sides: header, waveform and spectrum. field() and
 * samples() decode the WAV afresh on each call, so the tests share no state beyond the constants.
 * The waveform tests compare the decoded samples with note(), a second computation of the same
 * sound based on kNotes. The spectral test passes the samples through the local fft() and looks
 * for peaks at the frequencies in kNotes and at four times those.
 */
#include "ringer/ringtone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "shell/wav.hpp"

namespace murra {
namespace {

constexpr double kRate = 22050;

// Assembles a little-endian number byte by byte, whatever the byte order of the host: the rate
// 22050 is stored as 0x22, 0x56 and comes back as 0x22 | 0x56 << 8. size must be at most 4, since
// the result has 32 bits.
std::uint32_t field(std::size_t offset, std::size_t size) {
  auto wav = ringtone_wav();
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint32_t>(wav[offset + i]) << (8 * i);
  return value;
}

std::vector<double> samples() {
  auto wav = ringtone_wav();
  std::vector<double> out(kRingtoneSamples);
  for (std::size_t n = 0; n < kRingtoneSamples; ++n) {
    std::int16_t sample;
    std::memcpy(&sample, wav.data() + 44 + 2 * n, 2);
    out[n] = sample;
  }
  return out;
}

struct Note {
  double frequency;
  std::size_t onset;
};
// At 22050 samples per second the onsets 4851 and 9702 fall at 0.22 s and 0.44 s.
constexpr Note kNotes[] = {{659.255, 0}, {783.991, 4851}, {1046.502, 9702}};

// The recipe, written out again from its description.
double note(const Note& note, std::size_t n) {
  // Also keeps the unsigned subtraction below from wrapping. At n == onset the ramp is 0, so a
  // note first sounds one sample later.
  if (n < note.onset) return 0;
  double t = (n - note.onset) / kRate;
  double ramp = std::min(1.0, t / 0.004);
  double w = 2 * std::numbers::pi * note.frequency;
  return ramp * 0.45 * 32767 *
         (std::exp(-t / 0.25) * std::sin(w * t) + std::exp(-t * 14) * std::sin(4 * w * t) / 4);
}

TEST(Ringtone, HeaderIsExactlyTheMonoPcmLayout) {
  auto wav = ringtone_wav();
  ASSERT_EQ(wav.size(), kRingtoneBytes);
  auto tag = [&](std::size_t at) {
    return std::string(reinterpret_cast<const char*>(&wav[at]), 4);
  };
  EXPECT_EQ(tag(0), "RIFF");
  EXPECT_EQ(tag(8), "WAVE");
  EXPECT_EQ(tag(12), "fmt ");
  EXPECT_EQ(tag(36), "data");
  // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus 132300 of
  // samples give 132336. The byte rate is 22050 * 2 = 44100.
  struct {
    std::size_t offset, size;
    std::uint32_t value;
  } fields[] = {{4, 4, 132336}, {16, 4, 16}, {20, 2, 1},  {22, 2, 1},     {24, 4, 22050},
                {28, 4, 44100}, {32, 2, 2},  {34, 2, 16}, {40, 4, 132300}};
  for (const auto& f : fields) EXPECT_EQ(field(f.offset, f.size), f.value) << "at " << f.offset;

  auto decoded = shell::read_pcm_wav(wav);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->data.size() / 2, kRingtoneSamples);
}

TEST(Ringtone, EverySampleIsWithinOneStepOfTheRecipe) {
  auto x = samples();
  double worst = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    double recipe = note(kNotes[0], n) + note(kNotes[1], n) + note(kNotes[2], n);
    worst = std::max(worst, std::abs(x[n] - recipe));
  }
  EXPECT_LE(worst, 1.0);

  EXPECT_EQ(x.front(), 0);
  // By the first silenced sample the decay has brought the three notes down to about 0.94 of a
  // step in total, so zeros still meet the limit above.
  EXPECT_TRUE(std::all_of(x.end() - 637, x.end(), [](double s) { return s == 0; }));
  EXPECT_NE(*(x.end() - 638), 0) << "only the last 637 samples are silenced";

  auto loudest = std::max_element(x.begin(), x.end(),
                                  [](double a, double b) { return std::abs(a) < std::abs(b); });
  EXPECT_NEAR(std::abs(*loudest), 25000, 500);
  EXPECT_GT(loudest - x.begin(), 9702);
  EXPECT_LT(loudest - x.begin(), 9702 + 2205);
}

// Each note starts at its onset: the samples match the earlier notes alone up to it, and differ
// at once after it.
TEST(Ringtone, NotesStartAtTheirOnsets) {
  auto x = samples();
  for (std::size_t k = 1; k < std::size(kNotes); ++k) {
    auto earlier = [&](std::size_t n) {
      double sum = 0;
      for (std::size_t j = 0; j < k; ++j) sum += note(kNotes[j], n);
      return x[n] - sum;
    };
    std::size_t onset = kNotes[k].onset;
    // The onset itself is included, because the new note's ramp is still 0 there.
    for (std::size_t n = onset - 200; n <= onset; ++n) ASSERT_LE(std::abs(earlier(n)), 1.0) << n;
    double after = 0;
    for (std::size_t n = onset + 1; n < onset + 100; ++n)
      after = std::max(after, std::abs(earlier(n)));
    EXPECT_GT(after, 5000) << "note " << k;
  }
  // The first note has no earlier notes to subtract, so its start is checked on the raw samples.
  double start = 0;
  for (std::size_t n = 1; n < 100; ++n) start = std::max(start, std::abs(x[n]));
  EXPECT_GT(start, 5000);
}

// In-place radix-2 transform; the length must be a power of two. The first loop puts the elements
// in bit-reversed order, where i < j makes each pair swap once. The second combines blocks of
// doubling length.
void fft(std::vector<std::complex<double>>& a) {
  std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / len);
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t j = 0; j < len / 2; ++j, w *= step) {
        auto u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
    }
  }
}

TEST(Ringtone, SpectralPeaksAreTheNotesAndTheirFourfoldOvertonesOnly) {
  auto x = samples();
  // The 66150 samples are padded with zeros to 131072, a power of two as fft() needs; a bin is
  // then about 0.168 Hz wide.
  std::vector<std::complex<double>> spectrum(1 << 17);
  std::copy(x.begin(), x.end(), spectrum.begin());
  fft(spectrum);
  double bin_hz = kRate / spectrum.size();
  std::vector<double> magnitude(spectrum.size() / 2);
  for (std::size_t i = 0; i < magnitude.size(); ++i) magnitude[i] = std::abs(spectrum[i]);
  double top = *std::max_element(magnitude.begin(), magnitude.end());

  // A peak: the largest magnitude within 20 Hz either side, above -50 dB of the strongest.
  std::size_t reach = static_cast<std::size_t>(20 / bin_hz);
  std::vector<double> peaks;
  // Leaving out reach bins (118) at both ends keeps the window inside the vector.
  for (std::size_t i = reach; i + reach < magnitude.size(); ++i) {
    if (magnitude[i] < top * 0.00316) continue;
    auto begin = magnitude.begin() + (i - reach), end = magnitude.begin() + (i + reach + 1);
    if (std::max_element(begin, end) == magnitude.begin() + i) peaks.push_back(i * bin_hz);
  }
  std::vector<double> expected;
  for (const auto& n : kNotes) expected.push_back(n.frequency);
  for (const auto& n : kNotes) expected.push_back(4 * n.frequency);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(peaks.size(), expected.size()) << "first peak at " << peaks.front() << " Hz";
  for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i], expected[i], 1.0);
}

}  // namespace
}  // namespace murra
