#pragma once

#include <string>

#include "notify/records.hpp"
#include "shell/app.hpp"
#include "shell/error.hpp"

namespace murra {

// The arguments of the page's commands. A failure's text is what the page's call rejects with:
// "invalid args `<key>` for command `<command>`: <reason>".
Result<IncomingCall> read_incoming_call_arg(const shell::Invoke& call);  // key `call`
Result<Note> read_note_arg(const shell::Invoke& call);                   // key `note`
Result<std::string> read_id_arg(const shell::Invoke& call);              // key `id`

}  // namespace murra
