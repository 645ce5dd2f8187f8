/*
 * Wraps the linked-in sound array and its size in a read-only byte span, borrowing the storage
 * without copying.
 */
#include "ringer/ringtone.hpp"

namespace murra::embedded {
extern const unsigned char ringtone_wav[];
extern const unsigned long ringtone_wav_size;
}  // namespace murra::embedded

namespace murra {

std::span<const std::byte> ringtone_wav() {
  return {reinterpret_cast<const std::byte*>(embedded::ringtone_wav),
          static_cast<std::size_t>(embedded::ringtone_wav_size)};
}

}  // namespace murra
