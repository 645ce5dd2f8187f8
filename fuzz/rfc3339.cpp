// RFC 3339 dates: parse, and the normalised form must read back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t =
      murra::update::parse_rfc3339(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!t) return 0;
  auto again = murra::update::parse_rfc3339(t->to_string());
  if (!again || !(*again == *t) || again->unix_seconds() != t->unix_seconds()) std::abort();
  return 0;
}
