// The JSON reader itself: a refusal is valid UTF-8, and what it reads writes back as a text that
// reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/json.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = murra::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) {
    require_utf8(tree.error().text);
    return 0;
  }
  const std::string written = murra::write_json(tree->root());
  require_utf8(written);
  auto again = murra::parse_json(written);
  if (!again || murra::write_json(again->root()) != written) std::abort();
  (void)murra::describe_json(tree->root());
  return 0;
}
