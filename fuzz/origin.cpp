// Page addresses through the access policy: no crash, and an address it lets through, printed
// back and read again, is on one of the three origins the program was built with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/access_policy.hpp"
#include "lib/settings.hpp"
#include "shell/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto policy = murra::AccessPolicy::built_in();
  static const std::string origins[] = {murra::production_origin(), murra::staging_origin(),
                                        murra::development_origin()};
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const bool allowed = policy.check("incoming_call", "main", page).has_value();
  // Every command of the built-in policy has the same contexts.
  if (policy.serves(page) != allowed) std::abort();
  if (!allowed || murra::url_scheme(page) == "murra") return 0;

  auto url = murra::parse_url(page);
  if (!url) std::abort();
  auto again = murra::parse_url(url->href);
  if (!again || again->href != url->href) std::abort();
  for (const auto& origin : origins) {
    if (again->origin() == origin) return 0;
  }
  std::abort();
}
