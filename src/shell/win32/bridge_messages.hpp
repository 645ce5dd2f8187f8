#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace murra::shell::win32 {

// The page's `window.murra.invoke(command, args)`: each call goes to the host as one JSON text
// {id, command, args, bytes} where `args` is the argument object as JSON text, and comes back as
// {id, ok, value} where `value` is the result or failure as JSON text, so that the page parses
// it itself and an object's keys keep their order.
extern const char kBridgePageScript[];

struct BridgeCall {
  double id = 0;
  Invoke invoke;
};

// Null for a message that is not a bridge call.
std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url);

// The JSON text of the answer to call `id`.
std::string bridge_reply(double id, const InvokeResult& result);

}  // namespace murra::shell::win32
