#pragma once

#include "shell/app.hpp"

namespace murra {

// The page command dispatcher: runs a command that the access policy let through.
shell::InvokeResult dispatch_command(shell::App& app, const shell::Invoke& call);

}  // namespace murra
