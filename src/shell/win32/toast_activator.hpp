#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/notifications.hpp"
#include "shell/win32/toast_actions.hpp"

namespace murra::shell::win32 {

// The class the system creates to hand over a click on one of our toasts: the only way a click
// arrives once the toast has moved to the notification centre, or after the program ended. The
// Start-menu shortcut names it, and the installers register Murra.exe as its server.
const CLSID& toast_activator_clsid();

// What a toast carries back to the activator: its extra data as one JSON object. Nothing of a
// toast is kept anywhere else, since the click may come to another run of the program.
std::string toast_launch(const Notification& notification);
// The activation that a toast's launch arguments stand for. Arguments that are not ours bring no
// notification along, so the click only brings the window forward.
Activation activation_from_launch(std::string_view launch);
// The activation that a toast hands back: a button's, as `values` issued it, or a click's launch
// arguments. Without values no button counts.
Activation activation_from_arguments(std::string_view arguments, ToastActionValues* values);

// Our class object for that class, registered for this process as long as it lives. Calls come
// in on the thread that registered it, through its message loop.
class ToastActivator {
 public:
  // A button's arguments are taken from `values`, which the toasts' notifier issues.
  static Result<std::unique_ptr<ToastActivator>> register_class(
      const CLSID& clsid, std::shared_ptr<ToastActionValues> values = nullptr);
  ToastActivator(const ToastActivator&) = delete;
  ToastActivator& operator=(const ToastActivator&) = delete;
  ~ToastActivator();

  // A click that came before the handler waits for it: the system may deliver the click that
  // started the program as soon as the class is registered.
  void on_activated(std::function<void(Activation)> handler);

  struct Sink {
    std::shared_ptr<ToastActionValues> values;
    std::mutex lock;
    std::function<void(Activation)> handler;
    std::deque<Activation> waiting;
    void deliver(Activation activation);
  };

 private:
  ToastActivator(std::shared_ptr<Sink> sink, DWORD cookie);
  std::shared_ptr<Sink> sink_;
  DWORD cookie_;
};

}  // namespace murra::shell::win32
