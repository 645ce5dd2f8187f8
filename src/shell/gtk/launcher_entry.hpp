#pragma once

#include <memory>
#include <string>

#include "shell/badge.hpp"

namespace murra::shell::gtk {

// The program's count for the docks that show one, as the launcher-entry signal on the session
// bus. Docks keep what they last heard, so the signal goes again whenever a new session bus is
// reached. Main thread only.
class LauncherEntry {
 public:
  virtual ~LauncherEntry() = default;
  virtual void show(const Badge& badge) = 0;
};

// `desktop_id`: the desktop entry's file name without ".desktop".
std::unique_ptr<LauncherEntry> make_launcher_entry(const std::string& desktop_id);

}  // namespace murra::shell::gtk
