/*
 * Decides which page may call which native command, from a flat list of entries that pair a
 * command and a window with either local content or one web origin. Addresses are reduced to
 * scheme, host and port before comparison, so path and query play no part. `check` answers a
 * single call, `serves` ignores command and window, and `scope_of` turns the same entries into
 * text for the page script. The matching rule is written out in each of the three, so a change to
 * it has to be made in all of them.
 */
#include "lib/access_policy.hpp"

#include <algorithm>

#include "lib/page_commands.hpp"
#include "lib/settings.hpp"
#include "shell/url.hpp"

namespace murra {
namespace {

// Content that the shell would serve itself uses this scheme; the program serves none today.
constexpr std::string_view kLocalScheme = "murra";

bool is_local(std::string_view url) {
  return url_scheme(url) == kLocalScheme;
}

struct Page {
  std::string url;
  bool local = false;
  std::optional<Origin> origin;
};

// A page makes its calls from one address: it is read once rather than on every call.
const Page& page_at(std::string_view url) {
  // One slot per thread, overwritten when a different address arrives, so the returned reference
  // holds good only until the next call on that thread.
  thread_local std::optional<Page> last;
  if (!last || last->url != url) {
    const bool local = is_local(url);
    last = Page{std::string(url), local, local ? std::nullopt : origin_of(url)};
  }
  return *last;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  // A port that the parser leaves out becomes the empty string, so two addresses are equal only if
  // both name the same port or both name none.
  return Origin{parsed->scheme, parsed->host, parsed->port ? std::to_string(*parsed->port) : ""};
}

AccessPolicy AccessPolicy::built_in() {
  const std::string patterns[] = {production_origin(), staging_origin(), development_origin()};
  std::vector<PolicyEntry> entries;
  for (const auto& command : page_commands()) {
    const std::string name(command.name);
    entries.push_back({name, kMainWindowLabel, true, {}});
    for (const auto& pattern : patterns) {
      // The slash makes the bare origin a full address with a path; an origin that does not parse
      // adds no entry.
      if (auto origin = origin_of(pattern + "/")) {
        entries.push_back({name, kMainWindowLabel, false, *origin});
      }
    }
  }
  return AccessPolicy(std::move(entries));
}

bool AccessPolicy::serves(std::string_view page_url) const {
  const bool local = is_local(page_url);
  const auto origin = local ? std::nullopt : origin_of(page_url);
  return std::ranges::any_of(entries_, [&](const PolicyEntry& entry) {
    // A local page matches local entries alone, and a page whose address gave no origin matches
    // nothing.
    return local ? entry.local : (!entry.local && origin && entry.remote == *origin);
  });
}

shell::PageApiScope AccessPolicy::scope_of(std::string_view command,
                                           std::string_view window_label) const {
  shell::PageApiScope scope;
  auto add = [](std::vector<std::string>& list, std::string text) {
    if (std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
  };
  for (const auto& entry : entries_) {
    if (entry.command != command || entry.window != window_label) continue;
    if (entry.local) {
      add(scope.schemes, std::string(kLocalScheme) + ":");
      continue;
    }
    const auto& [scheme, host, port] = entry.remote;
    add(scope.origins, scheme + "://" + host + (port.empty() ? "" : ":" + port));
  }
  return scope;
}

Result<void> AccessPolicy::check(std::string_view command, std::string_view window_label,
                                 std::string_view page_url) const {
  const auto& [url, local, origin] = page_at(page_url);
  for (const auto& entry : entries_) {
    if (entry.command != command || entry.window != window_label) continue;
    if (local ? entry.local : (!entry.local && origin && entry.remote == *origin)) return {};
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace murra
