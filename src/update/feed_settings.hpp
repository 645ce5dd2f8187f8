#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/http.hpp"
#include "shell/url.hpp"

namespace murra::update {

// How a Windows installer shows itself.
enum class InstallMode { basic_ui, quiet, passive };

// What the feed is asked for: the endpoint placeholders and the platform keys.
struct Platform {
  std::string target;                      // "windows", "linux"
  std::string arch;                        // "x86_64"
  std::optional<std::string> bundle_type;  // "nsis", "msi", "appimage"; none when unknown
};

// The platform this build was made and packaged for.
Platform host_platform();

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
  Platform platform = host_platform();
  // The program's own command-line arguments without its path, handed to a relaunch.
  std::vector<std::string> program_args;
};

// Parses every endpoint; refuses one that is not https, so that no feed answer can arrive over
// a channel that anyone on the way could change.
Result<std::vector<Url>> validate_endpoints(std::span<const std::string> endpoints);

// The settings the feed client works with; fails as `validate_endpoints` does.
Result<FeedSettings> read_feed_settings(const UpdaterConfig& config);

}  // namespace murra::update
