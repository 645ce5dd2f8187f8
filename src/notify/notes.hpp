#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "notify/records.hpp"
#include "ringer/ringer.hpp"
#include "shell/app.hpp"
#include "shell/notifications.hpp"

namespace murra {

// The notification service's state: the page path of the last clicked notification, and the ids
// of the most recent notes so that each is shown once. Each field has its own lock.
class Notes {
 public:
  static constexpr std::size_t kRecentIds = 64;

  // Remembers the id; false when it was already among the most recent ones.
  bool remember(const std::string& note_id);
  // Replaces any path not yet taken.
  void store_opened_path(std::string path);
  // The stored path, leaving none behind.
  std::optional<std::string> take_opened_path();

 private:
  std::mutex opened_path_lock_;
  std::optional<std::string> opened_path_;
  std::mutex recent_ids_lock_;
  std::deque<std::string> recent_ids_;
};

// The text unchanged when it can serve as a page path of ours, else nothing.
std::optional<std::string> safe_path(std::string_view text);

// Rings, shows the call notification and asks for the user's attention.
void handle_incoming_call(shell::App& app, Ringer& ringer, shell::Notifier& notifier,
                          const IncomingCall& call);
// Shows a note; its path travels with it only when it is a safe one.
void show_note(shell::Notifier& notifier, const Note& note);
// Stores the path, brings the window forward and tells the page.
void open_path(shell::App& app, Notes& notes, std::string path);
// The click handler: opens a safe path that came back with the notification, or only brings the
// window forward.
void notification_activated(shell::App& app, Notes& notes, const shell::Activation& activation);

}  // namespace murra
