#pragma once

#include "shell/app.hpp"
#include "shell/login_start.hpp"
#include "shell/tray.hpp"

namespace murra {

inline constexpr const char* kAutostartItem = "autostart";

// The first start turns opening at login on once and leaves the "autostart-chosen" marker, so
// that later starts respect what the user picked.
void apply_first_login_start(shell::App& app);

// The "Open at login" item was picked: its mark, already flipped, says what the user wants. A
// mark that cannot be read (no menu) counts as off. Afterwards the mark shows what the entry
// really is, also when the switch failed.
void set_login_start_from_menu(shell::LoginStart& login_start, shell::TrayMenu* menu);

// Puts the entry's real state on the "Open at login" mark: the first start and the desktop's
// own autostart settings change it behind the menu's back. A state that cannot be read shows
// as off.
void show_login_start_state(shell::LoginStart& login_start, shell::TrayMenu& menu);

}  // namespace murra
