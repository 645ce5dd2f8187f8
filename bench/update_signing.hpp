/*
 * A BenchKey draws a fresh Ed25519 pair when constructed, and its two text methods build minisign
 * files in memory from it. Each packs a two-letter algorithm mark, the key id and the raw bytes,
 * encodes them with b64, adds the comment lines, then encodes the whole file again. A public key
 * and the signatures it is to check must come from the same object, since each construction makes
 * another pair.
 */
#pragma once

// minisign-format keys and signatures made with libsodium, for the benchmarks only: the tests
// use the real minisign tool.

#include <sodium.h>

#include <cstdint>
#include <span>
#include <string>

namespace murra::bench {

inline std::string b64(const void* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which the string must not keep: the 42 raw bytes
  // of a public key give 56 characters, not 57.
  out.pop_back();
  return out;
}

struct BenchKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  BenchKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }

  std::string public_text() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8).append(reinterpret_cast<const char*>(pk), 32);
    const std::string file = "untrusted comment: minisign public key 0807060504030201\n" +
                             b64(raw.data(), raw.size()) + "\n";
    return b64(file.data(), file.size());
  }

  // `message` is the data itself ("Ed") or its BLAKE2b-512 digest ("ED").
  std::string signature_text(std::span<const std::uint8_t> message, bool prehashed,
                             const std::string& trusted_comment) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8).append(reinterpret_cast<const char*>(sig), 64);
    // The second signature covers the first one followed by the trusted comment, so neither can be
    // changed without breaking it.
    std::string global_message(reinterpret_cast<const char*>(sig), 64);
    global_message += trusted_comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    const std::string file = "untrusted comment: signature\n" + b64(raw.data(), raw.size()) +
                             "\ntrusted comment: " + trusted_comment + "\n" + b64(global, 64) +
                             "\n";
    return b64(file.data(), file.size());
  }
};

}  // namespace murra::bench
