#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace murra {

// A second start of the program: whatever it asked for, the running window comes forward.
void on_second_start(shell::App& app, std::vector<std::string> args, std::string cwd,
                     std::optional<std::string> activation_token);

// Runs once after the windows exist; an error stops the program.
Result<void> setup(shell::App& app);

// Whether this install fetches its own updates, as the installer that `run` keeps says.
bool updates_itself(shell::App& app);

// Only the exit event matters; an exit request is never vetoed.
void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace murra
