/*
 * Walks the chunks of an in-memory WAV from its RIFF header to the first data chunk and returns a
 * view of the samples there. Nothing is copied, so the file's bytes must outlive the result. The
 * format chunk has to come before the data chunk, because the frame size used to trim the samples
 * comes from it.
 */
#include "shell/wav.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace murra::shell {
namespace {

std::uint32_t le(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

bool tag_is(std::span<const std::byte> bytes, std::size_t at, const char* tag) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

}  // namespace

Result<PcmWav> read_pcm_wav(std::span<const std::byte> file) {
  if (file.size() < 12 || !tag_is(file, 0, "RIFF") || !tag_is(file, 8, "WAVE"))
    return fail("not a RIFF/WAVE file");
  // The RIFF size leaves out its own 8-byte header: a field of 40 puts the end at byte 48. Bytes
  // after that end are ignored.
  std::size_t end = 8 + static_cast<std::size_t>(le(file, 4, 4));
  if (end > file.size()) return fail("WAV file is truncated");

  std::optional<PcmWav> format;
  std::size_t at = 12;
  while (at + 8 <= end) {
    std::size_t size = le(file, at + 4, 4);
    std::size_t body = at + 8;
    // The loop condition keeps body at or below end, so this subtraction cannot wrap, whatever
    // size the chunk claims.
    if (size > end - body) return fail("WAV chunk runs past the end of the file");
    if (tag_is(file, at, "fmt ")) {
      if (size < 16) return fail("WAV format chunk is too short");
      unsigned kind = le(file, body, 2), channels = le(file, body + 2, 2);
      unsigned rate = le(file, body + 4, 4), align = le(file, body + 12, 2);
      unsigned bits = le(file, body + 14, 2);
      if (kind != 1 || bits != 16) return fail("WAV samples are not 16-bit PCM");
      if (channels < 1 || channels > 8 || align != 2 * channels || rate == 0)
        return fail("WAV format is inconsistent");
      format = PcmWav{channels, rate, {}};
    } else if (tag_is(file, at, "data")) {
      if (!format) return fail("WAV data comes before its format");
      std::size_t frame = 2 * format->channels;
      // Drops a partial last frame: in stereo a frame is 4 bytes, so a size of 10 leaves 8.
      std::size_t usable = size - size % frame;
      if (usable == 0) return fail("WAV file holds no samples");
      format->data = file.subspan(body, usable);
      return *format;
    }
    at = body + size + size % 2;  // chunks are padded to even sizes
  }
  return fail("WAV file has no data chunk");
}

}  // namespace murra::shell
