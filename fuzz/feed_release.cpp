// The release document reader: JSON with repeated keys, then the release fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed_release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = murra::update::parse_json_document(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc) {
    auto release = murra::update::read_feed_release(*doc);
    if (release) (void)release->version.to_string();
  }
  return 0;
}
