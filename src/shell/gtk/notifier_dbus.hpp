#pragma once

#include <memory>
#include <string>

#include "shell/notifications.hpp"

namespace murra::shell::gtk {

// Desktop notifications over org.freedesktop.Notifications on a session bus connection of its
// own; a click is the "default" action. Nothing waits for the server: answers and clicks arrive on
// the default main context.
std::unique_ptr<Notifier> make_dbus_notifier(const std::string& identifier);

}  // namespace murra::shell::gtk
