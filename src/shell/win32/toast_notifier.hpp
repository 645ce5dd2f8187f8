#pragma once

#include <memory>
#include <span>
#include <string>

#include "shell/notifications.hpp"
#include "shell/win32/toast_actions.hpp"

namespace murra::shell::win32 {

// The toast's XML: title and body as the two lines of the generic template, escaped, without the
// characters that XML cannot carry (the system would refuse the whole toast). The buttons carry
// `button_arguments`, one for each action in order (an action without them is left out); a button
// in the background acts through the toast activator, so without it every button comes to the
// foreground, where the toast's own event hears it.
std::string toast_xml(const Notification& notification,
                      std::span<const std::string> button_arguments = {},
                      bool background_through_activator = true);

// Desktop notifications as the system's toasts under the program's application identity, which
// the system knows from the Start-menu shortcut that carries it. create() fails where the system
// has no toasts for that identity; balloons are then the way. Clicks arrive on a thread of the
// system's choosing. The toast objects are agile: show() may be called from any thread that has
// joined COM. Where the program's toast activator is registered and the shortcut names it, clicks
// go to the activator alone and this notifier does not follow them itself. A toast's buttons
// carry values issued by `values`, which the activator shares; a call's toasts (the persistent
// ones) go when the notifier does, so that none is left in the notification centre after exit.
class ToastNotifier final : public Notifier {
 public:
  static Result<std::unique_ptr<ToastNotifier>> create(
      const std::string& app_id, bool clicks_through_activator = false,
      std::shared_ptr<ToastActionValues> values = nullptr);
  ~ToastNotifier() override;

  void show(const Notification& notification, Failed failed) override;
  // Shows at once; the result says whether the system took it.
  Result<void> show_now(const Notification& notification);
  void withdraw(const std::string& group) override;
  void on_activated(std::function<void(Activation)> handler) override;

 private:
  struct State;
  explicit ToastNotifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace murra::shell::win32
