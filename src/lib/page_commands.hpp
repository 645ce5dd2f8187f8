#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/audio.hpp"

namespace murra {

// One native command that the page may call. The table of them drives both the dispatcher and
// the access policy: a new command is one entry in `page_commands()`.
struct PageCommand {
  std::string_view name;
  // The keys its argument object is read for (the page API reference lists them).
  std::vector<std::string_view> arg_keys;
  // Reads the arguments and runs the command; a refusal is the JSON value the page's call
  // rejects with.
  shell::InvokeResult (*run)(shell::App& app, const shell::Invoke& call);
};

std::span<const PageCommand> page_commands();

// The table's entry of that name, or none.
const PageCommand* find_page_command(std::string_view name);

// The answer of `audio_outputs`: [{"id", "name", "default"}, …].
std::string audio_outputs_json(const std::vector<shell::OutputDevice>& outputs);
// The outputs may have changed (any thread): on the main thread, the page hears of a list that
// differs from the one it was last answered.
void audio_outputs_changed(shell::App& app);

// A call's refusal: the text as the JSON string the page's promise rejects with.
shell::InvokeResult refuse_page_call(std::string_view text);

// Runs the command the call names, past the access policy: "Command … not found" for a name
// the table lacks.
shell::InvokeResult run_page_command(shell::App& app, const shell::Invoke& call);

}  // namespace murra
