// URLs of endpoints and packages: parse, and printing back must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/endpoint.hpp"
#include "update/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = murra::update::parse_url(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  auto again = murra::update::parse_url(url->href);
  if (!again || again->href != url->href) std::abort();
  (void)murra::update::expand_endpoint(*url, "1.0.0+5", {"windows", "x86_64", "nsis"});
  return 0;
}
