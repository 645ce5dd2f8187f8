#include "shell/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "shell/hex.hpp"

namespace murra {

// Fills a tree from the library's parse events. The library's parser keeps its own nesting on a
// heap stack, and so does this, so no input depth reaches the call stack.
class JsonTreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonTreeBuilder(std::string_view text) : text_(text) { tree_.nodes_.clear(); }

  bool null() override { return add(JsonTree::Null{}); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override {
    return add(static_cast<std::int64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(static_cast<std::uint64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(static_cast<double>(value));
  }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonTree::Members{}); }
  bool key(string_t& key) override {
    // The member's value is filled in by the next add().
    std::get<JsonTree::Members>(tree_.nodes_[open_.back()]).nodes.emplace_back(std::move(key), 0);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(JsonTree::Items{}); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    // The library counts bytes read from 1; an offset from 0 names the byte it stopped at.
    const std::size_t offset = position == 0 ? 0 : position - 1;
    if (error.id == 406) {
      // A number beyond a double's range; the library stops just after it.
      error_ = "the text holds a number out of range at byte " +
               std::to_string(position - std::min(position, last_token.size()));
    } else if (offset >= text_.size()) {
      error_ = "the text is not valid JSON: unexpected end at byte " + std::to_string(text_.size());
    } else {
      error_ = "the text is not valid JSON: unexpected character at byte " + std::to_string(offset);
    }
    return false;
  }

  JsonTree take() { return std::move(tree_); }
  const std::string& error() const { return error_; }

 private:
  bool open(JsonTree::Data container) {
    if (open_.size() >= kJsonDepthLimit) {
      error_ = "the text is nested deeper than " + std::to_string(kJsonDepthLimit) + " levels";
      return false;
    }
    add(std::move(container));
    open_.push_back(tree_.nodes_.size() - 1);
    return true;
  }

  bool add(JsonTree::Data value) {
    tree_.nodes_.push_back(std::move(value));
    const std::size_t node = tree_.nodes_.size() - 1;
    if (open_.empty()) return true;
    auto& parent = tree_.nodes_[open_.back()];
    if (auto* members = std::get_if<JsonTree::Members>(&parent)) {
      members->nodes.back().second = node;
    } else {
      std::get<JsonTree::Items>(parent).nodes.push_back(node);
    }
    return true;
  }

  std::string_view text_;
  JsonTree tree_;
  std::vector<std::size_t> open_;  // the arrays and objects being filled, innermost last
  std::string error_;
};

namespace {

// The code unit of a "\uXXXX" escape at `at`, if one is there.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The page's JSON writer escapes a lone surrogate rather than fail, and a string cut inside an
// emoji (a caller's name shortened by the page) has one. Refusing it would fail a whole incoming
// call over one character, so such an escape is carried as U+FFFD, the way the web platform
// turns such a string into UTF-8. The escape keeps its length, so offsets in errors still fit
// the text as given. Returns the text to parse when anything was replaced.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  // Most texts have no \u escape at all, and finding none is a fast search.
  if (text.find("\\u") == std::string_view::npos) return out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\') continue;
    const auto unit = unicode_escape(text, i);
    if (!unit) {
      ++i;  // the escaped character, which may be a quote
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 11;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!out) out.emplace(text);
      out->replace(i, 6, "\\uFFFD");
    }
    i += 5;
  }
  return out;
}

// A string as a quoted literal in the style of the argument errors: control characters escaped.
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

// A string as a JSON literal.
void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double, with ".0" when it would read as an
// integer.
std::string shortest(double value) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string decimal(double value) {
  char buffer[400];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Result<JsonTree> parse_json(std::string_view text) {
  const auto replaced = replace_lone_surrogates(text);
  const std::string_view input = replaced ? std::string_view(*replaced) : text;
  JsonTreeBuilder builder(input);
  if (!nlohmann::json::sax_parse(input, &builder)) {
    if (builder.error().empty()) return fail("the text is not valid JSON");
    return fail(builder.error());
  }
  // The library takes a NUL byte for the end of the text, so a value followed by one reads as
  // complete; the NUL is the first byte past that value that is not JSON.
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    return fail("the text is not valid JSON: unexpected character at byte " + std::to_string(nul));
  }
  return builder.take();
}

std::size_t JsonValue::size() const {
  if (const auto* items = get_if<JsonTree::Items>()) return items->nodes.size();
  if (const auto* members = get_if<JsonTree::Members>()) return members->nodes.size();
  return 0;
}

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  for (const auto& member : members()) {
    if (member.key == key) return member.value;
  }
  return std::nullopt;
}

std::optional<JsonValue> JsonValue::find_last(std::string_view key) const {
  std::optional<JsonValue> found;
  for (const auto& member : members()) {
    if (member.key == key) found = member.value;
  }
  return found;
}

std::optional<std::string> JsonValue::repeated_key() const {
  std::set<std::string_view> seen;
  for (const auto& member : members()) {
    if (!seen.insert(member.key).second) return member.key;
  }
  return std::nullopt;
}

std::string write_json(JsonValue value) {
  std::string out;
  // Each open array or object with the position of its next child.
  std::vector<std::pair<JsonValue, std::size_t>> open;
  std::optional<JsonValue> next = value;
  while (true) {
    if (next) {
      const auto& data = next->data();
      if (std::holds_alternative<JsonTree::Items>(data)) {
        out += '[';
        open.emplace_back(*next, 0);
      } else if (std::holds_alternative<JsonTree::Members>(data)) {
        out += '{';
        open.emplace_back(*next, 0);
      } else if (const auto* text = std::get_if<std::string>(&data)) {
        write_string(out, *text);
      } else if (const auto* number = std::get_if<double>(&data)) {
        out += shortest(*number);
      } else if (const auto* integer = std::get_if<std::int64_t>(&data)) {
        out += std::to_string(*integer);
      } else if (const auto* unsigned_integer = std::get_if<std::uint64_t>(&data)) {
        out += std::to_string(*unsigned_integer);
      } else if (const auto* flag = std::get_if<bool>(&data)) {
        out += *flag ? "true" : "false";
      } else {
        out += "null";
      }
      next.reset();
    }
    if (open.empty()) return out;
    auto& [container, child] = open.back();
    const bool is_object = container.is_object();
    if (child == container.size()) {
      out += is_object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (child > 0) out += ',';
    if (is_object) {
      const auto member = container.member(child);
      write_string(out, member.key);
      out += ':';
      next = member.value;
    } else {
      next = container[child];
    }
    ++child;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  const bool ascii = std::ranges::all_of(text, [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (ascii) {
    out += '"';
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json(JsonValue value) {
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, JsonTree::Null>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return data ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return "integer `" + std::to_string(data) + "`";
        else if constexpr (std::is_same_v<T, double>)
          return "floating point `" + decimal(data) + "`";
        else if constexpr (std::is_same_v<T, std::string>)
          return "string " + quoted(data);
        else if constexpr (std::is_same_v<T, JsonTree::Items>)
          return "sequence";
        else
          return "map";
      },
      value.data());
}

}  // namespace murra
