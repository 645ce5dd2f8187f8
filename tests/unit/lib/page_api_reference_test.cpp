// The page API reference and its TypeScript declarations are what the web team builds on: they
// must name exactly the commands of the table, with their argument keys, and exactly the events
// the program fires.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lib/page_commands.hpp"
#include "lib/page_events.hpp"

namespace murra {
namespace {

using Keys = std::set<std::string>;

std::string read_doc(const std::string& name) {
  std::ifstream in(std::string(MURRA_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text from the line `start` up to the next line that begins with `end` (or the end).
std::string section(const std::string& text, const std::string& start, const std::string& end) {
  auto from = text.find(start);
  if (from == std::string::npos) return "";
  auto to = text.find("\n" + end, from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::map<std::string, Keys> table_commands() {
  std::map<std::string, Keys> commands;
  for (const auto& command : page_commands()) {
    auto& keys = commands[std::string(command.name)];
    for (auto key : command.arg_keys) keys.emplace(key);
  }
  return commands;
}

std::set<std::string> table_events() {
  std::set<std::string> names;
  for (const auto& event : page_events()) names.emplace(event.name);
  return names;
}

TEST(PageApiReference, NamesEveryCommandWithItsArgumentsAndEveryEvent) {
  const std::string doc = read_doc("page-api.md");
  ASSERT_FALSE(doc.empty());
  const std::regex heading(R"(\n### `([^`]+)`)");
  const std::string commands_part = section(doc, "## Commands", "## ");
  std::map<std::string, Keys> documented;
  const auto table = table_commands();
  for (const auto& name : matches(commands_part, heading)) {
    const std::string own = section(commands_part, "### `" + name + "`", "### ");
    Keys keys;
    const std::string arguments = section(own, "- Arguments:", "- ");
    for (const auto& key : matches(arguments, std::regex("`([a-z_]+)`"))) keys.insert(key);
    documented[name] = keys;
  }
  // An argument line may name values too (`"light"`), so each table key must be among them.
  ASSERT_EQ(documented.size(), table.size());
  for (const auto& [name, keys] : table) {
    ASSERT_TRUE(documented.contains(name)) << name;
    for (const auto& key : keys) EXPECT_TRUE(documented[name].contains(key)) << name << " " << key;
  }
  const auto events = matches(section(doc, "## Events", "## "), heading);
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()), table_events());
}

TEST(PageApiReference, TheDeclarationsTypeEveryCommandsArgumentsAndEveryEvent) {
  const std::string dts = read_doc("murra.d.ts");
  ASSERT_FALSE(dts.empty());
  const std::string block = section(dts, "export interface MurraCommands {", "}");
  std::map<std::string, Keys> declared;
  const std::regex entry(R"re(\n  (?:"([^"]+)"|(\w+)): \{\s*args: \{([^}]*)\})re");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), end; it != end; ++it) {
    const std::string args = (*it)[3];
    auto keys = matches(args, std::regex(R"(([a-z_]+)\??:)"));
    declared[(*it)[1].matched ? (*it)[1] : (*it)[2]] = Keys(keys.begin(), keys.end());
  }
  EXPECT_EQ(declared, table_commands());

  std::smatch events;
  ASSERT_TRUE(
      std::regex_search(dts, events, std::regex(R"(export type MurraEventName =([^;]*);)")));
  const auto names = matches(events[1].str(), std::regex("\"([^\"]+)\""));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), table_events());
}

}  // namespace
}  // namespace murra
