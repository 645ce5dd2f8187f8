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

// The validators of a feed answer, sent back (If-None-Match, If-Modified-Since) with the next
// check of the same address. Kept in memory only.
struct FeedValidators {
  std::string url;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  friend bool operator==(const FeedValidators&, const FeedValidators&) = default;
};

// One check: the update found, or why there is none; what the next check may send; and when the
// host asked us to come back.
struct FeedCheck {
  // No update (204, 304, or a release that the rule, by default "greater than the running
  // version", or the rollout refuses) is an empty optional.
  Result<std::optional<FoundUpdate>> update = std::optional<FoundUpdate>();
  // What a cycle that ends well keeps for the next check: this answer's validators, or those
  // sent when the host answered 304. None after a failure, and after a document that names a
  // newer release that was not taken, so that a 304 never hides it.
  std::optional<FeedValidators> validators;
  // The longest Retry-After of a 429 or 503 answer, read when it came.
  std::optional<std::chrono::seconds> retry_after;
};

// Asks each endpoint in turn for the release document, conditionally when `sent` names its
// address. `settings.rollout_bucket` decides whether a staged release is taken.
FeedCheck check_feed(const FeedSettings& settings, std::string_view running_version,
                     VersionRule rule, std::chrono::seconds time_limit, shell::HttpClient& http,
                     const std::optional<FeedValidators>& sent = std::nullopt);

// Downloads the package into memory and returns it only once `verify_package` has passed.
Result<std::vector<std::uint8_t>> download_package(const FoundUpdate& update,
                                                   shell::HttpClient& http);

// The User-Agent of the updater's requests.
std::string user_agent(std::string_view running_version);

}  // namespace murra::update
