#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell {

// What the feed is asked for: the endpoint placeholders and the platform keys.
struct Platform {
  std::string target;                      // "windows", "linux"
  std::string arch;                        // "x86_64"
  std::optional<std::string> bundle_type;  // "nsis", "msi", "appimage"; none when unknown
  bool operator==(const Platform&) const = default;
};

// How a Windows installer shows itself.
enum class InstallMode { basic_ui, quiet, passive };

enum class PackageKind { nsis, msi, elf };

// The kind of package by its first bytes; fails with "invalid updater binary format" when they
// are none of the known ones.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

// A package whose signature the caller has checked, and how to install it.
struct InstallRequest {
  std::span<const std::uint8_t> package;
  PackageKind kind = PackageKind::nsis;
  std::string version;
  bool relaunch = false;
  std::vector<std::string> program_args;  // the program's arguments, without its path
  InstallMode mode = InstallMode::passive;
  std::vector<std::string> installer_args;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // The platform keys this install asks the feed for; none when the system updates this install,
  // and then no update loop runs.
  virtual std::optional<Platform> updates_itself() const = 0;
  // Whether a package could be installed here now, asked before an update is fetched; fails with
  // the reason why not.
  virtual Result<void> can_install() const = 0;
  // Whether a package of this kind can be installed here.
  virtual bool accepts(PackageKind kind) const = 0;
  // Hands the package to the system's installer or replaces this install with it; on success
  // `before_exit` runs and the process ends with status 0, so this returns only a failure.
  virtual Result<void> install(const InstallRequest& request,
                               const std::function<void()>& before_exit) = 0;
};

// The platform's installer for this program (defined by the backend).
std::unique_ptr<Installer> make_installer(std::string product_name);

}  // namespace murra::shell
