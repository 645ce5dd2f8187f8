#pragma once

// A tray menu held in memory, for unit tests of what changes the menu.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace murra::testing {

class FakeTrayMenu final : public shell::TrayMenu {
 public:
  explicit FakeTrayMenu(std::vector<shell::MenuEntry> entries = {}) : entries(std::move(entries)) {}

  Result<std::vector<shell::MenuEntry>> items() const override {
    if (failing.contains("items")) return std::unexpected(Error{"cannot list the menu"});
    return entries;
  }
  Result<void> insert(std::size_t position, shell::MenuEntry entry) override {
    if (failing.contains("insert")) return fail("cannot insert into the menu");
    if (position > entries.size()) return fail("no such position");
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    return {};
  }
  Result<void> remove(std::string_view id) override {
    if (failing.contains("remove")) return fail("cannot remove from the menu");
    auto found = std::ranges::find_if(entries, [&](const auto& e) { return e.id == id; });
    if (found == entries.end()) return fail("no item " + std::string(id));
    entries.erase(found);
    return {};
  }
  Result<bool> is_checked(std::string_view id) const override {
    if (failing.contains("is_checked")) return std::unexpected(Error{"cannot read the mark"});
    auto found = std::ranges::find_if(entries, [&](const auto& e) { return e.id == id; });
    if (found == entries.end()) return std::unexpected(Error{"no item " + std::string(id)});
    return found->checked;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.kind == shell::MenuEntry::Kind::separator ? "-" : e.id);
    return out;
  }

  std::vector<shell::MenuEntry> entries;
  std::set<std::string> failing;
};

inline shell::MenuEntry plain_item(std::string id, std::string label) {
  shell::MenuEntry entry;
  entry.id = std::move(id);
  entry.label = std::move(label);
  return entry;
}

inline shell::MenuEntry separator_item() {
  shell::MenuEntry entry;
  entry.kind = shell::MenuEntry::Kind::separator;
  return entry;
}

}  // namespace murra::testing
