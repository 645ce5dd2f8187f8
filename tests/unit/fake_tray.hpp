/*
 * Implements the shell's tray menu and login entry interfaces over plain public members. A test
 * seeds `entries` or `on`, runs the code under test and then reads the same members back. Putting
 * a method's name into `failing` makes that method answer with an error before it changes the
 * state, until the name is taken out again. The menu methods that look for an id in submenus share
 * one recursive search.
 */
#pragma once

// A tray menu and a login-start facility held in memory, for unit tests.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/login_start.hpp"
#include "shell/tray.hpp"

namespace murra::testing {

class FakeTrayMenu final : public shell::TrayMenu {
 public:
  explicit FakeTrayMenu(std::vector<shell::MenuEntry> entries = {}) : entries(std::move(entries)) {}

  Result<std::vector<shell::MenuEntry>> items() const override {
    if (failing.contains("items")) return std::unexpected(Error{"cannot list the menu"});
    return entries;
  }
  // `position` may equal the number of entries, which appends: with three entries 3 is accepted
  // and 4 is refused.
  Result<void> insert(std::size_t position, shell::MenuEntry entry) override {
    if (failing.contains("insert")) return fail("cannot insert into the menu");
    if (position > entries.size()) return fail("no such position");
    // An entry without an id skips the duplicate check, so a menu can hold several separators.
    if (!entry.id.empty() && find(entries, entry.id) != nullptr) {
      return fail("the menu already has " + entry.id);
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    return {};
  }
  Result<void> remove(std::string_view id) override {
    if (failing.contains("remove")) return fail("cannot remove from the menu");
    // Searches the top level alone, so an id inside a submenu answers "no item" here.
    auto found = std::ranges::find_if(entries, [&](const auto& e) { return e.id == id; });
    if (found == entries.end()) return fail("no item " + std::string(id));
    entries.erase(found);
    return {};
  }
  Result<bool> is_checked(std::string_view id) const override {
    if (failing.contains("is_checked")) return std::unexpected(Error{"cannot read the mark"});
    const auto* found = find(entries, id);
    if (found == nullptr) return std::unexpected(Error{"no item " + std::string(id)});
    if (found->kind != shell::MenuEntry::Kind::check) {
      return std::unexpected(Error{std::string(id) + " is no check item"});
    }
    return found->checked;
  }
  Result<void> set_checked(std::string_view id, bool checked) override {
    if (failing.contains("set_checked")) return fail("cannot set the mark");
    auto* found = find(entries, id);
    if (found == nullptr) return fail("no item " + std::string(id));
    if (found->kind != shell::MenuEntry::Kind::check)
      return fail(std::string(id) + " is no check item");
    found->checked = checked;
    return {};
  }

  // What the shell does first when the user picks an entry: a check item's mark flips.
  void flip_if_check(std::string_view id) {
    auto* found = find(entries, id);
    if (found != nullptr && found->kind == shell::MenuEntry::Kind::check) {
      found->checked = !found->checked;
    }
  }

  // Gives the top level in menu order, with "-" for a separator, so a test can compare the whole
  // layout in one step.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.kind == shell::MenuEntry::Kind::separator ? "-" : e.id);
    return out;
  }

  std::vector<shell::MenuEntry> entries;
  std::set<std::string> failing;

 private:
  // Ids are unique across the menu and its submenus.
  template <class List>
  static auto find(List& list, std::string_view id) -> decltype(&list[0]) {
    // Walks depth first, an entry before its children. The declared return type follows the list's
    // constness and lets `nullptr` be returned beside `&entry`. The pointer leads into a vector,
    // so it must not be kept across an insert or a removal.
    for (auto& entry : list) {
      if (entry.id == id) return &entry;
      if (auto* inner = find(entry.children, id)) return inner;
    }
    return nullptr;
  }
};

class FakeLoginStart final : public shell::LoginStart {
 public:
  Result<bool> is_on() override {
    // Noted before the failure check, as in the two methods below, so `calls` also holds the
    // attempts that failed.
    calls.push_back("is_on");
    if (failing.contains("is_on")) return fail("cannot read the entry");
    return on;
  }
  Result<void> turn_on() override {
    calls.push_back("turn_on");
    if (failing.contains("turn_on")) return fail("access denied");
    on = true;
    return {};
  }
  Result<void> turn_off() override {
    calls.push_back("turn_off");
    if (failing.contains("turn_off")) return fail("access denied");
    on = false;
    return {};
  }

  // A test may set this directly to play a change made elsewhere; that leaves no trace in `calls`.
  bool on = false;
  std::vector<std::string> calls;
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
