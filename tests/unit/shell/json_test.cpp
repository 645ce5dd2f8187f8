/*
 * Feeds texts to parse_json and checks what comes back: the tree's values, the exact error text,
 * and what write_json and describe_json make of the tree. The helpers build texts of a chosen
 * nesting depth and test error messages for broken UTF-8. The accepting tests assert that a parse
 * succeeded before they read its root, since the result holds either a tree or an error. Tables of
 * rows drive most checks, so a new case is usually one more row.
 */
#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace murra {
namespace {

// The innermost array is empty, so depth counts the arrays themselves: 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The innermost value is the number 1, which adds no nesting: depth 2 gives {"a":{"a":1}}, two
// objects.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// Whether every byte sequence in `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text) {
  // The header has no step because i moves by whole sequences, at the end of the body.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the sequence's length: 0xC3 >> 5 is 6, so two bytes;
    // 0xE2 >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0x82
    // matches none and gets 0, as it can't start a character.
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
    // This must come before the inner loop, which reads up to text[i + length - 1]. "\xE2\x82"
    // asks for three bytes, has two, and is refused here.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(Json, ObjectsKeepTheirMembersInOrderWithRepeatedKeys) {
  auto tree = parse_json(R"({"b":1,"a":{"x":[]},"b":3})");
  ASSERT_TRUE(tree) << tree.error().text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree->root().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  // With "b" written twice, find must give the first value and find_last the last.
  EXPECT_EQ(*tree->root().find("b")->get_if<std::uint64_t>(), 1u);
  EXPECT_EQ(*tree->root().find_last("b")->get_if<std::uint64_t>(), 3u);
  EXPECT_EQ(tree->root().repeated_key(), "b");
  // repeated_key looks at one object's own members: "a" holds a single "x", so the repeat in its
  // parent doesn't count.
  EXPECT_EQ(tree->root().find("a")->repeated_key(), std::nullopt);
  EXPECT_FALSE(tree->root().find("c"));
  // A copy holds its own values.
  std::optional<JsonTree> original = std::move(*tree);
  const JsonTree copy = *original;
  // Destroying the source first means that a copy still leaning on its storage couldn't pass
  // unnoticed as easily.
  original.reset();
  EXPECT_EQ(write_json(copy.root()), R"({"b":1,"a":{"x":[]},"b":3})");
}

TEST(Json, RefusesWhatIsNotOneValueInItsOwnWords) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::string invalid = "the text is not valid JSON: ";
  const std::string too_deep = "the text is nested deeper than 256 levels";
  // Bytes count from 0: in {"a":1,} the closing brace is byte 7. An unexpected end is placed at
  // the text's length, so "nul" gives 3. Rows with a NUL byte pass their length, because a
  // std::string made from a plain literal would stop at the NUL.
  const Row rows[] = {
      {"", invalid + "unexpected end at byte 0"},
      {"{", invalid + "unexpected end at byte 1"},
      {"nul", invalid + "unexpected end at byte 3"},
      {"{} {}", invalid + "unexpected character at byte 3"},
      {R"({"a":1,})", invalid + "unexpected character at byte 7"},
      // UTF-8 cut short or trailing: the texts hold no byte of the input.
      {"\xE2\x82", invalid + "unexpected character at byte 0"},
      {"tru\xE2\x82\xAC", invalid + "unexpected character at byte 3"},
      {"{\"id\":\"x\"}\xC3\xA9", invalid + "unexpected character at byte 10"},
      {"\"\xE2\x82", invalid + "unexpected end at byte 3"},
      {"{\"id\":\"\xE2\x82\"}", invalid + "unexpected character at byte 9"},
      {"\"\xED\xA0\x80\"", invalid + "unexpected character at byte 2"},
      {"\"a\x01\"", invalid + "unexpected character at byte 2"},
      {R"("\u12")", invalid + "unexpected character at byte 5"},
      // A NUL byte is no end of the text: outside a string it is a stray character, inside one
      // a control character.
      {std::string("123\0", 4), invalid + "unexpected character at byte 3"},
      {std::string("{\"a\":1}\0{\"b\":2}", 15), invalid + "unexpected character at byte 7"},
      {std::string("[1,\0 2]", 7), invalid + "unexpected character at byte 3"},
      {std::string("\0", 1), invalid + "unexpected character at byte 0"},
      {std::string(" \0", 2), invalid + "unexpected character at byte 1"},
      {std::string("\"a\0b\"", 5), invalid + "unexpected character at byte 2"},
      {std::string("{\"a\0\":1}", 8), invalid + "unexpected character at byte 3"},
      {std::string("tr\0ue", 5), invalid + "unexpected character at byte 2"},
      {"[1e999]", "the text holds a number out of range at byte 1"},
      {nested_arrays(257), too_deep},
      {nested_objects(257), too_deep},
      {nested_arrays(200000), too_deep},
      {nested_objects(200000), too_deep},
  };
  for (const auto& row : rows) {
    // The deepest rows are 400,000 bytes and more, so failure messages show just the start.
    const std::string shown = row.text.substr(0, 40);
    auto tree = parse_json(row.text);
    // Recording the failure and going on lets the later rows run, and keeps error() from being
    // read on a result that holds a tree.
    if (tree) {
      ADD_FAILURE() << shown << " read as " << write_json(tree->root());
      continue;
    }
    EXPECT_EQ(tree.error().text, row.error) << shown;
    EXPECT_TRUE(valid_utf8(tree.error().text)) << shown;
  }
}

TEST(Json, ReadsNestingUpToTheLimit) {
  // 256 levels pass here and 257 are refused in the test above, which together pin the limit.
  // Copying and writing must cope with the full depth too.
  for (const std::string& text : {nested_arrays(256), nested_objects(256)}) {
    auto tree = parse_json(text);
    ASSERT_TRUE(tree) << tree.error().text;
    const JsonTree copy = *tree;
    EXPECT_EQ(write_json(copy.root()), text);
  }
}

TEST(Json, ReadsNumbersByTheirRange) {
  auto tree =
      parse_json("[-9223372036854775808,0,18446744073709551615,18446744073709551616,1.5,1e2,-0.0]");
  ASSERT_TRUE(tree) << tree.error().text;
  const JsonValue items = tree->root();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(*items[0].get_if<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(*items[1].get_if<std::uint64_t>(), 0u);
  EXPECT_EQ(*items[2].get_if<std::uint64_t>(), UINT64_MAX);
  // This is 2^64, one more than UINT64_MAX, so it no longer fits an integer and becomes a double.
  // A power of two is exact there, so plain equality holds.
  EXPECT_EQ(*items[3].get_if<double>(), 18446744073709551616.0);
  EXPECT_EQ(*items[4].get_if<double>(), 1.5);
  EXPECT_EQ(*items[5].get_if<double>(), 100.0);
  // Doubles keep a fraction when written, so they stay distinct from integers: 1e2 comes back as
  // 100.0, and -0.0 keeps its sign.
  EXPECT_EQ(write_json(items),
            "[-9223372036854775808,0,18446744073709551615,18446744073709551616.0,1.5,100.0,-0.0]");
}

TEST(Json, CarriesALoneSurrogateAsTheReplacementCharacter) {
  struct Row {
    const char* text;
    const char* value;
  };
  const Row rows[] = {
      {R"("Ann \ud83d")", "Ann \xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\"\ud83d")", "\"\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    auto tree = parse_json(row.text);
    ASSERT_TRUE(tree) << row.text << ": " << tree.error().text;
    EXPECT_EQ(tree->root().string(), row.value) << row.text;
  }
  // Member names go through the same replacement as string values.
  auto key = parse_json(R"({"\ud800":1})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->root().member(0).key, "\xEF\xBF\xBD");
  // Outside a string it is no value at all.
  EXPECT_FALSE(parse_json(R"([\ud83d])"));
}

TEST(Json, DescribesAndWritesValues) {
  struct Row {
    const char* text;
    const char* described;
    const char* written;
  };
  const Row rows[] = {
      {"-7", "integer `-7`", "-7"},
      {"18446744073709551615", "integer `18446744073709551615`", "18446744073709551615"},
      {"2.0", "floating point `2.0`", "2.0"},
      {"1e300", nullptr, "1e+300"},
      {"false", "boolean `false`", "false"},
      {"null", "null", "null"},
      {R"("a\"b\n\u0001é")", "string \"a\\\"b\\n\\u{1}é\"", R"("a\"b\n\u0001é")"},
      {R"([1,[],{}])", "sequence", R"([1,[],{}])"},
      {R"({"k":{"k":"v"},"k":null})", "map", R"({"k":{"k":"v"},"k":null})"},
  };
  for (const auto& row : rows) {
    auto tree = parse_json(row.text);
    ASSERT_TRUE(tree) << row.text;
    // A null description, as in the 1e300 row, leaves that text unchecked; what write_json gives
    // is still compared.
    if (row.described) {
      EXPECT_EQ(describe_json(tree->root()), row.described) << row.text;
    }
    EXPECT_EQ(write_json(tree->root()), row.written) << row.text;
  }
}

}  // namespace
}  // namespace murra
