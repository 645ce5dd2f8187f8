#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/error.hpp"

namespace murra {

// A parsed JSON value that keeps an object's members in their order, repeated keys included, so
// that a reader can refuse a field given twice.
struct JsonMember;

struct JsonTree {
  struct Null {};
  using Members = std::vector<JsonMember>;
  using Items = std::vector<JsonTree>;
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Items, Members> value;

  bool is_string() const { return std::holds_alternative<std::string>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  const Members* members() const { return std::get_if<Members>(&value); }
  const Items* items() const { return std::get_if<Items>(&value); }
};

struct JsonMember {
  std::string key;
  JsonTree value;
};

Result<JsonTree> parse_json_tree(std::string_view text);

// How a found value is named in a type error: integer `5`, string "x", sequence, map…
std::string describe_json(const JsonTree& value);

}  // namespace murra
