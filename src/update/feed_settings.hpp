#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/http.hpp"
#include "shell/installer.hpp"
#include "shell/url.hpp"

namespace murra::update {

using shell::InstallMode;
using shell::Platform;

// The updater section of the built-in settings, as written.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  std::optional<InstallMode> install_mode;  // none: passive
  std::vector<std::string> installer_args;
};

// The program's own updater section.
UpdaterConfig builtin_updater_config();

struct FeedSettings {
  std::vector<Url> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<shell::HttpHeader> headers;  // none in this program
  Platform platform;
  // The program's own command-line arguments without its path, handed to a relaunch.
  std::vector<std::string> program_args;
  // This install's place in a staged rollout (0–99): it takes a release whose share is above it.
  int rollout_bucket = 0;
};

// Parses every endpoint; refuses one that is not https, so that no feed answer can arrive over
// a channel that anyone on the way could change.
Result<std::vector<Url>> validate_endpoints(std::span<const std::string> endpoints);

// The settings the feed client works with, asking for `platform` (what the installer says this
// install is); fails as `validate_endpoints` does.
Result<FeedSettings> read_feed_settings(const UpdaterConfig& config, Platform platform);

}  // namespace murra::update
