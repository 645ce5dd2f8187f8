#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/bridge_protocol.hpp"

namespace murra::shell::gtk {

// The folder of the web process extension that carries page calls, if it is installed.
std::optional<std::string> page_extension_folder();

// Has the web processes of `context` load the extension in `folder`, with the page script.
void use_page_extension(WebKitWebContext* context, const std::string& folder,
                        const PageApiScope& scope);

// Gives the top document of `view` the page's `window.murra.invoke(command, args)`. By the
// extension (see use_page_extension), the calls come as user messages from the web process,
// which gives the bridge to the top frame only. Without it, the native handler lives in an
// isolated script world that page scripts and frames cannot reach, and a small script in the
// page's own world relays calls to it through DOM events.
void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, std::string label,
                    InvokeSink sink, bool by_extension, const PageApiScope& scope);

}  // namespace murra::shell::gtk
