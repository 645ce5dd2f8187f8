#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace murra {

enum class PageEvent { opened, update, call_action, link, audio_outputs };

// Every event the program fires in the page, with its DOM name; the page API reference lists
// exactly these.
struct PageEventInfo {
  PageEvent event;
  std::string_view name;
};
std::span<const PageEventInfo> page_events();

// The event's DOM name, "murra:…".
std::string_view page_event_name(PageEvent event);

// The script that fires the event in the page: a plain, data-less DOM event on `window`.
std::string page_event_script(PageEvent event);

// Fires the event in the main window's page; any thread, never waits, nothing when there is no
// window.
void dispatch_page_event(shell::App& app, PageEvent event);

}  // namespace murra
