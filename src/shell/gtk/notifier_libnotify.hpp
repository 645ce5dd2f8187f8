#pragma once

#include <memory>
#include <string>

#include "shell/notifications.hpp"

namespace murra::shell::gtk {

// Desktop notifications over org.freedesktop.Notifications; a click is the "default" action.
std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& identifier);

}  // namespace murra::shell::gtk
