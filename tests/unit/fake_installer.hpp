#pragma once

// An in-process installer for unit tests: says what it is told and records what it is given.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/installer.hpp"

namespace murra::testing {

class FakeInstaller final : public shell::Installer {
 public:
  std::optional<shell::Platform> platform = shell::Platform{"linux", "x86_64", "appimage"};
  std::set<shell::PackageKind> kinds = {shell::PackageKind::elf};
  std::optional<std::string> failure;
  std::optional<std::string> unready;  // why no package could be installed now

  // What each install was handed; the package's bytes copied, since the request only views them.
  struct Handed {
    shell::InstallRequest request;
    std::vector<std::uint8_t> package;
  };
  std::vector<Handed> handed;
  int exits = 0;

  std::optional<shell::Platform> updates_itself() const override { return platform; }
  Result<void> can_install() const override {
    if (unready) return fail(*unready);
    return {};
  }
  bool accepts(shell::PackageKind kind) const override { return kinds.contains(kind); }
  // A real installer ends the process after `before_exit`; this one counts the exit and returns.
  Result<void> install(const shell::InstallRequest& request,
                       const std::function<void()>& before_exit) override {
    handed.push_back({request, {request.package.begin(), request.package.end()}});
    if (failure) return fail(*failure);
    if (before_exit) before_exit();
    ++exits;
    return {};
  }
};

}  // namespace murra::testing
