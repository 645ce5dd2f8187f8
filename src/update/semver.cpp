/*
 * Parses version text into its numbers and identifier lists, writes it back, and orders versions.
 * parse_semver cuts the text at its first "+" and then at the first "-" before that, and the
 * helpers check each piece; the first bad piece ends the parse with an error. Two orders are built
 * on the same list comparison: compare_precedence ignores build parts, and operator<=> uses them
 * to break its ties. Nothing here keeps state between calls.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace murra::update {
namespace {

// An empty string is not digits, so callers need no separate check before treating the text as a
// number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Emptiness, stray characters and leading zeros are refused in that order, each with its own
// message; "0" passes and "01" does not.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail("empty " + std::string(what) + " version number");
  if (!is_digits(part)) {
    return fail("invalid character in " + std::string(what) + " version number");
  }
  if (part.size() > 1 && part[0] == '0') {
    return fail("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The text is known to be digits only by now, so a failure here can only be overflow:
  // 18446744073709551615 still fits and one more does not.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail("value of " + std::string(what) + " version number exceeds 64 bits");
  }
  return value;
}

// Splits at dots and checks each identifier. Text that is empty, ends in a dot or has two in a row
// yields an empty identifier and fails.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre) {
  std::vector<std::string> out;
  const std::string_view what = pre ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return fail("empty identifier segment in " + std::string(what));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return fail("invalid character in " + std::string(what));
    }
    // Only numeric pre-release identifiers refuse leading zeros: "rc.01" fails, while "0a1" is
    // alphanumeric and passes. Build identifiers such as "001" are kept as written.
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0') {
      return fail("invalid leading zero in pre-release identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers below alphanumeric ones; numeric by value, the rest in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b,
                                        bool ignore_leading_zeros) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    std::string_view va = a, vb = b;
    if (ignore_leading_zeros) {
      while (va.size() > 1 && va[0] == '0') va.remove_prefix(1);
      while (vb.size() > 1 && vb[0] == '0') vb.remove_prefix(1);
    }
    // Digits are compared as text because an identifier may be too long for an integer. Without
    // leading zeros, the longer text is the larger number, so "9" comes before "10". Pre-release
    // lists rely on the parser having refused such zeros; build lists have them stripped above.
    if (auto c = va.size() <=> vb.size(); c != 0) return c;
    if (auto c = va.compare(vb) <=> 0; c != 0) return c;
    // Equal values: the shorter text first.
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing pair decides. When one list is the start of the other, the shorter is lower:
// "alpha" comes before "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, bool build) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i], build); c != 0) return c;
  }
  return a.size() <=> b.size();
}

void append_joined(std::string& out, const std::vector<std::string>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back('.');
    out += ids[i];
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The "+" must be cut first, since build metadata may hold hyphens: in "1.0.0+a-b" there is no
  // pre-release. Later hyphens stay in the pre-release, so "1.0.0-a-b" gives "a-b".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    // The flag tells "1.0.0-", which must fail as an empty identifier, from "1.0.0", which has no
    // pre-release at all.
    has_pre = true;
  }
  const std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    if (i < 2 && dot == std::string_view::npos) {
      return fail("unexpected end of input while parsing " + std::string(names[i + 1]) +
                  " version number");
    }
    std::string_view part = i < 2 ? core.substr(0, dot) : core;
    auto number = parse_number(part, names[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    if (i < 2) core.remove_prefix(dot + 1);
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) {
    out.push_back('-');
    append_joined(out, pre);
  }
  if (!build.empty()) {
    out.push_back('+');
    append_joined(out, build);
  }
  return out;
}

// Compares the three numbers first, so 1.0.1-rc.1 ranks above 1.0.0, while 1.0.0-rc.1 ranks below
// 1.0.0.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_lists(a.pre, b.pre, false);
}

// Build parts settle ties: 1.0.0 < 1.0.0+1 < 1.0.0+01. Equality is defined through this operator,
// so the last two must not compare equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build, true);
}

// The result points into the caller's characters and lives no longer than they do. parse_semver
// does not accept a leading "v" itself.
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace murra::update
