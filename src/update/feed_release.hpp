#pragma once

#include <map>
#include <optional>
#include <string>

#include "shell/json.hpp"
#include "shell/url.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace murra::update {

// One platform's package in a release document.
struct FeedPlatform {
  Url url;
  std::string signature;  // base64 of the whole signature file
};

// The release document that the update feed answers with.
struct FeedRelease {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, FeedPlatform>> platforms;
  std::optional<Url> url;
  std::optional<std::string> signature;
  // The share of installs, in percent, that take the release; the array form has none.
  int rollout = 100;
};

// Reads a release from a parsed document: the object form (with an optional `rollout`) or the
// array of six values. A repeated
// key in the document or in what it names is refused: a document that says two things must not
// be trusted for either.
Result<FeedRelease> read_feed_release(JsonValue document);

}  // namespace murra::update
