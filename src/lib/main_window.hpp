#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "notify/notes.hpp"
#include "shell/app.hpp"
#include "shell/clock.hpp"
#include "shell/error.hpp"

namespace murra {

// Restores, shows and focuses the main window, each step even when an earlier one failed. Any
// thread: the steps are queued to the main thread in order and not awaited. The token is the
// desktop's for the user's action that asked for the window, when it handed one on.
void show_main_window(shell::App& app, std::optional<std::string> activation_token = std::nullopt);

// The same steps at once; the main thread only.
void bring_main_window_forward(shell::App& app,
                               std::optional<std::string> activation_token = std::nullopt);

// The main window as the notification flows use it: brought forward, asked for the user's
// attention, its page told of an opened path.
NoteWindow note_window(shell::App& app);

// The window-event listener: a close request hides the window instead.
void hide_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// File access for the "show-after-update" marker, a seam for the tests.
struct MarkerAccess {
  std::function<Result<Clock::System>(const std::filesystem::path&)> last_write_time;
  std::function<void(const std::filesystem::path&)> remove;  // failures are ignored
};
MarkerAccess real_marker_access();

// Whether the window is brought forward at start: a marker younger than 600 s (or from the
// future) wins and is used up; otherwise an exact "--hidden" among the arguments keeps it hidden.
bool shown_at_start(const Result<std::filesystem::path>& data_dir, Clock::System now,
                    std::span<const std::string> args, const MarkerAccess& markers);

// The setup step that applies the rule above to the running application, or shows the window
// whatever the rule says when `always_shown`; on the main thread, as setup's last step, so that
// a setup that fails shows no window.
void apply_initial_visibility(shell::App& app, bool always_shown = false);

}  // namespace murra
