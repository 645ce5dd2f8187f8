/*
 * Turns the built-in updater section into the settings for the feed client. Endpoint texts go
 * through validate_endpoints before anything else is copied, and one bad entry fails the whole
 * read, so a caller never gets a partial list.
 */
#include "update/feed_settings.hpp"

#include "build_config.hpp"

namespace murra::update {

UpdaterConfig builtin_updater_config() {
  UpdaterConfig config;
  config.endpoints = {"https://" + std::string(build::kUpdateHost) + "/update/{{target}}.json"};
  config.pubkey = build::kUpdatePubkey;
  config.require_signed_version = true;
  return config;
}

Result<std::vector<Url>> validate_endpoints(std::span<const std::string> endpoints) {
  std::vector<Url> out;
  for (const auto& text : endpoints) {
    // Another scheme is refused as insecure before the parser could refuse it as unknown.
    if (auto scheme = url_scheme(text); scheme && *scheme != "https") {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
    // A text in which no scheme was found passes the check above and is left for the parser to
    // judge.
    auto url = parse_url(text);
    if (!url) return fail("invalid updater endpoint `" + text + "`: " + url.error().text);
    out.push_back(std::move(*url));
  }
  return out;
}

Result<FeedSettings> read_feed_settings(const UpdaterConfig& config, Platform platform) {
  auto endpoints = validate_endpoints(config.endpoints);
  if (!endpoints) return std::unexpected(endpoints.error());
  // headers and program_args are not set from the config and stay empty here, so program_args must
  // be filled in before a relaunch can pass them on.
  FeedSettings settings;
  settings.endpoints = std::move(*endpoints);
  settings.pubkey = config.pubkey;
  settings.require_signed_version = config.require_signed_version;
  settings.install_mode = config.install_mode.value_or(InstallMode::passive);
  settings.installer_args = config.installer_args;
  settings.platform = std::move(platform);
  return settings;
}

}  // namespace murra::update
