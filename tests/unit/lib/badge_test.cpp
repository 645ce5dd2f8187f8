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

// An opaque grey icon with a see-through column on the right, as tray images have see-through
// corners.
shell::TrayImage icon(int size) {
  shell::TrayImage image{size, size, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t alpha = x == size - 1 ? 0 : 0xff;
      image.rgba.insert(image.rgba.end(), {0x40, 0x40, 0x40, alpha});
    }
  }
  return image;
}

std::array<std::uint8_t, 4> at(const shell::TrayImage& image, int x, int y) {
  const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool white(const shell::TrayImage& image, int x, int y) {
  return at(image, x, y) == std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff};
}
bool red(const shell::TrayImage& image, int x, int y) {
  auto p = at(image, x, y);
  return p[3] == 0xff && p[0] > 0xc0 && p[1] < 0x60 && p[2] < 0x60;
}

// The white cells of the drawn text, read back as rows of '#' and '.' on a grid of the text's
// own cell size (the narrowest run of white in a row).
std::vector<std::string> read_text(const shell::TrayImage& image) {
  int left = image.width, right = -1, top = image.height, bottom = -1, cell = image.width;
  for (int y = 0; y < image.height; ++y) {
    int run = 0;
    for (int x = 0; x <= image.width; ++x) {
      if (x < image.width && white(image, x, y)) {
        ++run;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      } else if (run > 0) {
        cell = std::min(cell, run);
        run = 0;
      }
    }
  }
  std::vector<std::string> rows;
  for (int y = top; y <= bottom; y += cell) {
    std::string row;
    for (int x = left; x <= right; x += cell) row += white(image, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(DrawBadge, ACountIsWhiteDigitsOnARedPillInTheTopRightCorner) {
  for (int size : {16, 32, 64}) {
    const auto plain = icon(size);
    const auto drawn = draw_badge(plain, Badge::counted(3));
    ASSERT_EQ(drawn.rgba.size(), plain.rgba.size());
    EXPECT_THAT(read_text(drawn), ElementsAre("###", "..#", "###", "..#", "###")) << size;
    // The pill reaches the corner, where the icon was see-through, and around the digit.
    EXPECT_TRUE(red(drawn, size - 1, size / 4)) << size;
    EXPECT_TRUE(red(drawn, size - 2, size / 4)) << size;
    // The lower half and the left edge are the icon as it was.
    for (int y = size / 2 + 1; y < size; ++y) {
      for (int x = 0; x < size; ++x) ASSERT_EQ(at(drawn, x, y), at(plain, x, y)) << size;
    }
    for (int y = 0; y < size; ++y) ASSERT_EQ(at(drawn, 0, y), at(plain, 0, y)) << size;
  }
}

TEST(DrawBadge, AboveNinetyNineItSaysNinetyNinePlusAndTwoDigitsFit) {
  const auto plain = icon(32);
  EXPECT_THAT(
      read_text(draw_badge(plain, Badge::counted(100))),
      ElementsAre("###.###....", "#.#.#.#..#.", "###.###.###", "..#...#..#.", "###.###...."));
  EXPECT_EQ(draw_badge(plain, Badge::counted(100)).rgba,
            draw_badge(plain, Badge::counted(5000000)).rgba);
  EXPECT_THAT(read_text(draw_badge(plain, Badge::counted(42))),
              ElementsAre("#.#.###", "#.#...#", "###.###", "..#.#..", "..#.###"));
  // The text stays inside the icon.
  EXPECT_NE(draw_badge(icon(16), Badge::counted(100)).rgba, icon(16).rgba);
}

TEST(DrawBadge, TheFlagIsARedDotAndAClearedBadgeLeavesTheIcon) {
  const auto plain = icon(32);
  const auto dot = draw_badge(plain, Badge::flagged());
  EXPECT_TRUE(read_text(dot).empty());
  EXPECT_TRUE(red(dot, 32 - 6, 6));
  EXPECT_EQ(at(dot, 31, 0), at(plain, 31, 0));  // the dot is round: its box's corner stays
  EXPECT_EQ(at(dot, 8, 8), at(plain, 8, 8));
  EXPECT_EQ(draw_badge(plain, Badge::cleared()).rgba, plain.rgba);
  // An image without its pixels is left as it is.
  const shell::TrayImage empty{32, 32, {}};
  EXPECT_TRUE(draw_badge(empty, Badge::counted(3)).rgba.empty());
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
