#include "shell/crash_reloads.hpp"

#include <gtest/gtest.h>

namespace murra::shell {
namespace {

using namespace std::chrono_literals;

TEST(CrashReloads, FiveWithinTheWindowThenTheSlidingWindowLetsMoreThrough) {
  CrashReloads reloads;
  const CrashReloads::Time start{};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(reloads.take(start + i * 1min)) << i;
  EXPECT_FALSE(reloads.stopped());
  EXPECT_EQ(reloads.retry_at(), std::nullopt);
  EXPECT_FALSE(reloads.take(start + 4min + 59s));
  EXPECT_TRUE(reloads.stopped());
  // The page is tried again the moment its oldest reload leaves the window, and that try passes.
  ASSERT_EQ(reloads.retry_at(), start + 5min);
  // The first reload leaves the window: one more is allowed, and the page is no longer stopped.
  EXPECT_TRUE(reloads.take(start + 5min));
  EXPECT_FALSE(reloads.stopped());
  EXPECT_EQ(reloads.retry_at(), std::nullopt);
  EXPECT_FALSE(reloads.take(start + 5min + 30s));
  EXPECT_EQ(reloads.retry_at(), start + 6min);
  EXPECT_TRUE(reloads.take(start + 6min));
  // A long quiet spell clears the whole budget.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(reloads.take(start + 1h + i * 1s)) << i;
  EXPECT_FALSE(reloads.take(start + 1h + 5s));
}

TEST(CrashReloads, AStoppedPageRevivedByTheUserStillHasNoBudgetLeft) {
  CrashReloads reloads;
  const CrashReloads::Time start{};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(reloads.take(start + i * 1s));
  ASSERT_FALSE(reloads.take(start + 10s));
  reloads.revived();
  EXPECT_FALSE(reloads.stopped());
  EXPECT_EQ(reloads.retry_at(), std::nullopt);
  // The user's reload cost nothing, and a crash soon after is left stopped again.
  EXPECT_FALSE(reloads.take(start + 20s));
  EXPECT_TRUE(reloads.stopped());
  EXPECT_TRUE(reloads.take(start + 5min));
}

}  // namespace
}  // namespace murra::shell
