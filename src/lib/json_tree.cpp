/*
 * Parses JSON text into a tree that keeps repeated keys, and words a value for error messages. The
 * parser reports each token to `TreeBuilder`, which holds unfinished containers on a stack and
 * attaches each finished value to the one around it. When the outermost value is done it becomes
 * the root, which `parse_json_tree` then takes out.
 */
#include "lib/json_tree.hpp"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace murra {
namespace {

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(JsonTree{JsonTree::Null{}}); }
  bool boolean(bool value) override { return add(JsonTree{value}); }
  // The parser reports negative whole numbers here and the others as unsigned, so -5 and 5 end up
  // as different alternatives of the variant.
  bool number_integer(number_integer_t value) override {
    return add(JsonTree{static_cast<std::int64_t>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(JsonTree{static_cast<std::uint64_t>(value)});
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(JsonTree{static_cast<double>(value)});
  }
  bool string(string_t& value) override { return add(JsonTree{std::move(value)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back(JsonTree{JsonTree::Members{}});
    return true;
  }
  bool key(string_t& key) override {
    keys_.push_back(std::move(key));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(JsonTree{JsonTree::Items{}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // The message is kept because the parser itself only returns false; `parse_json_tree` reads it
    // afterwards.
    error_ = error.what();
    return false;
  }

  JsonTree take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool close() {
    // The container must leave the stack before it is added, or `add` would put it into itself
    // instead of its parent. For {"a":[1]}, the list is popped at its end and then stored in the
    // object under "a".
    JsonTree done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }
  bool add(JsonTree value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (auto* members = std::get_if<JsonTree::Members>(&stack_.back().value)) {
      // The newest key belongs to the innermost open object, because a nested object has used up
      // its own keys by the time it closes.
      members->push_back(JsonMember{std::move(keys_.back()), std::move(value)});
      keys_.pop_back();
    } else {
      std::get<JsonTree::Items>(stack_.back().value).push_back(std::move(value));
    }
    return true;
  }

  std::vector<JsonTree> stack_;
  // Keys still waiting for their value, at most one for each open object.
  std::vector<std::string> keys_;
  JsonTree root_;
  std::string error_;
};

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string decimal(double value) {
  // Fixed notation writes out every zero: the largest double has 309 digits before the point, and
  // the smallest need over 320 after it.
  char buffer[400];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  // A whole number gets a fraction so that it still reads as floating point: 1e3 becomes "1000.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Result<JsonTree> parse_json_tree(std::string_view text) {
  TreeBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder)) return fail(builder.error());
  return builder.take();
}

std::string describe_json(const JsonTree& tree) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, JsonTree::Null>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return value ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return "integer `" + std::to_string(value) + "`";
        else if constexpr (std::is_same_v<T, double>)
          return "floating point `" + decimal(value) + "`";
        else if constexpr (std::is_same_v<T, std::string>)
          return "string " + quoted(value);
        else if constexpr (std::is_same_v<T, JsonTree::Items>)
          return "sequence";
        else
          return "map";
      },
      tree.value);
}

}  // namespace murra
