#include "lib/dispatch.hpp"

#include <nlohmann/json.hpp>

namespace murra {

shell::InvokeResult dispatch_command(shell::App&, const shell::Invoke& call) {
  return std::unexpected(nlohmann::json("Command " + call.command + " not found").dump());
}

}  // namespace murra
