#include "update/schedule.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace murra::update {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Reads the text from the front of `rest`, letting go of what it read.
struct Reader {
  std::string_view rest;

  bool literal(std::string_view text) {
    if (!rest.starts_with(text)) return false;
    rest.remove_prefix(text.size());
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(std::size_t count) {
    if (rest.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
      value = value * 10 + (rest[i] - '0');
    }
    rest.remove_prefix(count);
    return value;
  }
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  // "HH:MM:SS" as seconds into the day.
  std::optional<int> time_of_day() {
    auto hour = digits(2);
    if (!hour || !literal(":")) return std::nullopt;
    auto minute = digits(2);
    if (!minute || !literal(":")) return std::nullopt;
    auto second = digits(2);
    // 60 is a leap second, which counts as the second before it.
    if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return *hour * 3600 + *minute * 60 + std::min(*second, 59);
  }
};

std::optional<std::chrono::sys_seconds> to_time(int year, int month, int day, int seconds) {
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month + 1),
                                   std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::seconds(seconds);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<std::chrono::sys_seconds> read_imf_fixdate(Reader in) {
  if (!in.one_of(kDays) || !in.literal(", ")) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.literal(" ")) return std::nullopt;
  auto month = in.one_of(kMonths);
  if (!month || !in.literal(" ")) return std::nullopt;
  auto year = in.digits(4);
  if (!year || !in.literal(" ")) return std::nullopt;
  auto time = in.time_of_day();
  if (!time || !in.literal(" GMT") || !in.rest.empty()) return std::nullopt;
  return to_time(*year, *month, *day, *time);
}

// Sunday, 06-Nov-94 08:49:37 GMT; a two-digit year more than 50 years ahead is in the past
// century.
std::optional<std::chrono::sys_seconds> read_rfc850_date(Reader in, std::chrono::sys_seconds now) {
  if (!in.one_of(kLongDays) || !in.literal(", ")) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.literal("-")) return std::nullopt;
  auto month = in.one_of(kMonths);
  if (!month || !in.literal("-")) return std::nullopt;
  auto short_year = in.digits(2);
  if (!short_year || !in.literal(" ")) return std::nullopt;
  auto time = in.time_of_day();
  if (!time || !in.literal(" GMT") || !in.rest.empty()) return std::nullopt;
  const int this_year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  int year = this_year / 100 * 100 + *short_year;
  if (year > this_year + 50) year -= 100;
  return to_time(year, *month, *day, *time);
}

// Sun Nov  6 08:49:37 1994
std::optional<std::chrono::sys_seconds> read_asctime_date(Reader in) {
  if (!in.one_of(kDays) || !in.literal(" ")) return std::nullopt;
  auto month = in.one_of(kMonths);
  if (!month || !in.literal(" ")) return std::nullopt;
  std::optional<int> day;
  if (in.literal(" ")) {
    day = in.digits(1);
  } else {
    day = in.digits(2);
  }
  if (!day || !in.literal(" ")) return std::nullopt;
  auto time = in.time_of_day();
  if (!time || !in.literal(" ")) return std::nullopt;
  auto year = in.digits(4);
  if (!year || !in.rest.empty()) return std::nullopt;
  return to_time(*year, *month, *day, *time);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::chrono::milliseconds next_check_delay(std::uint64_t random_bits,
                                           std::optional<std::chrono::seconds> retry_after,
                                           std::chrono::milliseconds interval) {
  const std::uint64_t base =
      static_cast<std::uint64_t>(std::max<std::int64_t>(interval.count(), 0));
  const std::uint64_t span = base / 5;  // from -10 % to +10 %
  // 64 random bits over a span of hours in milliseconds: the modulo's bias is far below 1e-9.
  const std::uint64_t offset = span == 0 ? 0 : random_bits % (span + 1);
  std::chrono::milliseconds delay(static_cast<std::int64_t>(base - base / 10 + offset));
  if (retry_after && *retry_after > std::chrono::seconds::zero()) {
    std::chrono::milliseconds asked = std::min(*retry_after, kRetryAfterLimit);
    delay = std::max(delay, asked);
  }
  return delay;
}

std::optional<std::chrono::seconds> read_retry_after(std::string_view value,
                                                     std::chrono::system_clock::time_point now) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // Anything past the 24 h limit is the limit; stop reading before the count overflows.
    std::int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kRetryAfterLimit.count()) return kRetryAfterLimit;
    }
    if (seconds == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
  std::optional<std::chrono::sys_seconds> date = read_imf_fixdate(Reader{value});
  if (!date) date = read_rfc850_date(Reader{value}, now_seconds);
  if (!date) date = read_asctime_date(Reader{value});
  if (!date || *date <= now) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(*date - now);
}

}  // namespace murra::update
