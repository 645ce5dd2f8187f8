#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "notify/records.hpp"
#include "shell/notifications.hpp"

namespace murra {

// What the notification flows ask of the ringer; the services are put together with it.
struct CallRinging {
  std::function<void(std::string_view call_id, const std::optional<CallRing>& ring)> ring;
  std::function<void(std::string_view call_id)> stop;
  std::function<bool(std::string_view call_id)> rings;
};

// The notification service's state: the ids of the most recent notes, so that each is shown
// once, and the ringer's operations.
class Notes {
 public:
  static constexpr std::size_t kRecentIds = 64;

  explicit Notes(CallRinging ringing = {}) : ringing_(std::move(ringing)) {}

  // Remembers the id; false when it was already among the most recent ones.
  bool remember(const std::string& note_id);
  // Each does nothing (or says no) when no ringer was handed over.
  void ring(std::string_view call_id, const std::optional<CallRing>& ring = std::nullopt) const {
    if (ringing_.ring) ringing_.ring(call_id, ring);
  }
  void stop(std::string_view call_id) const {
    if (ringing_.stop) ringing_.stop(call_id);
  }
  bool rings(std::string_view call_id) const { return ringing_.rings && ringing_.rings(call_id); }

 private:
  const CallRinging ringing_;
  std::mutex recent_ids_lock_;
  std::deque<std::string> recent_ids_;
};

// The buttons of a call's notification.
inline constexpr const char* kAnswerAction = "answer";
inline constexpr const char* kDeclineAction = "decline";

// The user's answer or decline of a ringing call, for the page.
struct CallAction {
  std::string call_id;
  std::string action;  // kAnswerAction or kDeclineAction
};

// What the notification flows ask of the window they serve; the application supplies it. Each is
// called on any thread and must not wait for the window.
struct NoteWindow {
  // With the desktop's token for the user's click, when it gave one.
  std::function<void(std::optional<std::string> activation_token)> bring_forward;
  std::function<void()> request_attention;
  // Hands the page an opened path: it waits to be read, the window comes forward (with the
  // desktop's token, when it gave one), and the page is told.
  std::function<void(std::string path, std::optional<std::string> activation_token)> deliver_opened;
  // Hands the page a call's action; the window comes forward for an answer only.
  std::function<void(CallAction action, std::optional<std::string> activation_token)>
      deliver_call_action;
};

// What a notification carries at most, in UTF-8 bytes. A bubble shows a few lines; these leave
// room for any text a desktop can present, while a page that sends megabytes cannot make every
// hop (the bus message, the server's layout) carry them.
inline constexpr std::size_t kTitleCap = 1024;
inline constexpr std::size_t kBodyCap = 8192;

// The text when it fits in `cap` bytes, else its longest prefix of whole characters that leaves
// room for an ellipsis, with the ellipsis.
std::string bounded_text(std::string_view text, std::size_t cap);

// The text unchanged when it can serve as a page path of ours, else nothing.
std::optional<std::string> safe_path(std::string_view text);

// Rings (where `ring` asks: none is the default output at full volume for a new call and the
// earlier choice for a renewed one), shows the call notification (with Answer and Decline) and
// asks for the user's attention.
void handle_incoming_call(const Notes& notes, shell::Notifier& notifier, const IncomingCall& call,
                          const NoteWindow& window,
                          const std::optional<CallRing>& ring = std::nullopt);
// The group of a call's notifications: every ring of the call id shows one.
std::string call_group(std::string_view call_id);
// Withdraws the notifications of a call whose ring ended.
void call_ended(shell::Notifier& notifier, std::string_view call_id);
// Shows a note; its path travels with it only when it is a safe one.
void show_note(shell::Notifier& notifier, const Note& note);
// Hands the path to the page, bringing the window forward.
void open_path(std::string path, const NoteWindow& window,
               std::optional<std::string> activation_token = std::nullopt);
// The activation handler. Answer or Decline on a call that still rings stops its ring and hands
// the action to the page; on one that no longer rings it only brings the window forward. A click,
// or a key the notification never offered, opens a safe path that came back with the
// notification, or only brings the window forward.
void notification_activated(const Notes& notes, const shell::Activation& activation,
                            const NoteWindow& window);

}  // namespace murra
