#pragma once

#include <cstdint>
#include <string>

#include "shell/tray.hpp"

namespace murra::shell {

// What the program's icon shows of the page's unread count: nothing, a flag (something waits, no
// number), or a count of at least 1.
struct Badge {
  enum class Kind { none, flag, count };
  Kind kind = Kind::none;
  std::uint64_t count = 0;  // for `count` only

  static Badge cleared() { return {}; }
  static Badge flagged() { return {Kind::flag, 0}; }
  // 0 is no count: the badge is cleared.
  static Badge counted(std::uint64_t n) { return n == 0 ? Badge{} : Badge{Kind::count, n}; }

  bool operator==(const Badge&) const = default;
};

// What the badge says: "3 unread", "99+ unread" above 99, "unread" for the flag, and nothing when
// it is cleared.
std::string badge_description(const Badge& badge);

// The icon with the badge drawn on it, in its top right corner: a red pill with the count in
// white (above 99, "99+"), or a red dot for the flag. A cleared badge leaves the icon as it is.
TrayImage draw_badge(const TrayImage& icon, const Badge& badge);

// The badge alone on a see-through square of `size` pixels, as large as the square allows: for a
// taskbar button's overlay.
TrayImage draw_badge_icon(int size, const Badge& badge);

}  // namespace murra::shell
