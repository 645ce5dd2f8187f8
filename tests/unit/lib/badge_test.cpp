#include "lib/badge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "assembled_services.hpp"
#include "lib/tray_menu.hpp"

namespace murra {
namespace {

using shell::Badge;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(BadgeTooltip, SaysTheCountOrThatSomethingWaits) {
  const std::pair<Badge, std::string> cases[] = {
      {Badge::cleared(), "Murra"},
      {Badge::counted(0), "Murra"},
      {Badge::counted(3), "Murra \u2014 3 unread"},
      {Badge::counted(99), "Murra \u2014 99 unread"},
      {Badge::counted(100), "Murra \u2014 99+ unread"},
      {Badge::flagged(), "Murra \u2014 unread"},
  };
  for (const auto& [badge, tooltip] : cases) EXPECT_EQ(badge_tooltip(badge), tooltip);
}

TEST(BadgeThrottle, ShowsChangesOnlyAndAtMostOnceIn250Milliseconds) {
  BadgeThrottle throttle;
  const Clock::Steady start{};
  // The first change goes out at once; the same value again does nothing.
  auto step = throttle.offer(Badge::counted(1), start);
  EXPECT_EQ(step.show, Badge::counted(1));
  EXPECT_FALSE(step.wake);
  step = throttle.offer(Badge::counted(1), start + 10ms);
  EXPECT_FALSE(step.show);
  EXPECT_FALSE(step.wake);
  // Changes within 250 ms wait, once; the last of them wins.
  step = throttle.offer(Badge::counted(2), start + 100ms);
  EXPECT_FALSE(step.show);
  EXPECT_EQ(step.wake, 150ms);
  step = throttle.offer(Badge::counted(3), start + 200ms);
  EXPECT_FALSE(step.show);
  EXPECT_FALSE(step.wake);
  step = throttle.wake(start + 250ms);
  EXPECT_EQ(step.show, Badge::counted(3));
  // A value that is back to the shown one by the time the wait ends shows nothing.
  EXPECT_EQ(throttle.offer(Badge::flagged(), start + 300ms).wake, 200ms);
  EXPECT_FALSE(throttle.offer(Badge::counted(3), start + 310ms).wake);
  EXPECT_FALSE(throttle.wake(start + 500ms).show);
  // After a quiet spell a change goes out at once.
  EXPECT_EQ(throttle.offer(Badge::cleared(), start + 900ms).show, Badge::cleared());
  EXPECT_EQ(throttle.shown(), Badge::cleared());
}

class Badges : public ::testing::Test {
 protected:
  void SetUp() override {
    services.put_into(app);
    ASSERT_TRUE(build_tray(app));
  }

  // Ends the oldest wait that was asked for, after moving the clock by it, as the thread does.
  void end_wait() {
    ASSERT_FALSE(services.badge_waits.empty());
    app.manual_clock.advance(services.badge_waits.front());
    services.badge_waits.erase(services.badge_waits.begin());
    app.state<murra::Badges>().wake(app);
  }

  testing::AssembledServices services;
  testing::FakeApp app;
};

TEST_F(Badges, APageInALoopReachesTheDesktopFourTimesASecondWithItsLastValue) {
  auto& badges = app.state<murra::Badges>();
  // The moment the one wait asked for ends, as the waiting thread would see it.
  bool waiting = false;
  Clock::Steady due{};
  auto take_wait = [&] {
    if (waiting || services.badge_waits.empty()) return;
    ASSERT_EQ(services.badge_waits.size(), 1u);
    waiting = true;
    due = app.manual_clock.steady_now() + services.badge_waits.front();
    services.badge_waits.clear();
  };
  // One call a millisecond for a second.
  for (int i = 1; i <= 1000; ++i) {
    if (waiting && app.manual_clock.steady_now() >= due) {
      waiting = false;
      badges.wake(app);
      take_wait();
    }
    badges.set(app, Badge::counted(static_cast<std::uint64_t>(i)));
    take_wait();
    app.manual_clock.advance(1ms);
  }
  // In the loop's second: at its start, then every 250 ms.
  EXPECT_EQ(app.badges.size(), 4u);
  ASSERT_TRUE(waiting);
  app.manual_clock.set(due);
  badges.wake(app);
  EXPECT_TRUE(services.badge_waits.empty());
  ASSERT_EQ(app.badges.size(), 5u);
  EXPECT_EQ(app.badges.back(), Badge::counted(1000));
  EXPECT_EQ(app.tray_looks.size(), app.badges.size());
  EXPECT_EQ(app.tray_looks.back().first, "Murra \u2014 99+ unread");
}

TEST_F(Badges, TheTrayIconGetsTheDrawnBadgeAndTheTooltipAndComesBackWhenCleared) {
  auto& badges = app.state<murra::Badges>();
  const auto plain = app.tray_icon->image;
  badges.set(app, Badge::counted(3));
  ASSERT_EQ(app.tray_looks.size(), 1u);
  EXPECT_EQ(app.tray_looks[0].first, "Murra \u2014 3 unread");
  EXPECT_EQ(app.tray_looks[0].second.rgba, draw_badge(plain, Badge::counted(3)).rgba);
  app.manual_clock.advance(1s);
  badges.set(app, Badge::cleared());
  ASSERT_EQ(app.tray_looks.size(), 2u);
  EXPECT_EQ(app.tray_looks[1].first, "Murra");
  EXPECT_EQ(app.tray_looks[1].second.rgba, plain.rgba);
  EXPECT_THAT(app.badges, ElementsAre(Badge::counted(3), Badge::cleared()));
  // The icon was made once.
  EXPECT_EQ(std::ranges::count(app.tray_calls, "icon"), 1);
}

TEST_F(Badges, AWaitThatCannotStartShowsTheValueAtOnce) {
  murra::Badges badges([](shell::App&, std::chrono::steady_clock::duration) -> Result<void> {
    return fail("no threads");
  });
  badges.set(app, Badge::counted(1));
  badges.set(app, Badge::counted(2));
  EXPECT_THAT(app.badges, ElementsAre(Badge::counted(1), Badge::counted(2)));
}

}  // namespace
}  // namespace murra
