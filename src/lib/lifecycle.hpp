#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace murra {

// A second start of the program: the running window comes forward, and a link that the start was
// asked to open reaches the page.
void on_second_start(shell::App& app, std::vector<std::string> args, std::string cwd,
                     std::optional<std::string> activation_token);

// A window's events: a close only hides, and the first page load hands over the start's link.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// Runs once after the windows exist; an error stops the program.
Result<void> setup(shell::App& app);

// Whether this install fetches its own updates, as the installer that `run` keeps says.
bool updates_itself(shell::App& app);

// Only the exit event matters; an exit request is never vetoed.
void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace murra
