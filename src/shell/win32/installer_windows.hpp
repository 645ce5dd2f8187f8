#pragma once

#include <functional>
#include <string>

#include "shell/installer.hpp"

namespace murra::shell::win32 {

// Every Windows install updates itself: an NSIS or MSI package is written to a fresh folder of
// the temporary folder and started with "open".
class WindowsInstaller final : public Installer {
 public:
  // `end_process` ends the process once the installer started; std::exit when empty.
  explicit WindowsInstaller(std::string product_name,
                            std::function<void(int status)> end_process = {});

  std::optional<Platform> updates_itself() const override;
  // The package goes to a fresh folder of the temporary folder; its installer takes it from there.
  Result<void> can_install() const override { return {}; }
  bool accepts(PackageKind kind) const override;
  Result<void> install(const InstallRequest& request,
                       const std::function<void()>& before_exit) override;

 private:
  std::string product_name_;
  std::function<void(int status)> end_process_;
};

}  // namespace murra::shell::win32
