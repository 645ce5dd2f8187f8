#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/page_events.hpp"
#include "shell/app.hpp"

namespace murra {

// Answers and declines that wait for the page at most; the oldest go first.
inline constexpr std::size_t kPendingCallActions = 16;

// Values that wait for the page. A native event with data keeps its value here and fires a
// data-less page event; the page then takes the value with a command of its own. The value is in
// place, and the window forward when asked for, before the event fires.
class PageInbox {
 public:
  struct Delivery {
    std::size_t keep = 1;  // values of the event that wait at most; the oldest go first
    bool bring_forward = false;
    std::optional<std::string> activation_token;  // the user's, for bringing the window forward
  };

  // Stores the value (JSON text) under the event, brings the main window forward if asked, then
  // fires the event in its page.
  void deliver(shell::App& app, PageEvent event, std::string json, Delivery how);
  // Stores the value for a page that is still to load: the event fires when the first page load
  // finishes, and not for later loads.
  void deliver_at_first_load(PageEvent event, std::string json);
  // A page load finished in the main window.
  void page_loaded(shell::App& app);
  // The oldest value waiting under the event, leaving the rest; none when nothing waits.
  std::optional<std::string> take(PageEvent event);

  // A value that the page reads afresh with a command of its own (JSON text), as it was last
  // answered.
  void answered(PageEvent event, std::string json);
  // The value may have changed: the event fires (the window stays where it is) when it differs
  // from the one last answered, once for each new value; never before a first answer.
  void changed(shell::App& app, PageEvent event, std::string json);

 private:
  void store(PageEvent event, std::string json, std::size_t keep);

  std::mutex lock_;
  std::map<PageEvent, std::deque<std::string>> waiting_;
  struct Answered {
    std::string answered;
    std::string announced;
  };
  std::map<PageEvent, Answered> answered_;
  std::mutex first_load_lock_;
  bool loaded_once_ = false;
  std::vector<PageEvent> at_first_load_;
};

}  // namespace murra
