/*
 * Tells package kinds apart by their leading signature alone; nothing after it is examined.
 */
#include "shell/installer.hpp"

#include <algorithm>

namespace murra::shell {
namespace {

// The size test must come first, since std::equal reads as many bytes as the magic has; shorter
// input, empty included, simply does not match.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kMz[] = {'M', 'Z'};
  static constexpr std::uint8_t kMsi[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  if (starts_with(bytes, kMz)) return PackageKind::nsis;
  if (starts_with(bytes, kMsi)) return PackageKind::msi;
  if (starts_with(bytes, kElf)) return PackageKind::elf;
  return fail("invalid updater binary format");
}

}  // namespace murra::shell
