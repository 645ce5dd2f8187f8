#pragma once

#include <optional>
#include <string>

#include "notify/records.hpp"
#include "shell/app.hpp"
#include "shell/badge.hpp"
#include "shell/config.hpp"
#include "shell/error.hpp"

namespace murra {

// The arguments of the page's commands. A failure's text is what the page's call rejects with:
// "invalid args `<key>` for command `<command>`: <reason>".
Result<IncomingCall> read_incoming_call_arg(const shell::Invoke& call);  // key `call`
// Key `ring` of `incoming_call`, optional: {"outputs": [id…] | "all", "volume": 0.0–1.0}, both
// keys optional; absent or null is none.
Result<std::optional<CallRing>> read_ring_arg(const shell::Invoke& call);
Result<Note> read_note_arg(const shell::Invoke& call);       // key `note`
Result<std::string> read_id_arg(const shell::Invoke& call);  // key `id`
// Key `count`: a non-negative integer (0 clears the badge), or null for the flag.
Result<shell::Badge> read_badge_arg(const shell::Invoke& call);

// The window-theme command's `label` (the main window unless a string is given) and `value`
// ("light", "dark", or null or absent for the system's choice).
struct ThemeArgs {
  std::string label;
  shell::Theme theme;
};
Result<ThemeArgs> read_theme_args(const shell::Invoke& call);

}  // namespace murra
