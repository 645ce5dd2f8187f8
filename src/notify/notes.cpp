/*
 * Shows incoming calls and page notes as desktop notifications, and turns the user's reaction to
 * them into requests to the window. What a later click needs, a call id or a path, travels as JSON
 * text in the notification's extra data and is read back when the activation arrives. The call id
 * ties together the ring, the notification group and the Answer or Decline that comes back.
 */
#include "notify/notes.hpp"

#include <algorithm>

#include "shell/json.hpp"

#include "shell/report.hpp"

namespace murra {

// Search and insertion share one lock, so two threads bringing the same id cannot both get true.
// With 64 ids held, a new one pushes out the oldest, which then counts as new again. A repeated id
// keeps its place, so its age runs from its first arrival.
bool Notes::remember(const std::string& note_id) {
  std::lock_guard guard(recent_ids_lock_);
  if (std::ranges::find(recent_ids_, note_id) != recent_ids_.end()) return false;
  if (recent_ids_.size() == kRecentIds) recent_ids_.pop_front();
  recent_ids_.push_back(note_id);
  return true;
}

std::optional<std::string> safe_path(std::string_view text) {
  // A browser reads "//host/x" as an address on another host, so one leading slash is required and
  // two are refused: "/calendar" passes.
  if (text.empty() || text.front() != '/' || text.starts_with("//")) return std::nullopt;
  // Browsers treat a backslash in a web address like a slash, which would make "/\host" another
  // host too.
  if (text.size() > 2048 || text.find('\\') != std::string_view::npos) return std::nullopt;
  // URL parsers drop tabs and line breaks, so a path with one between two slashes would turn into
  // the "//" form refused above.
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return std::nullopt;
    }
  }
  return std::string(text);
}

std::string bounded_text(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return std::string(text);
  constexpr std::string_view kEllipsis = "\u2026";
  // The ellipsis takes three bytes, so a title cut at 1024 keeps at most 1021 bytes of text. A cap
  // below three leaves no room for it, and the result is empty.
  std::size_t cut = cap < kEllipsis.size() ? 0 : cap - kEllipsis.size();
  // Back off over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  if (cap >= kEllipsis.size()) out.append(kEllipsis);
  return out;
}

void handle_incoming_call(const Notes& notes, shell::Notifier& notifier, const IncomingCall& call,
                          const NoteWindow& window, const std::optional<CallRing>& ring) {
  // Comes before the notification, since notification_activated passes on an answer only for a
  // call that already rings.
  notes.ring(call.id, ring);
  std::string body = "Calling ";
  body.append(call.line);
  shell::Notification notification{
      bounded_text(call.caller, kTitleCap), bounded_text(body, kBodyCap), {}};
  // Up while the call rings, gone when it ends.
  notification.group = call_group(call.id);
  notification.persistent = true;
  notification.urgent = true;
  notification.actions = {{kAnswerAction, "Answer", false}, {kDeclineAction, "Decline", true}};
  notification.extra["call"] = json_string(call.id);
  notifier.show(notification,
                [](const Error& error) { report("Couldn't show the call notification: ", error); });
  window.request_attention();
}

// Showing and withdrawing both take the name from here: id "42" gives "call:42". If the two
// differed, the persistent notification would stay up after its call ended.
std::string call_group(std::string_view call_id) {
  std::string group = "call:";
  group.append(call_id);
  return group;
}

void call_ended(shell::Notifier& notifier, std::string_view call_id) {
  notifier.withdraw(call_group(call_id));
}

void show_note(shell::Notifier& notifier, const Note& note) {
  shell::Notification notification{
      bounded_text(note.title, kTitleCap), bounded_text(note.body, kBodyCap), {}};
  // A refused path does not hold back the note; it is shown without one, and a click then only
  // brings the window forward.
  if (auto path = safe_path(note.path)) notification.extra["path"] = json_string(*path);
  notifier.show(notification,
                [](const Error& error) { report("Couldn't show a notification: ", error); });
}

void open_path(std::string path, const NoteWindow& window,
               std::optional<std::string> activation_token) {
  window.deliver_opened(std::move(path), std::move(activation_token));
}

namespace {

// The JSON string under `key` in the notification's extra data, when it is one.
std::optional<std::string> extra_string(const shell::Notification& notification,
                                        const std::string& key) {
  auto entry = notification.extra.find(key);
  if (entry == notification.extra.end()) return std::nullopt;
  auto value = parse_json(entry->second);
  if (!value || !value->root().is_string()) return std::nullopt;
  return value->root().string();
}

// Answer or Decline, when the activation is one that the call's notification offered.
std::optional<CallAction> call_action_of(const shell::Activation& activation) {
  if (!activation.notification) return std::nullopt;
  if (activation.action != kAnswerAction && activation.action != kDeclineAction) {
    return std::nullopt;
  }
  // A note offers no buttons, so an "answer" that comes back with one stops here and is treated as
  // a plain click.
  if (!shell::offers_action(*activation.notification, activation.action)) return std::nullopt;
  auto call_id = extra_string(*activation.notification, "call");
  if (!call_id) return std::nullopt;
  return CallAction{std::move(*call_id), activation.action};
}

}  // namespace

void notification_activated(const Notes& notes, const shell::Activation& activation,
                            const NoteWindow& window) {
  if (auto action = call_action_of(activation)) {
    if (!notes.rings(action->call_id)) {
      window.bring_forward(activation.activation_token);
      return;
    }
    // Stopping the ring withdraws the call's notifications.
    notes.stop(action->call_id);
    // The action is moved away here, so every use of its call id has to come earlier.
    window.deliver_call_action(std::move(*action), activation.activation_token);
    return;
  }
  if (activation.notification) {
    if (auto text = extra_string(*activation.notification, "path")) {
      if (auto path = safe_path(*text)) {
        open_path(std::move(*path), window, activation.activation_token);
        return;
      }
    }
  }
  // Reached by notes without a usable path, by a call's notification clicked outside its buttons,
  // and by activations that carry no notification.
  window.bring_forward(activation.activation_token);
}

}  // namespace murra
