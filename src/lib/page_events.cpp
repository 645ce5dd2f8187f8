/*
 * Turns a page event into a fixed script and posts it to the loop, which runs it in the main
 * window's page.
 */
#include "lib/page_events.hpp"

#include "lib/settings.hpp"

namespace murra {

const char* page_event_script(PageEvent event) {
  // Any value other than `opened` gives the update event.
  return event == PageEvent::opened ? "window.dispatchEvent(new Event('murra:opened'))"
                                    : "window.dispatchEvent(new Event('murra:update'))";
}

void dispatch_page_event(shell::App& app, PageEvent event) {
  (void)app.post([&app, event] {
    if (auto window = app.window(kMainWindowLabel)) {
      (void)window->evaluate_script(page_event_script(event));
    }
  });
}

}  // namespace murra
