#include "shell/gtk/session_bus.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell/bus_address.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/report.hpp"

namespace murra::shell::gtk {
namespace {

// A socket file that appears may not listen yet, or may be an old one left behind: connecting
// is tried again a few times after each change in its folder, and then no more until the next.
constexpr int kTriesPerChange = 20;
constexpr guint kRetryMs = 100;

struct Hub {
  GDBusConnection* bus = nullptr;  // owned reference
  bool asked = false;
  std::vector<SessionBusWatch*> watches;
  std::string address;  // of the bus that was lost
  std::string socket_file;
  GFileMonitor* monitor = nullptr;
  bool connecting = false;
  int tries_left = 0;
  guint retry = 0;
};

Hub& hub() {
  static Hub instance;
  return instance;
}

// A handler may end another watch; that one is not called then.
bool is_watching(const SessionBusWatch* watch) {
  return std::find(hub().watches.begin(), hub().watches.end(), watch) != hub().watches.end();
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer);

void adopt(GDBusConnection* bus) {
  // The shared connection would end the process when its bus goes; the program outlives the bus.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(on_closed), nullptr);
  hub().bus = bus;
}

void stop_watching_folder() {
  Hub& h = hub();
  if (h.monitor != nullptr) {
    g_file_monitor_cancel(h.monitor);
    g_object_unref(std::exchange(h.monitor, nullptr));
  }
  if (h.retry != 0) g_source_remove(std::exchange(h.retry, 0));
}

void try_connect();

gboolean on_retry(gpointer) {
  hub().retry = 0;
  try_connect();
  return G_SOURCE_REMOVE;
}

void on_got_bus(GObject*, GAsyncResult* result, gpointer) {
  Hub& h = hub();
  h.connecting = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (h.monitor == nullptr) {
    // No longer waited for (the program is ending, or someone had it first).
    if (bus != nullptr) g_object_unref(bus);
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (bus == nullptr) {
    g_error_free(error);
    if (h.tries_left > 0) h.retry = g_timeout_add(kRetryMs, on_retry, nullptr);
    return;
  }
  stop_watching_folder();
  if (g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    report("The tray icon comes back at the next start: ",
           "something in the process still holds the lost session bus");
    return;
  }
  adopt(bus);
  report("The session bus is back: ", h.address);
  for (auto* watch : std::vector(h.watches)) {
    if (is_watching(watch) && h.bus != nullptr && watch->handlers.back) watch->handlers.back(h.bus);
  }
}

void try_connect() {
  Hub& h = hub();
  if (h.connecting || h.bus != nullptr || h.tries_left <= 0) return;
  if (!g_file_test(h.socket_file.c_str(), G_FILE_TEST_EXISTS)) return;
  --h.tries_left;
  h.connecting = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_got_bus, nullptr);
}

void on_folder_changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer) {
  if (event != G_FILE_MONITOR_EVENT_CREATED && event != G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) {
    return;
  }
  gchar* path = g_file_get_path(file);
  bool ours = path != nullptr && hub().socket_file == path;
  g_free(path);
  if (!ours) return;
  hub().tries_left = kTriesPerChange;
  try_connect();
}

// Waits, without waking up, for a bus at the lost one's address.
void watch_for_new_bus() {
  Hub& h = hub();
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    report("The tray icon comes back at the next start: ", take_error(error));
    return;
  }
  h.address = address;
  g_free(address);
  auto file = bus_socket_file(h.address);
  if (!file) {
    report("The tray icon comes back at the next start: ",
           "the session bus at " + h.address + " has no socket file to wait for");
    return;
  }
  h.socket_file = *file;
  GFile* socket = g_file_new_for_path(file->c_str());
  GFile* folder = g_file_get_parent(socket);
  g_object_unref(socket);
  h.monitor = folder != nullptr
                  ? g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, &error)
                  : nullptr;
  if (folder != nullptr) g_object_unref(folder);
  if (h.monitor == nullptr) {
    report("The tray icon comes back at the next start: ",
           error != nullptr ? take_error(error) : "the bus socket has no folder");
    return;
  }
  g_signal_connect(h.monitor, "changed", G_CALLBACK(on_folder_changed), nullptr);
  // A new bus may already be there.
  h.tries_left = kTriesPerChange;
  try_connect();
}

void on_closed(GDBusConnection* bus, gboolean, GError* error, gpointer) {
  Hub& h = hub();
  if (bus != h.bus) return;
  g_signal_handlers_disconnect_by_func(bus, reinterpret_cast<gpointer>(on_closed), nullptr);
  const char* why = error != nullptr ? error->message : "the connection closed";
  for (auto* watch : std::vector(h.watches)) {
    if (is_watching(watch) && watch->handlers.lost) watch->handlers.lost(why);
  }
  g_object_unref(std::exchange(h.bus, nullptr));
  watch_for_new_bus();
}

}  // namespace

SessionBusWatch::SessionBusWatch(Handlers given) : handlers(std::move(given)) {
  hub().watches.push_back(this);
}

SessionBusWatch::~SessionBusWatch() {
  std::erase(hub().watches, this);
}

GDBusConnection* SessionBusWatch::connection() const {
  Hub& h = hub();
  if (!h.asked) {
    h.asked = true;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) adopt(bus);
  }
  return h.bus;
}

}  // namespace murra::shell::gtk
