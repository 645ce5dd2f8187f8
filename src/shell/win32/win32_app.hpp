#pragma once

#include <memory>

#include "shell/builder.hpp"
#include "shell/win32/web_view_host.hpp"

namespace murra::shell::win32 {

// The Windows builder with the web view that `web_view` makes; make_builder() gives it the
// system's web view, tests a stand-in.
std::unique_ptr<Builder> make_win32_builder(WebViewFactory web_view);

// The command line as the system gave it, each argument as UTF-8, the program's path first.
std::vector<std::string> command_line_args();

}  // namespace murra::shell::win32
