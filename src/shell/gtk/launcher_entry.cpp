#include "shell/gtk/launcher_entry.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/report.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPath = "/com/murraworks/desktop/LauncherEntry";

class BusLauncherEntry final : public LauncherEntry {
 public:
  explicit BusLauncherEntry(std::string app_uri)
      : app_uri_(std::move(app_uri)),
        bus_watch_({[](const char*) {},
                    [this](GDBusConnection* bus) {
                      if (sent_) send(bus);
                    }}) {}

  void show(const Badge& badge) override {
    badge_ = badge;
    sent_ = true;
    // Without a bus no dock can hear it; a new bus hears it then.
    if (GDBusConnection* bus = bus_watch_.connection()) send(bus);
  }

 private:
  // The entry has no dot of its own: the flag shows as no count.
  void send(GDBusConnection* bus) {
    const bool counted = badge_.kind == Badge::Kind::count;
    const auto count = static_cast<std::int64_t>(
        std::min<std::uint64_t>(badge_.count, std::numeric_limits<std::int64_t>::max()));
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(counted ? count : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(counted));
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "Update",
                                       g_variant_new("(sa{sv})", app_uri_.c_str(), &properties),
                                       &error)) {
      report("Couldn't show the count on the launcher: ", take_error(error));
    }
  }

  std::string app_uri_;
  Badge badge_;
  bool sent_ = false;
  SessionBusWatch bus_watch_;
};

}  // namespace

std::unique_ptr<LauncherEntry> make_launcher_entry(const std::string& desktop_id) {
  return std::make_unique<BusLauncherEntry>("application://" + desktop_id + ".desktop");
}

}  // namespace murra::shell::gtk
