#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "update/found_update.hpp"

namespace murra::update {

enum class PackageKind { nsis, msi, elf };

// The kind of package by its first bytes; only the kinds that `target` installs are accepted.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes, std::string_view target);

// A Windows installer written to disk, and how to start it.
struct InstallerStart {
  std::filesystem::path file;     // the written package
  std::filesystem::path program;  // the package itself, or msiexec
  std::string arguments;          // one command-line text
};

// Writes the package into a fresh folder under `temp_root` and builds its command line.
Result<InstallerStart> prepare_windows_installer(const FoundUpdate& update,
                                                 std::span<const std::uint8_t> bytes,
                                                 PackageKind kind,
                                                 const std::filesystem::path& temp_root,
                                                 std::optional<std::string_view> system_root,
                                                 std::string_view product_name);

// The AppImage that this process runs from (the AppImage runtime sets APPIMAGE); none when the
// program was installed some other way and the system updates it.
std::optional<std::filesystem::path> running_appimage();

}  // namespace murra::update
