#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/http.hpp"
#include "update/feed_settings.hpp"
#include "update/found_update.hpp"
#include "update/semver.hpp"

namespace murra::update {

// Decides whether a release counts as an update: (running version, release version).
using VersionRule = std::function<bool(const SemVer& running, const SemVer& release)>;

// Asks each endpoint in turn for the release document. No update (204, or a release that the
// rule, by default "greater than the running version", refuses) is an empty optional.
Result<std::optional<FoundUpdate>> check_feed(const FeedSettings& settings,
                                              std::string_view running_version, VersionRule rule,
                                              std::chrono::seconds time_limit,
                                              shell::HttpClient& http);

// Downloads the package into memory and returns it only once `verify_package` has passed.
Result<std::vector<std::uint8_t>> download_package(const FoundUpdate& update,
                                                   shell::HttpClient& http);

// The User-Agent of the updater's requests.
std::string user_agent(std::string_view running_version);

}  // namespace murra::update
