#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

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

// A call's refusal: the text as the JSON string the page's promise rejects with.
shell::InvokeResult refuse_page_call(std::string_view text);

// Runs the command the call names, past the access policy: "Command … not found" for a name
// the table lacks.
shell::InvokeResult run_page_command(shell::App& app, const shell::Invoke& call);

}  // namespace murra
