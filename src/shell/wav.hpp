#pragma once

#include <cstddef>
#include <span>

#include "shell/error.hpp"

namespace murra::shell {

// The samples of a 16-bit PCM RIFF/WAVE file, pointing into the file's bytes.
struct PcmWav {
  unsigned channels = 0;
  unsigned rate = 0;                // frames per second
  std::span<const std::byte> data;  // whole frames of signed little-endian 16-bit samples
};

// Reads the format and data chunks of a WAV held in memory; other chunks are skipped.
Result<PcmWav> read_pcm_wav(std::span<const std::byte> file);

}  // namespace murra::shell
