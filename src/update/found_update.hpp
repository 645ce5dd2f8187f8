#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/url.hpp"
#include "update/feed_settings.hpp"
#include "update/rfc3339.hpp"

namespace murra::update {

// An available update, as `check_feed` found it; the manager sets the time limit and the
// relaunch choice before downloading and installing.
struct FoundUpdate {
  std::string current_version;
  std::string version;  // normalised: parsed and printed back, without "v"
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  Url download_url;
  std::string signature;
  JsonTree document;  // the whole feed document as received
  std::optional<std::chrono::seconds> download_time_limit;
  bool relaunch = false;

  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::string pubkey;
  bool require_signed_version = true;
  std::vector<shell::HttpHeader> headers;
  std::vector<std::string> program_args;
};

}  // namespace murra::update
