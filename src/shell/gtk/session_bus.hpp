#pragma once

#include <gio/gio.h>

#include <functional>

namespace murra::shell::gtk {

// GLib's shared session connection, which the dbusmenu library uses as well. GLib hands out the
// same connection, closed or not, for as long as anything holds it; so when it closes, every
// watch is told to let go of it, and once a new bus can be reached (its socket file appears)
// every watch is given the new one. All on the main thread.
class SessionBusWatch {
 public:
  struct Handlers {
    std::function<void(const char* why)> lost;       // drop every reference to the connection
    std::function<void(GDBusConnection* bus)> back;  // borrowed
  };
  explicit SessionBusWatch(Handlers handlers);
  ~SessionBusWatch();
  SessionBusWatch(const SessionBusWatch&) = delete;
  SessionBusWatch& operator=(const SessionBusWatch&) = delete;

  // The connection now, borrowed; null while there is no bus.
  GDBusConnection* connection() const;

  const Handlers handlers;
};

}  // namespace murra::shell::gtk
