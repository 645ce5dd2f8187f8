#pragma once

#include <string>
#include <string_view>

#include "shell/url.hpp"
#include "update/feed_settings.hpp"

namespace murra::update {

// The running version as it goes into a URL: control bytes, "+" and non-ASCII percent-encoded.
std::string encode_version(std::string_view version);

// Fills the placeholders of one endpoint for one request.
Result<Url> expand_endpoint(const Url& endpoint, std::string_view current_version,
                            const Platform& platform);

}  // namespace murra::update
