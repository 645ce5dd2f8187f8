#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/notifications.hpp"

namespace murra::shell::win32 {

// The values that a toast's buttons carry back. Any program on the machine may start the toast
// activator with arguments of its choice, and the notification centre keeps toasts of earlier
// runs: a button counts only with a value issued in this run, for a toast still shown, and once.
class ToastActionValues {
 public:
  // Values kept at most: a few dozen toasts with buttons at once is already more than a desktop
  // shows.
  static constexpr std::size_t kKept = 128;

  // The arguments of each of the notification's buttons, in order: the key and a fresh value.
  // Empty when no random value could be made (the toast then goes without buttons).
  std::vector<std::string> issue(const Notification& notification);
  // Whether the arguments are a button's rather than a click's launch arguments.
  static bool is_button(std::string_view arguments);
  // The button's activation, with the notification that offered it, for a value issued here and
  // not taken yet; any other is the plain click on no notification of ours.
  Activation take(std::string_view arguments);
  // The buttons of the group's notifications count no more: they were withdrawn.
  void forget(const std::string& group);

 private:
  struct Issued {
    std::string arguments;
    std::string key;
    Notification notification;
  };
  std::mutex lock_;
  std::deque<Issued> issued_;
};

}  // namespace murra::shell::win32
