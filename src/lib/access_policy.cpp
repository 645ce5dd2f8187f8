#include "lib/access_policy.hpp"

#include <algorithm>
#include <cctype>

#include "lib/settings.hpp"

namespace murra {
namespace {

// Content that the shell would serve itself uses this scheme; the program serves none today.
constexpr std::string_view kLocalScheme = "murra";

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

bool is_local(std::string_view url) {
  auto colon = url.find(':');
  return colon != std::string_view::npos && lower(url.substr(0, colon)) == kLocalScheme;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  // Surrounding spaces and control characters are dropped, tabs and newlines ignored, as a
  // browser does before it parses.
  std::string text;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  auto first = text.find_first_not_of(" \f\v");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \f\v") - first + 1);

  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  Origin origin{lower(text.substr(0, colon)), "", ""};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view rest = std::string_view(text).substr(colon + 1);
  // Special schemes take any mix of slashes and backslashes before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the authority like a slash does, so "a\@b" is host a, not user "a\".
  auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    if (c <= ' ' || c == '%' || c == '<' || c == '>' || c == '^' || c == '|' || c >= 0x7f) {
      return std::nullopt;
    }
  }
  if (!std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  // Leading zeros do not make another port; a default port is no port at all.
  std::string digits(port.substr(std::min(port.find_first_not_of('0'), port.size())));
  if (!port.empty() && digits.empty()) digits = "0";
  if (digits.size() > 5 || (!digits.empty() && std::stoi(digits) > 65535)) return std::nullopt;
  origin.host = lower(host);
  origin.port = digits == default_port(origin.scheme) ? "" : digits;
  return origin;
}

AccessPolicy AccessPolicy::built_in() {
  const char* commands[] = {"incoming_call", "stop_ringing",  "show_notification",
                            "opened_notification", "update_status", "update_restart",
                            kSetThemeCommand};
  const std::string patterns[] = {production_origin(), staging_origin(), development_origin()};
  std::vector<PolicyEntry> entries;
  for (const char* command : commands) {
    entries.push_back({command, kMainWindowLabel, true, {}});
    for (const auto& pattern : patterns) {
      if (auto origin = origin_of(pattern + "/")) {
        entries.push_back({command, kMainWindowLabel, false, *origin});
      }
    }
  }
  return AccessPolicy(std::move(entries));
}

bool AccessPolicy::serves(std::string_view page_url) const {
  const bool local = is_local(page_url);
  const auto origin = local ? std::nullopt : origin_of(page_url);
  return std::ranges::any_of(entries_, [&](const PolicyEntry& entry) {
    return local ? entry.local : (!entry.local && origin && entry.remote == *origin);
  });
}

Result<void> AccessPolicy::check(std::string_view command, std::string_view window_label,
                                 std::string_view page_url) const {
  const bool local = is_local(page_url);
  const auto origin = local ? std::nullopt : origin_of(page_url);
  for (const auto& entry : entries_) {
    if (entry.command != command || entry.window != window_label) continue;
    if (local ? entry.local : (!entry.local && origin && entry.remote == *origin)) return {};
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace murra
