#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra::update {

// An RFC 3339 date-time as written: local fields and the offset from UTC.
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;  // second may be 60 (a leap second)
  std::uint32_t nanosecond = 0;          // fraction digits past nine are dropped
  int offset_minutes = 0;                // east of UTC

  // Seconds since 1970-01-01T00:00:00Z; a leap second counts as the second before it ends.
  std::int64_t unix_seconds() const;
  // Normalised form: upper-case "T", "Z" for a zero offset, the fraction without trailing zeros.
  std::string to_string() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace murra::update
