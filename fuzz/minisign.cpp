// Public-key and signature decoding, and a whole check against a fixed package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)murra::update::decode_public_key(text);
  (void)murra::update::decode_signature(text);
  // The first line as the key, the rest as the signature.
  const size_t split = text.find('\n');
  if (split != std::string_view::npos) {
    static const std::uint8_t kPackage[] = {'M', 'Z', 1, 2, 3};
    (void)murra::update::verify_package(kPackage, text.substr(split + 1), text.substr(0, split),
                                        "0.1.8", true);
  }
  return 0;
}
