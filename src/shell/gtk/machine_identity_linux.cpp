#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "shell/machine_identity.hpp"

namespace murra::shell {

InstallIdentity install_identity() {
  std::vector<std::filesystem::path> files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  if constexpr (build::kTestBuild) {
    // The tests name a machine of their own; a missing file stands for a machine without an id.
    if (const char* file = std::getenv("MURRA_TEST_MACHINE_ID_FILE")) files = {file};
  }
  return InstallIdentity{read_machine_id(files), std::to_string(::getuid())};
}

}  // namespace murra::shell
