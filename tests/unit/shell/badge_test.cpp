#include "shell/badge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace murra::shell {
namespace {

using ::testing::ElementsAre;

TEST(BadgeDescription, SaysTheCountOrThatSomethingWaits) {
  const std::pair<Badge, std::string> cases[] = {
      {Badge::cleared(), ""},
      {Badge::counted(0), ""},
      {Badge::counted(3), "3 unread"},
      {Badge::counted(99), "99 unread"},
      {Badge::counted(100), "99+ unread"},
      {Badge::flagged(), "unread"},
  };
  for (const auto& [badge, text] : cases) EXPECT_EQ(badge_description(badge), text);
}

// An opaque grey icon with a see-through column on the right, as tray images have see-through
// corners.
TrayImage icon(int size) {
  TrayImage image{size, size, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t alpha = x == size - 1 ? 0 : 0xff;
      image.rgba.insert(image.rgba.end(), {0x40, 0x40, 0x40, alpha});
    }
  }
  return image;
}

std::array<std::uint8_t, 4> at(const TrayImage& image, int x, int y) {
  const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool white(const TrayImage& image, int x, int y) {
  return at(image, x, y) == std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff};
}
bool red(const TrayImage& image, int x, int y) {
  auto p = at(image, x, y);
  return p[3] == 0xff && p[0] > 0xc0 && p[1] < 0x60 && p[2] < 0x60;
}

// The white cells of the drawn text, read back as rows of '#' and '.' on a grid of the text's
// own cell size (the narrowest run of white in a row).
std::vector<std::string> read_text(const TrayImage& image) {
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
  const TrayImage empty{32, 32, {}};
  EXPECT_TRUE(draw_badge(empty, Badge::counted(3)).rgba.empty());
}

// The taskbar's overlay: the badge alone, as large as its square, see-through around it.
TEST(DrawBadgeIcon, TheBadgeFillsASeeThroughSquare) {
  for (int size : {16, 24, 32}) {
    const auto three = draw_badge_icon(size, Badge::counted(3));
    ASSERT_EQ(three.rgba.size(), static_cast<std::size_t>(size) * size * 4) << size;
    EXPECT_THAT(read_text(three), ElementsAre("###", "..#", "###", "..#", "###")) << size;
    // A round badge: red at its edges' middles, nothing in the square's corners.
    for (auto [x, y] : {std::pair{0, size / 2}, {size - 1, size / 2}, {size / 2, 0}}) {
      EXPECT_TRUE(red(three, x, y)) << size << " at " << x << "," << y;
    }
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, size - 1}, {0, size - 1}}) {
      EXPECT_EQ(at(three, x, y)[3], 0) << size << " at " << x << "," << y;
    }
    const auto many = draw_badge_icon(size, Badge::counted(100));
    EXPECT_THAT(read_text(many), ElementsAre("###.###....", "#.#.#.#..#.", "###.###.###",
                                             "..#...#..#.", "###.###...."))
        << size;
    const auto dot = draw_badge_icon(size, Badge::flagged());
    EXPECT_TRUE(read_text(dot).empty());
    EXPECT_TRUE(red(dot, size / 2, size / 2));
    EXPECT_EQ(at(dot, 0, 0)[3], 0);
    const auto none = draw_badge_icon(size, Badge::cleared());
    EXPECT_EQ(none.rgba, std::vector<std::uint8_t>(none.rgba.size(), 0)) << size;
  }
  EXPECT_TRUE(draw_badge_icon(0, Badge::counted(3)).rgba.empty());
}

}  // namespace
}  // namespace murra::shell
