// The release document reader: any text as JSON, then the release fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed_release.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = murra::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) {
    require_utf8(doc.error().text);
    return 0;
  }
  auto release = murra::update::read_feed_release(doc->root());
  if (release) (void)release->version.to_string();
  return 0;
}
