/*
 * Answers the native commands that the page calls. run_page_command looks the name up in one
 * table, whose entry reads the arguments and then runs the handler with them; a failed read turns
 * into a refusal and the handler is skipped. Handlers fetch the shared services from the app by
 * type and answer with JSON text, "null" when there is nothing to tell. Values that native events
 * left in the PageInbox are collected here, and the list of audio outputs is recorded there so
 * that later changes can be told apart from it.
 */
#include "lib/page_commands.hpp"

#include <algorithm>

#include "lib/access_policy.hpp"
#include "lib/badge.hpp"
#include "lib/command_args.hpp"
#include "lib/main_window.hpp"
#include "lib/page_inbox.hpp"
#include "lib/settings.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/json.hpp"
#include "update/updates.hpp"

namespace murra {
namespace {

constexpr const char* kNull = "null";

// The argument reader of a command that reads none.
struct NoArgs {};
// Lets commands without arguments go through the same template as the others; it cannot fail.
Result<NoArgs> no_args(const shell::Invoke&) {
  return NoArgs{};
}

// A table entry's `run`: the command's argument reader, then its handler with what it read.
template <auto read, auto handle>
shell::InvokeResult reading(shell::App& app, const shell::Invoke& call) {
  // Reader and handler are template arguments rather than captures, so each instance is an
  // ordinary function whose address fits PageCommand::run.
  auto args = read(call);
  if (!args) return refuse_page_call(args.error().text);
  return handle(app, *args);
}

// `call` first, then the optional `ring`.
struct IncomingCallArgs {
  IncomingCall call;
  std::optional<CallRing> ring;
};
// The call is read before the ring, so when both are wrong the page hears about the call.
Result<IncomingCallArgs> read_incoming_call_args(const shell::Invoke& call) {
  auto record = read_incoming_call_arg(call);
  if (!record) return std::unexpected(record.error());
  auto ring = read_ring_arg(call);
  if (!ring) return std::unexpected(ring.error());
  return IncomingCallArgs{std::move(*record), std::move(*ring)};
}

shell::InvokeResult incoming_call(shell::App& app, const IncomingCallArgs& args) {
  handle_incoming_call(app.state<Notes>(), app.notifier(), args.call, note_window(app), args.ring);
  return kNull;
}

shell::InvokeResult audio_outputs(shell::App& app, NoArgs) {
  auto listed = app.state<Ringer>().outputs();
  if (!listed) return refuse_page_call(listed.error().text);
  auto answer = audio_outputs_json(*listed);
  // Records the very text that is returned, because PageInbox::changed compares later lists with
  // it as strings. Both sides must therefore be built by audio_outputs_json.
  app.state<PageInbox>().answered(PageEvent::audio_outputs, answer);
  return answer;
}

shell::InvokeResult stop_ringing(shell::App& app, const std::string& id) {
  app.state<Ringer>().stop(id);
  return kNull;
}

shell::InvokeResult show_notification(shell::App& app, const Note& note) {
  // Comes before the focus check, so a note held back because the user is on the page has been
  // through `remember` as well.
  if (!app.state<Notes>().remember(note.id)) return kNull;
  // The user is looking at the page already: a notification would only repeat it.
  if (auto window = app.window(kMainWindowLabel)) {
    // A question that fails counts as "no", so in doubt the notification is shown rather than
    // lost.
    auto visible = window->is_visible();
    if (visible && *visible) {
      auto focused = window->is_focused();
      if (focused && *focused) return kNull;
    }
  }
  show_note(app.notifier(), note);
  return kNull;
}

shell::InvokeResult opened_notification(shell::App& app, NoArgs) {
  return app.state<PageInbox>().take(PageEvent::opened).value_or(kNull);
}

// Hands over one action a call, the oldest first. Several can be waiting, so the page has to ask
// until it gets null to empty the queue.
shell::InvokeResult call_action(shell::App& app, NoArgs) {
  return app.state<PageInbox>().take(PageEvent::call_action).value_or(kNull);
}

shell::InvokeResult opened_link(shell::App& app, NoArgs) {
  return app.state<PageInbox>().take(PageEvent::link).value_or(kNull);
}

shell::InvokeResult update_status(shell::App& app, NoArgs) {
  auto status = app.state<Updates>().status(app.clock());
  // Written out by hand, as a page may ask for it often.
  std::string answer = R"({"current":)";
  append_json_string(answer, status.current);
  answer += R"(,"ready":)";
  if (status.ready) {
    append_json_string(answer, *status.ready);
  } else {
    answer += kNull;
  }
  // Both literals also close the object, so a new field has to be added before this line.
  answer += status.asked ? R"(,"asked":true})" : R"(,"asked":false})";
  return answer;
}

shell::InvokeResult update_restart(shell::App& app, NoArgs) {
  // Whether something rings is read at the moment of the request; Updates::restart gets the answer
  // and its error becomes the refusal.
  auto restarted = app.state<Updates>().restart(app, app.state<Ringer>().is_ringing());
  if (!restarted) return refuse_page_call(restarted.error().text);
  return kNull;
}

// An unknown label or a failed theme change still answers null, so the page cannot tell these from
// success.
shell::InvokeResult set_theme(shell::App& app, const ThemeArgs& args) {
  if (auto window = app.window(args.label)) (void)window->set_theme(args.theme);
  return kNull;
}

shell::InvokeResult set_badge(shell::App& app, const shell::Badge& badge) {
  app.state<Badges>().set(app, badge);
  return kNull;
}

// The listed keys must agree with what the entry's reader looks up. Names must be unique, as the
// search stops at the first match; the order has no other effect.
const std::vector<PageCommand> kCommands = {
    {"incoming_call", {"call", "ring"}, reading<read_incoming_call_args, incoming_call>},
    {"stop_ringing", {"id"}, reading<read_id_arg, stop_ringing>},
    {"show_notification", {"note"}, reading<read_note_arg, show_notification>},
    {"opened_notification", {}, reading<no_args, opened_notification>},
    {"update_status", {}, reading<no_args, update_status>},
    {"update_restart", {}, reading<no_args, update_restart>},
    {kSetThemeCommand, {"label", "value"}, reading<read_theme_args, set_theme>},
    {"call_action", {}, reading<no_args, call_action>},
    {"opened_link", {}, reading<no_args, opened_link>},
    {"set_badge", {"count"}, reading<read_badge_arg, set_badge>},
    {"audio_outputs", {}, reading<no_args, audio_outputs>},
};

}  // namespace

std::string audio_outputs_json(const std::vector<shell::OutputDevice>& outputs) {
  std::string json = "[";
  for (const auto& output : outputs) {
    // The size is 1 while only "[" is written, so the comma is skipped for the first item and an
    // empty list gives "[]".
    if (json.size() > 1) json += ',';
    json += R"({"id":)";
    append_json_string(json, output.id);
    json += R"(,"name":)";
    append_json_string(json, output.name);
    json += output.is_default ? R"(,"default":true})" : R"(,"default":false})";
  }
  return json + "]";
}

void audio_outputs_changed(shell::App& app) {
  (void)app.post([&app] {
    // A list that cannot be read is dropped: no event fires and the recorded answer stays as it
    // was.
    auto listed = app.state<Ringer>().outputs();
    if (listed)
      app.state<PageInbox>().changed(app, PageEvent::audio_outputs, audio_outputs_json(*listed));
  });
}

// The error side of the result is JSON as well, so the text is quoted: not found becomes "not
// found" with its quotes.
shell::InvokeResult refuse_page_call(std::string_view text) {
  return std::unexpected(json_string(text));
}

std::span<const PageCommand> page_commands() {
  return kCommands;
}

// The pointer leads into the constant table and stays valid for the rest of the run. Names match
// exactly, case included.
const PageCommand* find_page_command(std::string_view name) {
  auto found = std::ranges::find(kCommands, name, &PageCommand::name);
  return found == kCommands.end() ? nullptr : &*found;
}

// Makes no access check of its own, so the caller has to apply the policy first.
shell::InvokeResult run_page_command(shell::App& app, const shell::Invoke& call) {
  if (const auto* command = find_page_command(call.command)) return command->run(app, call);
  return refuse_page_call("Command " + call.command + " not found");
}

}  // namespace murra
