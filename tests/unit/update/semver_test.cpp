/*
 * Checks version parsing, printing and ordering. Most tests go through a helper that turns a
 * literal into a SemVer, so a row that does not parse is reported with its own text. Ordering is
 * tested with ascending chains, whose neighbours are compared in both directions.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace murra::update {
namespace {

// Fails the test without stopping it: a text that does not parse gives a default SemVer, so the
// remaining rows still run.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().text);
  return parsed ? *parsed : SemVer{};
}

TEST(SemVer, ParsesAndPrintsBack) {
  // The first number of one row is the largest 64-bit value, and build parts may have leading
  // zeros, which must survive printing.
  for (const char* text :
       {"0.1.7", "1.0.0-alpha.1", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "18446744073709551615.0.0", "1.0.0-x-y-z.--", "1.0.0+001"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  SemVer parsed = v("1.2.3-rc.1+build.7");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 2u);
  EXPECT_EQ(parsed.patch, 3u);
  EXPECT_EQ(parsed.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "7"}));
}

TEST(SemVer, RefusesWhatTheStandardForbids) {
  // A number one above the 64-bit maximum is refused rather than wrapped. A numeric pre-release
  // part such as 01 is refused, although +001 is a valid build.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                           "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "v1.2.3",
                           " 1.2.3", "1.2.3 ", "1.2.-3", "18446744073709551616.0.0", "1.2.3-é"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVer, StripsEveryLeadingV) {
  EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
}

// Each row is strictly ascending.
TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, and they rank below words.
  // Among builds of equal value the one with more leading zeros is higher: +5, then +005, then +6.
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"0.1.7", "0.1.8", "0.2.0", "0.10.0", "1.0.0", "2.0.0", "10.0.0"},
      {"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-a", "1.0.0-a.1", "1.0.0-b"},
      // Build parts only order versions of equal precedence.
      {"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.0+b",
       "1.0.1-alpha", "1.0.1"},
      {"1.0.0-rc.1+zzz", "1.0.0+0"},
      {"1.0.0+5", "1.0.0+005", "1.0.0+6"},
  };
  for (const auto& chain : chains) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
      EXPECT_GT(v(chain[i + 1]), v(chain[i])) << chain[i + 1] << " > " << chain[i];
    }
  }
  // Precedence ignores the build, while == and < take it into account.
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_NE(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace murra::update
