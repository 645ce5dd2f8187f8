#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/http.hpp"

namespace murra::shell::gtk {

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The HTTPS client over the libcurl that `soname` names, loaded and started at the first request
// (once per process); when it cannot be loaded, every request fails saying why.
std::unique_ptr<HttpClient> make_curl_client(std::filesystem::path extra_ca,
                                             std::string soname = kCurlSoname);

}  // namespace murra::shell::gtk
