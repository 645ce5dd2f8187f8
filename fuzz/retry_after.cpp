// A host's Retry-After: any text. A wait that is read is positive and lies within a day of now
// once the schedule has it, and a date read at one moment never reads as further away later.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/schedule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const system_clock::time_point now = sys_days(year(2027) / 1 / 2) + 17h;
  const auto wait = murra::update::read_retry_after(text, now);
  if (!wait) return 0;
  if (*wait <= seconds::zero()) std::abort();
  const auto delay = murra::update::next_check_delay(0, wait);
  const milliseconds asked = std::min<milliseconds>(*wait, murra::update::kRetryAfterLimit);
  if (delay > murra::update::kRetryAfterLimit || delay < asked) {
    std::abort();
  }
  const auto later = murra::update::read_retry_after(text, now + 1h);
  if (later && *later > *wait) std::abort();
  return 0;
}
