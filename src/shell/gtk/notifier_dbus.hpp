#pragma once

#include <memory>
#include <string>

#include "shell/notifications.hpp"

namespace murra::shell::gtk {

// Desktop notifications over org.freedesktop.Notifications on a session bus connection of its
// own, shown under `app_name` with the identifier's icon; a click is the "default" action, and the
// notification's own actions are sent where the server lists "actions" among its capabilities.
// Nothing waits for the server: answers and clicks arrive on the default main context.
std::unique_ptr<Notifier> make_dbus_notifier(const std::string& identifier,
                                             const std::string& app_name);

}  // namespace murra::shell::gtk
