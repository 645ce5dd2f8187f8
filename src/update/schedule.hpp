#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace murra::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{60};
inline constexpr std::chrono::seconds kCheckInterval{14400};
// How far a host's Retry-After may push the next check.
inline constexpr std::chrono::seconds kRetryAfterLimit{86400};

// The wait after a cycle: `interval` spread uniformly over ±10 % by `random_bits` (all 64 bits
// used), so that installs started together drift apart; when the host asked for `retry_after`,
// the later of that and the spread interval, at most kRetryAfterLimit. Whole milliseconds.
std::chrono::milliseconds next_check_delay(std::uint64_t random_bits,
                                           std::optional<std::chrono::seconds> retry_after,
                                           std::chrono::milliseconds interval = kCheckInterval);

// A Retry-After value, delta-seconds or an HTTP date (the IMF-fixdate and the two obsolete
// forms), as the time from `now`, rounded up to whole seconds. None when it cannot be read, is
// zero or lies in the past, which all keep the usual schedule.
std::optional<std::chrono::seconds> read_retry_after(std::string_view value,
                                                     std::chrono::system_clock::time_point now);

}  // namespace murra::update
