// Semantic versions: parse, print back, and order against each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  auto a = murra::update::parse_semver(text.substr(0, split));
  if (!a) return 0;
  // Printing back must give a version that parses to the same value.
  auto again = murra::update::parse_semver(a->to_string());
  if (!again || !(*again == *a)) std::abort();
  if (split != std::string_view::npos) {
    auto b = murra::update::parse_semver(text.substr(split + 1));
    if (b && ((*a < *b) != (*b > *a) || (*a == *b) != (a->to_string() == b->to_string()))) {
      std::abort();
    }
  }
  return 0;
}
