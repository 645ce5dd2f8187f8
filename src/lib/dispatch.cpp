/*
 * Carries a page's call from the policy check to the function that does the work, and turns the
 * outcome into JSON text. A handler reads its arguments first and refuses before it touches any
 * state, then works on the shared objects held by the app: the ringer, the notes and the updates.
 * Success is answered with `null` or a JSON value, failure with a JSON string.
 */
#include "lib/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "lib/access_policy.hpp"
#include "lib/command_args.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/json.hpp"
#include "update/updates.hpp"

namespace murra {
namespace {

using Json = nlohmann::json;

// Text that is not valid UTF-8 is carried with U+FFFD: an answer is never lost to it.
template <class Value>
std::string json_text(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// The error side is JSON too, so the text is quoted and escaped here; handlers pass it plain.
shell::InvokeResult refuse(const std::string& text) {
  return std::unexpected(json_text(Json(text)));
}

// The answer of commands that have nothing to tell. It is JSON text, not an empty answer.
constexpr const char* kNull = "null";

shell::InvokeResult incoming_call(shell::App& app, const shell::Invoke& call) {
  auto record = read_incoming_call_arg(call);
  if (!record) return refuse(record.error().text);
  handle_incoming_call(app.state<Ringer>(), app.notifier(), *record, note_window(app));
  return kNull;
}

shell::InvokeResult stop_ringing(shell::App& app, const shell::Invoke& call) {
  auto id = read_id_arg(call);
  if (!id) return refuse(id.error().text);
  app.state<Ringer>().stop(*id);
  return kNull;
}

shell::InvokeResult show_notification(shell::App& app, const shell::Invoke& call) {
  auto note = read_note_arg(call);
  if (!note) return refuse(note.error().text);
  // The id is handed over before the focus check, so a note that is held back because the user
  // sees the page is remembered as well.
  if (!app.state<Notes>().remember(note->id)) return kNull;
  // The user is looking at the page already: a notification would only repeat it.
  if (auto window = app.window(kMainWindowLabel)) {
    auto visible = window->is_visible();
    // A failed query counts as not visible or not focused, so in doubt the notification is shown.
    if (visible && *visible) {
      auto focused = window->is_focused();
      if (focused && *focused) return kNull;
    }
  }
  show_note(app.notifier(), *note);
  return kNull;
}

shell::InvokeResult opened_notification(shell::App& app, const shell::Invoke&) {
  auto path = app.state<Notes>().take_opened_path();
  return path ? json_text(Json(*path)) : kNull;
}

shell::InvokeResult update_status(shell::App& app, const shell::Invoke&) {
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
  answer += status.asked ? R"(,"asked":true})" : R"(,"asked":false})";
  return answer;
}

shell::InvokeResult update_restart(shell::App& app, const shell::Invoke&) {
  // Whether a call is ringing is read at this moment and passed along, so the updates need not
  // know the ringer.
  auto restarted = app.state<Updates>().restart(app, app.state<Ringer>().is_ringing());
  if (!restarted) return refuse(restarted.error().text);
  return kNull;
}

shell::InvokeResult set_theme(shell::App& app, const shell::Invoke& call) {
  auto args = read_theme_args(call);
  if (!args) return refuse(args.error().text);
  // A label without a window, or a theme that cannot be set, still answers `null`: only bad
  // arguments are refused.
  if (auto window = app.window(args->label)) (void)window->set_theme(args->theme);
  return kNull;
}

}  // namespace

shell::InvokeResult dispatch_command(shell::App& app, const shell::Invoke& call) {
  // Built on the first call and shared by all later ones; the language makes this initialisation
  // safe across threads.
  static const AccessPolicy policy = AccessPolicy::built_in();
  if (auto allowed = policy.check(call.command, call.window_label, call.page_url); !allowed) {
    return refuse(allowed.error().text);
  }
  if (call.command == "incoming_call") return incoming_call(app, call);
  if (call.command == "stop_ringing") return stop_ringing(app, call);
  if (call.command == "show_notification") return show_notification(app, call);
  if (call.command == "opened_notification") return opened_notification(app, call);
  if (call.command == "update_status") return update_status(app, call);
  if (call.command == "update_restart") return update_restart(app, call);
  if (call.command == kSetThemeCommand) return set_theme(app, call);
  // Reached only by a command that the policy lists but no branch above handles; an unknown name
  // already fails the policy check. A new command therefore needs both an entry there and a branch
  // here.
  return refuse("Command " + call.command + " not found");
}

}  // namespace murra
