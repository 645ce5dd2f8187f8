#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/error.hpp"

namespace murra {

// How deeply arrays and objects may nest in a text that the program reads; a deeper one is
// refused. Page arguments and feed documents both stay far below it.
inline constexpr std::size_t kJsonDepthLimit = 256;

class JsonValue;
struct JsonMember;

// A parsed JSON text. Its values lie side by side in one list and name their children by
// position, so that copying, destroying or walking a deeply nested text never recurses. An
// object keeps its members in the text's order, repeated keys included, so that a reader can
// refuse a field given twice.
class JsonTree {
 public:
  struct Null {};
  // An array's items and an object's members, as positions in the tree.
  struct Items {
    std::vector<std::size_t> nodes;
  };
  struct Members {
    std::vector<std::pair<std::string, std::size_t>> nodes;
  };
  // A non-negative integer is held as std::uint64_t, a negative one as std::int64_t, any other
  // number as double.
  using Data =
      std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Items, Members>;

  JsonTree() : nodes_(1) {}  // a lone null

  JsonValue root() const;

 private:
  friend class JsonValue;
  friend class JsonTreeBuilder;
  std::vector<Data> nodes_;  // the root first
};

// One value inside a JsonTree, which must outlive it.
class JsonValue {
 public:
  const JsonTree::Data& data() const { return tree_->nodes_[node_]; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data());
  }

  bool is_null() const { return get_if<JsonTree::Null>() != nullptr; }
  bool is_string() const { return get_if<std::string>() != nullptr; }
  bool is_array() const { return get_if<JsonTree::Items>() != nullptr; }
  bool is_object() const { return get_if<JsonTree::Members>() != nullptr; }
  const std::string& string() const { return std::get<std::string>(data()); }

  // The number of an array's items or of an object's members; 0 for anything else.
  std::size_t size() const;
  // An array's item at `index` (below size()).
  JsonValue operator[](std::size_t index) const {
    return {tree_, std::get<JsonTree::Items>(data()).nodes[index]};
  }
  // An object's member at `index` (below size()).
  JsonMember member(std::size_t index) const;
  // An object's members in order; none for anything else.
  auto members() const;
  // The value of the first or of the last member named `key`, if this is an object.
  std::optional<JsonValue> find(std::string_view key) const;
  std::optional<JsonValue> find_last(std::string_view key) const;
  // The first key of this object that an earlier member already used.
  std::optional<std::string> repeated_key() const;

 private:
  friend class JsonTree;
  JsonValue(const JsonTree* tree, std::size_t node) : tree_(tree), node_(node) {}

  const JsonTree* tree_;
  std::size_t node_;
};

struct JsonMember {
  const std::string& key;
  JsonValue value;
};

inline JsonValue JsonTree::root() const {
  return JsonValue(this, 0);
}

inline JsonMember JsonValue::member(std::size_t index) const {
  const auto& [key, node] = std::get<JsonTree::Members>(data()).nodes[index];
  return {key, JsonValue(tree_, node)};
}

inline auto JsonValue::members() const {
  return std::views::iota(std::size_t{0}, is_object() ? size() : 0) |
         std::views::transform([self = *this](std::size_t i) { return self.member(i); });
}

// Reads one JSON value that spans the whole text. A failure's text is valid UTF-8 and names
// only a byte offset, never the input's bytes. A lone surrogate escape is read as U+FFFD.
Result<JsonTree> parse_json(std::string_view text);

// The value as compact JSON text, members in their order.
std::string write_json(JsonValue value);

// Appends `text` as a JSON string literal; bytes that are not UTF-8 are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// How a found value is named in a type error: integer `5`, string "x", sequence, map…
std::string describe_json(JsonValue value);

}  // namespace murra
