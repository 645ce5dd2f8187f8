#include "shell/badge.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace murra::shell {
namespace {

// Glyphs of 3 by 5 cells, row by row from the top, the leftmost cell in the highest bit.
struct Glyph {
  char c;
  std::array<std::uint8_t, 5> rows;
};
constexpr std::array<Glyph, 11> kGlyphs{{
    {'0', {07, 05, 05, 05, 07}},
    {'1', {02, 06, 02, 02, 07}},
    {'2', {07, 01, 07, 04, 07}},
    {'3', {07, 01, 07, 01, 07}},
    {'4', {05, 05, 07, 01, 01}},
    {'5', {07, 04, 07, 01, 07}},
    {'6', {07, 04, 07, 05, 07}},
    {'7', {07, 01, 01, 01, 01}},
    {'8', {07, 05, 07, 05, 07}},
    {'9', {07, 05, 07, 01, 07}},
    {'+', {00, 02, 07, 02, 00}},
}};

constexpr std::array<std::uint8_t, 3> kRed{0xe5, 0x39, 0x35};

std::string badge_text(const Badge& badge) {
  if (badge.kind != Badge::Kind::count) return {};
  return badge.count > 99 ? "99+" : std::to_string(badge.count);
}

// Lays `colour` over the pixel with this much coverage (0 to 1), as "source over" does with
// straight alpha.
void blend(TrayImage& image, int x, int y, std::array<std::uint8_t, 3> colour, double coverage) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height || coverage <= 0) return;
  auto* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  const double src_a = std::min(coverage, 1.0);
  const double dst_a = px[3] / 255.0;
  const double out_a = src_a + dst_a * (1 - src_a);
  for (int i = 0; i < 3; ++i) {
    const double mixed = (colour[i] * src_a + px[i] * dst_a * (1 - src_a)) / out_a;
    px[i] = static_cast<std::uint8_t>(std::lround(mixed));
  }
  px[3] = static_cast<std::uint8_t>(std::lround(out_a * 255));
}

// A pill of height `h` and width `w` (at least `h`) whose top left is at (x0, y0): a circle when
// both are equal. Edges are smoothed by sampling each pixel 4 by 4 times.
void fill_pill(TrayImage& image, int x0, int y0, int w, int h) {
  const double r = h / 2.0;
  const double left = x0 + r, right = x0 + w - r, middle = y0 + r;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          const double cx = std::clamp(px, left, right);
          if ((px - cx) * (px - cx) + (py - middle) * (py - middle) <= r * r) ++inside;
        }
      }
      blend(image, x, y, kRed, inside / 16.0);
    }
  }
}

int text_width(std::size_t glyphs, int cell) {
  return glyphs == 0 ? 0 : static_cast<int>(glyphs) * 4 * cell - cell;
}

// Paints the badge into the top right corner of `image`: the dot `dot` pixels across, the pill
// `h` pixels high.
void paint(TrayImage& image, const Badge& badge, int dot, int h) {
  if (badge.kind == Badge::Kind::flag) {
    fill_pill(image, image.width - dot, 0, dot, dot);
    return;
  }
  const std::string text = badge_text(badge);
  // The largest cells whose text still leaves the pill inside the icon.
  int cell = std::max(1, h / 8);
  auto width_for = [&](int c) { return std::max(h, text_width(text.size(), c) + h / 2); };
  while (cell > 1 && width_for(cell) > image.width) --cell;
  const int w = std::min(image.width, width_for(cell));
  const int x0 = image.width - w;
  fill_pill(image, x0, 0, w, h);
  int x = x0 + (w - text_width(text.size(), cell)) / 2;
  const int y = (h - 5 * cell) / 2;
  for (char c : text) {
    const auto* glyph = std::ranges::find(kGlyphs, c, &Glyph::c);
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (!(glyph->rows[row] >> (2 - col) & 1)) continue;
        for (int dy = 0; dy < cell; ++dy) {
          for (int dx = 0; dx < cell; ++dx) {
            blend(image, x + col * cell + dx, y + row * cell + dy, {0xff, 0xff, 0xff}, 1.0);
          }
        }
      }
    }
    x += 4 * cell;
  }
}

}  // namespace

std::string badge_description(const Badge& badge) {
  switch (badge.kind) {
    case Badge::Kind::none:
      return {};
    case Badge::Kind::flag:
      return "unread";
    case Badge::Kind::count:
      return badge_text(badge) + " unread";
  }
  return {};
}

TrayImage draw_badge(const TrayImage& icon, const Badge& badge) {
  TrayImage image = icon;
  if (badge.kind == Badge::Kind::none || image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return image;
  }
  paint(image, badge, std::max(5, std::min(image.width, image.height) * 3 / 8),
        std::min(image.width, std::max(7, image.height / 2)));
  return image;
}

TrayImage draw_badge_icon(int size, const Badge& badge) {
  if (size <= 0) return {};
  TrayImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  if (badge.kind != Badge::Kind::none) paint(image, badge, size, size);
  return image;
}

}  // namespace murra::shell
