#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/config.hpp"

namespace murra::shell {

// The page's `window.murra.invoke(command, args)` and what travels between it and the native
// side, the same over every transport. A call is one JSON text
// {"murra":1, "id", "command", "args", "bytes"} where `args` is the argument object as JSON text;
// its answer is {"murra":1, "id", "ok", "value"} where `value` is the result or failure as JSON
// text, so that the page parses it itself and an object's keys keep their order.

// The page-side script around a transport. `transport` is JavaScript that defines, in the
// scope it runs in, `send(text)` (hands a call to the native side) and `listen(receive)` (calls
// `receive(text)` with each answer); it may `return` early to leave `window.murra` undefined.
// The Badging API is defined only in a top document within `scope`.
std::string bridge_page_script(std::string_view transport, const PageApiScope& scope);

struct BridgeCall {
  double id = 0;
  Invoke invoke;
};

// Null for a message that is not a bridge call.
std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url);

// The JSON text of the answer to call `id`.
std::string bridge_reply(double id, const InvokeResult& result);

// Reads a page's message, runs the call and writes its answer; null for a message that is not a
// call. Nothing thrown below reaches the transport: such a call is refused with a fixed text.
std::optional<std::string> answer_bridge_message(std::string_view message, std::string window_label,
                                                 std::string page_url, const InvokeSink& sink);

}  // namespace murra::shell
