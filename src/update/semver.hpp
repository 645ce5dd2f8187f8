#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace murra::update {

// A version as Semantic Versioning 2.0.0 writes it: major.minor.patch[-pre][+build].
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build identifiers

  std::string to_string() const;

  // Precedence first; versions of equal precedence are then ordered by their build parts, so
  // that two versions compare equal only when every part is the same.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

Result<SemVer> parse_semver(std::string_view text);

// The standard's precedence alone: build parts do not count.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Drops every leading "v", as release documents and signatures may write "v1.2.3".
std::string_view strip_leading_v(std::string_view text);

}  // namespace murra::update
