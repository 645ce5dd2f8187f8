/*
 * Maps each page event to its DOM name and fires it by running a small script in the main window.
 * The script carries no data, so a value must be stored elsewhere before the event is dispatched.
 */
#include "lib/page_events.hpp"

#include <algorithm>

#include "lib/settings.hpp"

namespace murra {
namespace {

constexpr PageEventInfo kEvents[] = {
    {PageEvent::opened, "murra:opened"},
    {PageEvent::update, "murra:update"},
    {PageEvent::call_action, "murra:call-action"},
    {PageEvent::link, "murra:link"},
    {PageEvent::audio_outputs, "murra:audio-outputs"},
};

}  // namespace

std::span<const PageEventInfo> page_events() {
  return kEvents;
}

std::string_view page_event_name(PageEvent event) {
  // The result of the search is used unchecked, so each PageEvent value needs a row in kEvents.
  return std::ranges::find(kEvents, event, &PageEventInfo::event)->name;
}

std::string page_event_script(PageEvent event) {
  std::string script = "window.dispatchEvent(new Event('";
  // The name goes between single quotes unescaped, so it must contain no quote or backslash.
  script.append(page_event_name(event));
  script += "'))";
  return script;
}

void dispatch_page_event(shell::App& app, PageEvent event) {
  (void)app.post([&app, event] {
    if (auto window = app.window(kMainWindowLabel)) {
      (void)window->evaluate_script(page_event_script(event));
    }
  });
}

}  // namespace murra
