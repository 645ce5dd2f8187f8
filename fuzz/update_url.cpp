// URLs of endpoints and packages: parse, and printing back must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/url.hpp"
#include "update/endpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = murra::parse_url(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  auto again = murra::parse_url(url->href);
  if (!again || again->href != url->href || again->origin() != url->origin()) std::abort();
  (void)murra::update::expand_endpoint(*url, "1.0.0+5", {"windows", "x86_64", "nsis"});
  return 0;
}
