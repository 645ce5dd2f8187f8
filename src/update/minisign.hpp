#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra::update {

// A minisign public key: the two-line key file, given as the base64 of that file.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file, given as the base64 of that file.
struct Signature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest of the data, "Ed": the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> decode_public_key(std::string_view base64_text);
Result<Signature> decode_signature(std::string_view base64_text);

// Checks the signature, the global signature over the trusted comment, the key id and the
// version that the trusted comment names.
Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature,
                            std::string_view public_key, std::string_view announced_version,
                            bool require_signed_version);

}  // namespace murra::update
