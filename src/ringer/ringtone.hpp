#pragma once

#include <cstddef>
#include <span>

namespace murra {

// The one sound the program makes: a complete RIFF/WAVE file (mono, 16-bit, 22,050 Hz, 3.000 s)
// built into read-only memory when the program is compiled. Its length is the ringing cadence.
std::span<const std::byte> ringtone_wav();

inline constexpr std::size_t kRingtoneBytes = 132344;
inline constexpr std::size_t kRingtoneSamples = 66150;
inline constexpr unsigned kRingtoneRate = 22050;

}  // namespace murra
