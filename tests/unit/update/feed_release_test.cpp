/*
 * Checks how the JSON text of an update feed becomes a FeedRelease, and which texts are refused.
 * Each test sends its text through one helper that parses it and then hands the root value to
 * read_feed_release, so a parse error and a reader error come back in the same Result. Accepted
 * texts are compared field by field. Refused texts are compared by their whole error message, so
 * rewording a message in the reader breaks these tests.
 */
#include "update/feed_release.hpp"

#include <gtest/gtest.h>

namespace murra::update {
namespace {

// The parsed document is a local here and is gone when the caller looks at the release, so a
// FeedRelease has to own its strings and may not point into the document or the text.
Result<FeedRelease> read(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  return read_feed_release(doc->root());
}

// One complete platform entry, spliced unquoted into larger texts, so it must stay a valid JSON
// object by itself.
constexpr const char* kPlatform = R"({"url":"https://u.example/p.exe","signature":"c2ln"})";

TEST(FeedRelease, ReadsTheObjectForm) {
  // The leading "v" of the version is dropped. The unknown member "extra" repeats its key "a"
  // without harm, while a repeated key among the known fields or the platforms is an error.
  auto release = read(
      std::string(R"({"version":"v0.1.8","notes":"Fixes","pub_date":"2024-05-01T12:30:00Z",)") +
      R"("platforms":{"windows-x86_64":)" + kPlatform + R"(},"extra":{"a":1,"a":2}})");
  ASSERT_TRUE(release) << release.error().text;
  EXPECT_EQ(release->version.to_string(), "0.1.8");
  EXPECT_EQ(release->notes, "Fixes");
  ASSERT_TRUE(release->pub_date);
  EXPECT_EQ(release->pub_date->to_string(), "2024-05-01T12:30:00Z");
  ASSERT_TRUE(release->platforms);
  EXPECT_EQ(release->platforms->at("windows-x86_64").url.href, "https://u.example/p.exe");
  EXPECT_EQ(release->platforms->at("windows-x86_64").signature, "c2ln");
  // The address inside a platform entry is not copied up to the release's own url.
  EXPECT_FALSE(release->url);
}

TEST(FeedRelease, ReadsNameNullsTopLevelUrlAndTheArrayForm) {
  // "name" stands in for "version", and both leading v's go. A null counts as an absent member, so
  // with "platforms" null the top-level url and signature describe the download.
  auto by_name = read(R"({"name":"vv2.0.0-rc.1","notes":null,"pub_date":null,"platforms":null,
                          "url":"https://u.example/a.exe","signature":"c2ln"})");
  ASSERT_TRUE(by_name) << by_name.error().text;
  EXPECT_EQ(by_name->version.to_string(), "2.0.0-rc.1");
  EXPECT_FALSE(by_name->notes);
  EXPECT_FALSE(by_name->platforms);
  EXPECT_EQ(by_name->url->href, "https://u.example/a.exe");

  // The array form goes by position: version, notes, date and platforms come first, and all six
  // slots must be there even when the last two are null.
  auto array = read(std::string(R"(["1.0.0","n","2024-05-01T12:30:00+02:00",{"linux-x86_64":)") +
                    kPlatform + R"(},null,null])");
  ASSERT_TRUE(array) << array.error().text;
  EXPECT_EQ(array->version.to_string(), "1.0.0");
  // The offset is kept in minutes, +02:00 being 2 * 60 = 120, and the date is not converted to
  // UTC.
  EXPECT_EQ(array->pub_date->offset_minutes, 120);
  EXPECT_TRUE(array->platforms->contains("linux-x86_64"));
}

TEST(FeedRelease, ReadsTheRolloutShare) {
  struct Row {
    const char* rollout;  // the member as written; empty for none
    int share;
  };
  // Each member text brings its own leading comma, so the empty one still leaves valid JSON.
  // Absent and null both mean everyone, 100, and must not be confused with a written 0, which
  // means nobody.
  for (const auto& row : {Row{"", 100}, Row{R"(,"rollout":null)", 100}, Row{R"(,"rollout":0)", 0},
                          Row{R"(,"rollout":1)", 1}, Row{R"(,"rollout":100)", 100}}) {
    auto release = read(std::string(R"({"version":"1.0.0","platforms":{})") + row.rollout + "}");
    ASSERT_TRUE(release) << row.rollout << ": " << release.error().text;
    EXPECT_EQ(release->rollout, row.share) << row.rollout;
  }
  const std::string refused = "invalid value for `rollout`: expected an integer from 0 to 100";
  // "1e2" equals 100 but is not written as an integer, so it is refused. The last value is 2^64:
  // arithmetic that wrapped at 64 bits would read it as 0 and accept it.
  for (const char* value :
       {"101", "-1", "50.5", "1e2", "\"50\"", "true", "[]", "18446744073709551616"}) {
    auto release =
        read(std::string(R"({"version":"1.0.0","platforms":{},"rollout":)") + value + "}");
    ASSERT_FALSE(release) << value;
    EXPECT_EQ(release.error().text, refused) << value;
  }
  // Both values are valid alone, so the refusal comes from the repetition; neither the first nor
  // the last one wins.
  auto twice = read(R"({"version":"1.0.0","platforms":{},"rollout":1,"rollout":100})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "duplicate field `rollout`");
}

TEST(FeedRelease, EachFaultHasItsText) {
  struct Row {
    std::string json;
    std::string error;
  };
  // A std::string, because two character literals cannot be joined with + in the rows below.
  const std::string p = kPlatform;
  // "version" and "name" fill the same field, so giving both is reported as a duplicate `version`.
  // An empty "platforms" object is enough to make the top-level url and signature unnecessary,
  // which lets the other rows show one fault each.
  const Row rows[] = {
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":1,"platforms":{}})", "invalid type for `version`: expected a string"},
      {R"({"version":"1.0","platforms":{}})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":"1.0.0","name":"1.0.0","platforms":{}})", "duplicate field `version`"},
      {R"({"version":"1.0.0","version":"2.0.0","platforms":{}})", "duplicate field `version`"},
      {R"({"version":"1.0.0","signature":"c2ln"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://u.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":null,"url":null,"signature":"x"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"2024-05-01T12:30:00","platforms":{}})",
       "invalid value for `pub_date`: missing time offset (expected 'Z' or ±hh:mm)"},
      {R"({"version":"1.0.0","pub_date":"2024-05-01 12:30:00Z","platforms":{}})",
       "invalid value for `pub_date`: expected 'T' between date and time"},
      {R"({"version":"1.0.0","pub_date":5,"platforms":{}})",
       "invalid type for `pub_date`: expected a string"},
      {R"({"version":"1.0.0","notes":[],"platforms":{}})",
       "invalid type for `notes`: expected a string"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type for `platforms`: expected an object"},
      {R"({"version":"1.0.0","platforms":{"a":)" + p + R"(,"a":)" + p + "}}",
       "duplicate field `a`"},
      {R"(["1.0.0",null,null,{"a":)" + p + R"(,"a":)" + p + "},null,null]", "duplicate field `a`"},
      {R"({"notes":"a","version":"1.0.0","notes":"b","platforms":{}})", "duplicate field `notes`"},
      {R"({"version":"1.0.0","platforms":{"a":{"url":"https://u.example/","url":"https://v.example/","signature":"s"}}})",
       "duplicate field `url`"},
      {R"({"version":"1.0.0","platforms":{"a":{"signature":"s"}}})",
       "missing field `url` in a platform entry"},
      {R"({"version":"1.0.0","platforms":{"a":{"url":"https://u.example/"}}})",
       "missing field `signature` in a platform entry"},
      {R"({"version":"1.0.0","platforms":{"a":{"url":"/rel","signature":"s"}}})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"1.0.0","platforms":{"a":"x"}})",
       "invalid type for a platform entry: expected an object"},
      {R"({"version":"1.0.0","platforms":{},"url":7})",
       "invalid type for `url`: expected a string"},
      {R"(["1.0.0",null,null,{}])", "invalid length 4, expected an array of 6 values"},
      {R"("1.0.0")", "invalid type: expected a release object"},
  };
  for (const auto& row : rows) {
    auto release = read(row.json);
    // Stops the test here if a text is accepted, since error() may be read only from a Result that
    // failed.
    ASSERT_FALSE(release) << row.json;
    EXPECT_EQ(release.error().text, row.error) << row.json;
  }
}

}  // namespace
}  // namespace murra::update
