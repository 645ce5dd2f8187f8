#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/bridge_protocol.hpp"

namespace murra::shell::gtk {

// Gives the top document of `view` the page's `window.murra.invoke(command, args)`. The native
// handler lives in an isolated script world that page scripts and frames cannot reach; a small
// script in the page's own world relays calls to it through DOM events.
void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, std::string label,
                    InvokeSink sink);

}  // namespace murra::shell::gtk
