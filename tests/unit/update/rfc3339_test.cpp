/*
 * Drives parse_rfc3339 with one table of texts it must accept and one it must refuse. An accepted
 * text is checked twice, by how it prints back and by the Unix second it stands for, since the
 * printed form keeps the offset while the second does not.
 */
#include "update/rfc3339.hpp"

#include <gtest/gtest.h>

namespace murra::update {
namespace {

TEST(Rfc3339, AcceptsTheGrammar) {
  struct Row {
    const char* text;
    const char* normalised;
    std::int64_t unix_seconds;
  };
  // The first six rows are one instant: 14:30 at +02:00 and 07:00 at -05:30 are both 12:30 UTC.
  // Fractions do not count towards the seconds and are cut, not rounded, to nine digits. The leap
  // second 23:59:60 gets the same number as 23:59:59, and an offset of -00:00 prints as Z.
  const Row rows[] = {
      {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z", 1714566600},
      {"2024-05-01t12:30:00z", "2024-05-01T12:30:00Z", 1714566600},
      {"2024-05-01T14:30:00+02:00", "2024-05-01T14:30:00+02:00", 1714566600},
      {"2024-05-01T07:00:00-05:30", "2024-05-01T07:00:00-05:30", 1714566600},
      {"2024-05-01T12:30:00.5Z", "2024-05-01T12:30:00.5Z", 1714566600},
      {"2024-05-01T12:30:00.123456789123Z", "2024-05-01T12:30:00.123456789Z", 1714566600},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", 1483228799},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T00:00:00-00:00", "2000-02-29T00:00:00Z", 951782400},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0},
  };
  for (const auto& row : rows) {
    auto parsed = parse_rfc3339(row.text);
    // This must be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().text;
    EXPECT_EQ(parsed->to_string(), row.normalised) << row.text;
    EXPECT_EQ(parsed->unix_seconds(), row.unix_seconds) << row.text;
  }
}

TEST(Rfc3339, RefusesWhatIsNotADateTime) {
  // Several rows sit just past a limit: second 60 is accepted above but 61 is not, and 1900 has no
  // 29 February while 2000 does, being divisible by 400.
  for (const char* text : {"2024-05-01T12:30:00",   // no offset
                           "2024-05-01 12:30:00Z",  // a space for T
                           "2024-05-01",            // date only
                           "2024-13-01T00:00:00Z",
                           "2024-00-01T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "1900-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z",
                           "2024-05-00T00:00:00Z",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T12:60:00Z",
                           "2024-05-01T12:30:61Z",
                           "2024-05-01T12:30:00+24:00",
                           "2024-05-01T12:30:00+02:60",
                           "2024-05-01T12:30:00+0200",
                           "2024-05-01T12:30:00+02",
                           "2024-05-01T12:30:00.Z",
                           "2024-05-01T12:30Z",
                           "24-05-01T12:30:00Z",
                           "2024-5-1T12:30:00Z",
                           "2024-05-01T12:30:00Zjunk",
                           "+2024-05-01T12:30:00Z",
                           ""}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace murra::update
