/*
 * Reads RFC 3339 date-times, prints them back and converts them to Unix seconds. parse_rfc3339
 * moves a Reader through the text from left to right and checks ranges group by group, so the
 * first problem decides the message. The fields keep the local time and the offset as written;
 * only unix_seconds applies the offset.
 */
#include "update/rfc3339.hpp"

#include <cstdio>

namespace murra::update {
namespace {

bool is_leap(int year) {
  // Century years are leap years only when 400 divides them: 2000 is one, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, or the index leaves the table.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly count digits; on failure the position and out stay as they were.
  bool digits(size_t count, int& out) {
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek_digit() const {
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ == text_.size(); }
  // Does not check for the end, so callers peek first.
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: year 0 in January becomes -1, which falls in era -1 with
  // yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080;
  // their sum is 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime t;
  if (!r.digits(4, t.year) || !r.literal('-') || !r.digits(2, t.month) || !r.literal('-') ||
      !r.digits(2, t.day)) {
    return fail("input is not a full-date (YYYY-MM-DD)");
  }
  // The month is checked before the day because days_in_month uses it as an index.
  if (t.month < 1 || t.month > 12) return fail("month out of range");
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail("day out of range");
  if (!r.literal('T') && !r.literal('t')) return fail("expected 'T' between date and time");
  if (!r.digits(2, t.hour) || !r.literal(':') || !r.digits(2, t.minute) || !r.literal(':') ||
      !r.digits(2, t.second)) {
    return fail("input is not a full-time (hh:mm:ss)");
  }
  if (t.hour > 23) return fail("hour out of range");
  if (t.minute > 59) return fail("minute out of range");
  // 60 is allowed for a leap second.
  if (t.second > 60) return fail("second out of range");
  if (r.literal('.')) {
    if (!r.peek_digit()) return fail("expected digits after the decimal point");
    // The first digit counts 100000000 nanoseconds, so ".5" gives 500000000. After nine digits
    // scale is 0, and further digits are read but dropped.
    std::uint32_t scale = 100000000;
    while (r.peek_digit()) {
      if (scale > 0) {
        t.nanosecond += static_cast<std::uint32_t>(r.peek() - '0') * scale;
        scale /= 10;
      }
      r.skip();
    }
  }
  if (r.literal('Z') || r.literal('z')) {
    t.offset_minutes = 0;
  } else if (r.peek() == '+' || r.peek() == '-') {
    // The sign is kept apart from the hours so that "-00:30" gives -30; "-05:30" gives -330.
    const int sign = r.peek() == '-' ? -1 : 1;
    r.skip();
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om)) {
      return fail("invalid time offset (expected ±hh:mm)");
    }
    if (oh > 23 || om > 59) return fail("time offset out of range");
    t.offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail("missing time offset (expected 'Z' or ±hh:mm)");
  }
  if (!r.at_end()) return fail("trailing input after the date-time");
  return t;
}

std::int64_t DateTime::unix_seconds() const {
  // A leap second gets the same value as the second before it.
  const int s = second == 60 ? 59 : second;
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 12:00 at +02:00
  // loses 7200 seconds and counts as 10:00 UTC.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + s - static_cast<std::int64_t>(offset_minutes) * 60;
}

std::string DateTime::to_string() const {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                        minute, second);
  std::string out(buf, static_cast<size_t>(n));
  if (nanosecond) {
    std::snprintf(buf, sizeof buf, ".%09u", nanosecond);
    // nanosecond is not zero here, so the trimming stops at a digit before it reaches the dot:
    // 500000000 prints as ".5".
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately, so -30 becomes "-00:30" although its hour part is 0.
    const int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    out += buf;
  }
  return out;
}

}  // namespace murra::update
