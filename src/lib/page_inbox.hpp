#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lib/page_events.hpp"
#include "shell/app.hpp"

namespace murra {

// Values that wait for the page. A native event with data keeps its value here and fires a
// data-less page event; the page then takes the value with a command of its own. The value is in
// place before the event fires.
class PageInbox {
 public:
  // Stores the value (JSON text) under the event, dropping the oldest beyond `keep`, then fires
  // the event in the main window's page.
  void deliver(shell::App& app, PageEvent event, std::string json, std::size_t keep = 1);
  // The oldest value waiting under the event, leaving the rest; none when nothing waits.
  std::optional<std::string> take(PageEvent event);

 private:
  std::mutex lock_;
  std::map<PageEvent, std::deque<std::string>> waiting_;
};

}  // namespace murra
