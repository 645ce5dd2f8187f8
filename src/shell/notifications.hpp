#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell {

// The action of a click on the notification itself.
inline constexpr std::string_view kClickAction = "default";

// A button on a notification besides the click. Its key comes back as the activation's action.
struct NotificationAction {
  std::string key;
  std::string label;
  // Acts without bringing the program forward, where the service tells the two apart.
  bool in_background = false;
  bool operator==(const NotificationAction&) const = default;
};

// A desktop notification as the program fills it; `extra` maps keys to JSON texts that come back
// unchanged when the notification is clicked.
struct Notification {
  std::string title;
  std::string body;
  std::map<std::string, std::string> extra;
  // Notifications that are withdrawn together share a group; empty for none.
  std::string group{};
  // Stays until withdrawn instead of for the service's usual time.
  bool persistent = false;
  // Buttons, in order, where the service can show them.
  std::vector<NotificationAction> actions{};
  // Shown even while the desktop holds notifications back: a ringing call's.
  bool urgent = false;
};

// Whether the notification offered a button with that key.
inline bool offers_action(const Notification& notification, std::string_view key) {
  for (const auto& action : notification.actions) {
    if (action.key == key) return true;
  }
  return false;
}

// What the service hands back when the user activates a notification that the program showed.
struct Activation {
  std::string action;
  std::optional<std::string> input;
  std::optional<Notification> notification;
  // The server's token for the click, which lets the window come forward on Wayland.
  std::optional<std::string> activation_token{};
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  using Failed = std::function<void(const Error&)>;
  // Hands the notification over without waiting for the service to answer; `failed` runs at most
  // once, on any thread, when it could not be shown.
  virtual void show(const Notification& notification, Failed failed) = 0;
  // Takes away every notification of the group that is still shown, also one whose show the
  // service has not answered yet.
  virtual void withdraw(const std::string& group) = 0;
  // Kept for the life of the service; called, on a thread of the service's choosing, for each
  // activation of a notification shown after the registration.
  virtual void on_activated(std::function<void(Activation)> handler) = 0;
};

}  // namespace murra::shell
