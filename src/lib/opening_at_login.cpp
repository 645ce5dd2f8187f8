/*
 * Switches opening at login on or off and keeps the tray's check mark in step with it. The
 * first-start step acts only while its marker file is missing and writes that marker last. The
 * menu path reads the mark, switches the entry and then reads the entry's state back. Callers get
 * no error from any of this: a failure is reported at most.
 */
#include "lib/opening_at_login.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "lib/settings.hpp"
#include "shell/report.hpp"

namespace murra {

void apply_first_login_start(shell::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return;
  auto marker = *folder / kAutostartChosenMarker;
  std::error_code error;
  // Marker metadata that can be read means the choice was made; an unreadable one counts as
  // missing.
  if (std::filesystem::exists(std::filesystem::status(marker, error)) && !error) return;
  // A failed switch returns before the marker is written, so the next start tries again.
  if (auto on = app.login_start().turn_on(); !on) {
    report("Couldn't turn on opening at login: ", on.error());
    return;
  }
  std::filesystem::create_directories(*folder, error);
  if (error) return;
  std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

void set_login_start_from_menu(shell::LoginStart& login_start, shell::TrayMenu* menu) {
  bool on = false;
  if (menu != nullptr) on = menu->is_checked(kAutostartItem).value_or(false);
  auto done = on ? login_start.turn_on() : login_start.turn_off();
  if (!done) report("Couldn't change opening at login: ", done.error());
  if (menu != nullptr) show_login_start_state(login_start, *menu);
}

void show_login_start_state(shell::LoginStart& login_start, shell::TrayMenu& menu) {
  bool on = login_start.is_on().value_or(false);
  if (auto shown = menu.set_checked(kAutostartItem, on); !shown) {
    report("Couldn't change the tray's menu: ", shown.error());
  }
}

}  // namespace murra
