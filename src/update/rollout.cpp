#include "update/rollout.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace murra::update {

int rollout_bucket(const std::optional<std::string>& machine_id, std::string_view user,
                   std::string_view application_id) {
  if (!machine_id || sodium_init() < 0) return 99;
  const std::string input = *machine_id + "\n" + std::string(user);
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  // The key's length is within the hash's bounds (16 to 64 bytes) for any reverse-domain name
  // we ship; a key outside them makes the hash fail, and the install goes last.
  if (crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                         reinterpret_cast<const unsigned char*>(application_id.data()),
                         application_id.size()) != 0) {
    return 99;
  }
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return static_cast<int>(value % 100);
}

}  // namespace murra::update
