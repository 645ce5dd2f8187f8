#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shell/error.hpp"

namespace murra {

// A number to call, as a tel:, callto: or murra://call/ link gives it: "+" and digits for a
// global number; digits, "*" and "#" for a local one.
struct CallLink {
  std::string number;
  std::optional<std::string> extension;
  bool operator==(const CallLink&) const = default;
};

// A page of the site, from murra://open/….
struct PathLink {
  std::string path;
  bool operator==(const PathLink&) const = default;
};

using Link = std::variant<CallLink, PathLink>;

// Longest link read, in bytes before decoding.
inline constexpr std::size_t kLinkCap = 2048;

// Reads a tel:, callto: or murra: link. A failure's text says why without repeating the link.
Result<Link> read_link(std::string_view text);

// Whether an argument is written as a link would be: a scheme and a colon.
bool looks_like_link(std::string_view arg);

// The link that a start was asked to open: its one argument after the program's path, when that
// is a link that reads. A link that does not read, or that comes with any other argument, is
// reported on the standard error stream ("Couldn't read the link: " and why) and gives none.
std::optional<Link> link_of_start(std::span<const std::string> args);

// The link as the page reads it: {"kind":"call","number":…[,"extension":…]} or
// {"kind":"path","path":…}.
std::string link_json(const Link& link);

}  // namespace murra
