#pragma once

#include "shell/app.hpp"

namespace murra {

enum class PageEvent { opened, update };

// The script that fires the event in the page: a plain, data-less DOM event on `window`.
const char* page_event_script(PageEvent event);

// Fires the event in the main window's page; any thread, never waits, nothing when there is no
// window.
void dispatch_page_event(shell::App& app, PageEvent event);

}  // namespace murra
