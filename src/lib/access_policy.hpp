#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/error.hpp"

namespace murra {

// The parts of a web address that a "scheme://host/*" pattern looks at: scheme, host and port
// (empty for the scheme's default) as `parse_url` prints them.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};
// None for anything but an http or https address.
std::optional<Origin> origin_of(std::string_view url);

struct PolicyEntry {
  std::string command;
  std::string window;
  bool local = false;  // the shell's own content, or else a page on `remote`
  Origin remote;
};

// Which page may call which native command; fixed when the program is built.
class AccessPolicy {
 public:
  explicit AccessPolicy(std::vector<PolicyEntry> entries) : entries_(std::move(entries)) {}

  // The built-in policy: every page command, the main window, the three web origins and local
  // content.
  static AccessPolicy built_in();

  // Success lets the call through to the dispatcher; the error is the page's answer.
  Result<void> check(std::string_view command, std::string_view window_label,
                     std::string_view page_url) const;

  // Whether some entry serves a page at this address, whatever the command.
  bool serves(std::string_view page_url) const;

  // The pages that may call `command` in this window, as the page script tells them apart.
  shell::PageApiScope scope_of(std::string_view command, std::string_view window_label) const;

  const std::vector<PolicyEntry>& entries() const { return entries_; }

 private:
  std::vector<PolicyEntry> entries_;
};

inline constexpr const char* kSetThemeCommand = "plugin:window|set_theme";
// The page script's Badging API calls it.
inline constexpr const char* kSetBadgeCommand = "set_badge";

}  // namespace murra
