// Opening at login on Linux: an XDG autostart entry for the running executable (or AppImage).

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shell/desktop_exec.hpp"
#include "shell/gtk/appimage.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/login_start.hpp"

namespace murra::shell {
namespace gtk {
namespace {

constexpr const char* kEntryFile = "com.murraworks.desktop.desktop";
constexpr const char* kGroup = "Desktop Entry";

std::filesystem::path entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / kEntryFile;
}

// What the entry starts: the AppImage file when this runs from one, since the executable itself
// lies in a mount that is gone at the next login; else the running executable.
Result<std::string> executable_path() {
  auto path = started_program();
  if (!path) return std::unexpected(path.error());
  std::string text = path->string();
  // The entry is UTF-8 text; a path that is not cannot be written into it faithfully.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return fail("the program's path is not UTF-8 text: " + text);
  }
  return text;
}

class XdgLoginStart final : public LoginStart {
 public:
  explicit XdgLoginStart(std::vector<std::string> launch_args)
      : launch_args_(std::move(launch_args)) {}

  Result<bool> is_on() override {
    auto path = entry_path();
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error);
    if (!loaded) {
      bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      g_key_file_free(file);
      if (missing) {
        g_error_free(error);
        return false;
      }
      return fail(path.string() + ": " + take_error(error));
    }
    // Without its group the file is no entry that a session would start.
    bool on = g_key_file_has_group(file, kGroup) && !flag(file, "Hidden", false) &&
              flag(file, "X-GNOME-Autostart-enabled", true);
    g_key_file_free(file);
    return on;
  }

  Result<void> turn_on() override {
    auto program = executable_path();
    if (!program) return std::unexpected(program.error());
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), launch_args_.begin(), launch_args_.end());
    // TryExec names the same program: once it is uninstalled, sessions skip the entry that it
    // leaves behind in the user's folder.
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Murra\n"
        "TryExec=" +
        desktop_string_value(*program) +
        "\n"
        "Exec=" +
        desktop_exec_value(argv) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    auto path = entry_path();
    if (g_mkdir_with_parents(path.parent_path().c_str(), 0755) != 0) {
      return fail(path.parent_path().string() + ": " + std::strerror(errno));
    }
    GError* error = nullptr;
    // Written beside the entry and renamed over it: a reader never sees half a file.
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
      return fail(take_error(error));
    }
    return {};
  }

  Result<void> turn_off() override {
    auto path = entry_path();
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
      return fail(path.string() + ": " + std::strerror(errno));
    }
    return {};
  }

 private:
  // A boolean key; missing or unreadable gives the fallback, as autostart readers treat it.
  static bool flag(GKeyFile* file, const char* key, bool fallback) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return fallback;
    }
    return value;
  }

  std::vector<std::string> launch_args_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args) {
  return std::make_unique<gtk::XdgLoginStart>(std::move(launch_args));
}

}  // namespace murra::shell
