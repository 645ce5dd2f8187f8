#pragma once

#include <cstdint>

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

}  // namespace murra::shell
