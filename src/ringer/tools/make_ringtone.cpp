// Writes the built-in ringtone as a complete WAV file; run once by the build, whose output is
// then compiled into the program.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 22050;
constexpr std::size_t kSamples = 66150;
constexpr double kAmplitude = 0.45 * 32767.0;
constexpr double kNoteDecay = 0.25;            // seconds
constexpr double kOvertoneDecay = 1.0 / 14.0;  // seconds
constexpr double kAttack = 0.004;              // seconds
// Rounding leaves a few samples at ±1 this close to the end; silencing them keeps the loop seam
// click-free and moves no sample by more than one step.
constexpr std::size_t kSilentTail = 637;

struct Note {
  double frequency;
  std::size_t onset;  // sample index
};
constexpr std::array<Note, 3> kNotes{{{659.255, 0}, {783.991, 4851}, {1046.502, 9702}}};

double note_value(const Note& note, std::size_t n) {
  if (n < note.onset) return 0;
  double t = static_cast<double>(n - note.onset) / kRate;
  double attack = t < kAttack ? t / kAttack : 1.0;
  double w = 2 * std::numbers::pi * note.frequency;
  return attack * (kAmplitude * std::exp(-t / kNoteDecay) * std::sin(w * t) +
                   kAmplitude / 4 * std::exp(-t / kOvertoneDecay) * std::sin(4 * w * t));
}

void put_le(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void put_text(std::vector<unsigned char>& out, const char* text) {
  out.insert(out.end(), text, text + 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ringtone OUTPUT.wav\n");
    return 2;
  }
  constexpr std::uint32_t data_bytes = kSamples * 2;
  std::vector<unsigned char> wav;
  put_text(wav, "RIFF");
  put_le(wav, 36 + data_bytes, 4);
  put_text(wav, "WAVE");
  put_text(wav, "fmt ");
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, 1, 2);  // mono
  put_le(wav, kRate, 4);
  put_le(wav, kRate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  put_text(wav, "data");
  put_le(wav, data_bytes, 4);
  for (std::size_t n = 0; n < kSamples; ++n) {
    double sum = 0;
    for (const Note& note : kNotes) sum += note_value(note, n);
    long sample = n < kSamples - kSilentTail ? std::lround(sum) : 0;
    put_le(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample)), 2);
  }

  std::string path = argv[1];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    return 1;
  }
  bool ok = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
