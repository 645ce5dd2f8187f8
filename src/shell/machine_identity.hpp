#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace murra::shell {

// What tells one install from another without a file of our own: the machine's id and the user.
struct InstallIdentity {
  std::optional<std::string> machine_id;  // none when the machine has none that can be read
  std::string user;
};

// The platform's: /etc/machine-id (else /var/lib/dbus/machine-id) and the uid on Linux;
// MachineGuid and the user's SID on Windows. Defined by the backend.
InstallIdentity install_identity();

// The first of `files` that holds an id, with the surrounding white space dropped; none when no
// file can be read or each is blank.
std::optional<std::string> read_machine_id(std::span<const std::filesystem::path> files);

}  // namespace murra::shell
