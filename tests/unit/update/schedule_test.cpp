#include "update/schedule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace murra::update {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(NextCheckDelay, SpreadsTheIntervalOverTenPercentEachWay) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 4 h is 14,400,000 ms; the span of 20 % is 2,880,000 ms, offsets 0 through 2,880,000.
  EXPECT_EQ(next_check_delay(0, std::nullopt), milliseconds(12'960'000));
  EXPECT_EQ(next_check_delay(2'880'000, std::nullopt), milliseconds(15'840'000));
  EXPECT_EQ(next_check_delay(2'880'001, std::nullopt), milliseconds(12'960'000));
  EXPECT_EQ(next_check_delay(1'440'000, std::nullopt), kCheckInterval);
  const auto top = next_check_delay(kMax, std::nullopt);
  EXPECT_GE(top, milliseconds(12'960'000));
  EXPECT_LE(top, milliseconds(15'840'000));
  // A shortened interval (the test build's) is spread the same way.
  EXPECT_EQ(next_check_delay(0, std::nullopt, 2s), 1800ms);
  EXPECT_EQ(next_check_delay(400, std::nullopt, 2s), 2200ms);
  EXPECT_EQ(next_check_delay(kMax, std::nullopt, 0ms), 0ms);
}

TEST(NextCheckDelay, DrawsFillTheRangeEvenly) {
  std::mt19937_64 random(7);
  int tenths[10] = {};
  for (int i = 0; i < 100'000; ++i) {
    auto delay = next_check_delay(random(), std::nullopt);
    ASSERT_GE(delay, milliseconds(12'960'000));
    ASSERT_LE(delay, milliseconds(15'840'000));
    ++tenths[std::min<std::int64_t>(9, (delay.count() - 12'960'000) / 288'000)];
  }
  // Each tenth of the range holds about 10,000; a draw stuck in step would fill one or two.
  for (int count : tenths) {
    EXPECT_GT(count, 9'400);
    EXPECT_LT(count, 10'600);
  }
}

TEST(NextCheckDelay, RetryAfterOnlyMovesTheCheckLaterAndAtMostADay) {
  struct Row {
    std::optional<seconds> retry_after;
    milliseconds expected;
  };
  const Row rows[] = {
      {std::nullopt, 12'960'000ms},
      {0s, 12'960'000ms},
      {-5s, 12'960'000ms},
      {120s, 12'960'000ms},  // earlier than the schedule: the schedule
      {5h, 5h},              // later: the host's
      {24h, 24h},            // the limit itself
      {24h + 1s, 24h},       // past it: the limit
      {seconds(1LL << 40), 24h},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(next_check_delay(0, row.retry_after), row.expected)
        << (row.retry_after ? row.retry_after->count() : -1);
  }
  // With a shortened interval the host's seconds still count in full.
  EXPECT_EQ(next_check_delay(0, 5s, 1s), 5000ms);
}

TEST(ReadRetryAfter, ReadsSecondsAndTheThreeDateForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT is 784111777.
  const std::chrono::system_clock::time_point now = std::chrono::sys_seconds(784111777s - 100s);
  struct Row {
    const char* value;
    std::optional<seconds> expected;
  };
  const Row rows[] = {
      {"120", 120s},
      {" 7\t", 7s},
      {"0000000000000000000000000000000000000000000000000042", 42s},
      {"86400", 86400s},
      {"86401", 86400s},
      {"99999999999999999999999999", 86400s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 100s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 100s},
      {"Sun Nov  6 08:49:37 1994", 100s},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86500s},  // past the limit: read as it is here
      {"Sun, 06 Nov 1994 08:48:00 GMT", 3s},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_retry_after(row.value, now), row.expected) << row.value;
  }
  // A fraction of a second left rounds up, never down to nothing.
  EXPECT_EQ(
      read_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", std::chrono::sys_seconds(784111777s) - 1ms),
      1s);
}

TEST(ReadRetryAfter, KeepsTheUsualScheduleForZeroThePastAndTheUnreadable) {
  const std::chrono::system_clock::time_point now = std::chrono::sys_seconds(784111777s);
  for (const char* value : {"0", "00", "", "  ", "-5", "+5", "1.5", "5s", "soon", "0x10",
                            "Sun, 06 Nov 1994 08:49:37 GMT",  // now
                            "Sun, 06 Nov 1994 08:49:36 GMT",  // a second ago
                            "Sat, 05 Nov 1994 08:49:37 GMT",  // yesterday
                            "Sun, 06 Nov 1994 08:49:37 UTC",  // not GMT
                            "Sun, 6 Nov 1994 08:49:37 GMT",   // one-digit day
                            "Sun, 31 Nov 2094 08:49:37 GMT",  // no such day
                            "Sun, 06 Nov 2094 24:00:00 GMT",  // no such hour
                            "Sun, 06 Nov 2094 08:49:37 GMT x", "06 Nov 2094 08:49:37 GMT"}) {
    EXPECT_EQ(read_retry_after(value, now), std::nullopt) << '"' << value << '"';
  }
}

TEST(ReadRetryAfter, ReadsTwoDigitYearsNearNow) {
  // In 2027, "26" is 2026 (past) and "30" is 2030 (ahead); "99" is 1999.
  const std::chrono::system_clock::time_point now =
      std::chrono::sys_days(std::chrono::year(2027) / 1 / 2);
  EXPECT_EQ(read_retry_after("Friday, 01-Jan-27 00:00:00 GMT", now), std::nullopt);
  EXPECT_EQ(read_retry_after("Saturday, 02-Jan-27 00:01:00 GMT", now), 60s);
  EXPECT_EQ(read_retry_after("Thursday, 02-Jan-76 00:00:00 GMT", now),
            std::chrono::sys_days(std::chrono::year(2076) / 1 / 2) - now);
  EXPECT_EQ(read_retry_after("Saturday, 02-Jan-99 00:00:00 GMT", now), std::nullopt);
}

}  // namespace
}  // namespace murra::update
