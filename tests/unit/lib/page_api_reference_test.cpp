// The page API reference and its TypeScript declarations are what the web team builds on: they
// must name exactly the commands of the table, with their argument keys, and exactly the events
// the program fires.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

// The texts between each pair of `mark`s, in order.
std::vector<std::string> enclosed(const std::string& text, char mark) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(mark); at != std::string::npos;) {
    const auto close = text.find(mark, at + 1);
    if (close == std::string::npos) break;
    found.push_back(text.substr(at + 1, close - at - 1));
    at = text.find(mark, close + 1);
  }
  return found;
}

// The names of the headings "### `name`" in the text.
std::vector<std::string> headings(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("\n### `"); at != std::string::npos;
       at = text.find("\n### `", at + 1)) {
    const auto from = at + 6;
    names.push_back(text.substr(from, text.find('`', from) - from));
  }
  return names;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || c == '_';
}

// The keys of a TypeScript object type's members: `name:` or `name?:` at the top level.
Keys member_keys(const std::string& body) {
  Keys keys;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!is_key_char(body[i]) || (i > 0 && is_key_char(body[i - 1]))) continue;
    std::size_t end = i;
    while (end < body.size() && is_key_char(body[end])) ++end;
    std::size_t colon = end < body.size() && body[end] == '?' ? end + 1 : end;
    if (colon < body.size() && body[colon] == ':') keys.insert(body.substr(i, end - i));
    i = end;
  }
  return keys;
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
  const std::string commands_part = section(doc, "## Commands", "## ");
  std::map<std::string, Keys> documented;
  const auto table = table_commands();
  for (const auto& name : headings(commands_part)) {
    const std::string own = section(commands_part, "### `" + name + "`", "### ");
    Keys keys;
    const std::string arguments = section(own, "- Arguments:", "- ");
    for (const auto& key : enclosed(arguments, '`')) keys.insert(key);
    documented[name] = keys;
  }
  // An argument line may name values too (`"light"`), so each table key must be among them.
  ASSERT_EQ(documented.size(), table.size());
  for (const auto& [name, keys] : table) {
    ASSERT_TRUE(documented.contains(name)) << name;
    for (const auto& key : keys) EXPECT_TRUE(documented[name].contains(key)) << name << " " << key;
  }
  const auto events = headings(section(doc, "## Events", "## "));
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()), table_events());
}

TEST(PageApiReference, TheDeclarationsTypeEveryCommandsArgumentsAndEveryEvent) {
  const std::string dts = read_doc("murra.d.ts");
  ASSERT_FALSE(dts.empty());
  const std::string block = section(dts, "export interface MurraCommands {", "}");
  std::map<std::string, Keys> declared;
  // Each command's entry starts on a line of its own, indented by two: `  name: {` or
  // `  "name": {`, its argument object after `args:`.
  for (std::size_t at = block.find("\n  "); at != std::string::npos;
       at = block.find("\n  ", at + 1)) {
    const std::size_t from = at + 3;
    if (from >= block.size() || (block[from] != '"' && !is_key_char(block[from]))) continue;
    const bool quoted = block[from] == '"';
    const std::size_t name_end = block.find(quoted ? '"' : ':', from + 1);
    const std::string name =
        block.substr(quoted ? from + 1 : from, name_end - (quoted ? from + 1 : from));
    const std::size_t args = block.find("args: {", name_end);
    ASSERT_NE(args, std::string::npos) << name;
    const std::size_t open = args + 6;
    declared[name] = member_keys(block.substr(open + 1, block.find('}', open) - open - 1));
  }
  EXPECT_EQ(declared, table_commands());

  const std::string events = section(dts, "export type MurraEventName =", ";");
  ASSERT_FALSE(events.empty());
  const auto names = enclosed(events.substr(0, events.find(';')), '"');
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), table_events());
}

}  // namespace
}  // namespace murra
