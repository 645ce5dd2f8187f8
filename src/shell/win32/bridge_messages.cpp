/*
 * Carries calls between a web page and the host as JSON text. The page script numbers each call,
 * keeps its promise under that number and posts the message; read_bridge_call turns the message
 * into a BridgeCall, and bridge_reply builds the answer that settles the promise with the same id.
 * Both directions carry the marker murra = 1, and messages without it are ignored.
 */
#include "shell/win32/bridge_messages.hpp"

#include <nlohmann/json.hpp>

namespace murra::shell::win32 {

// The web view's message channel is held from document start, before page scripts run, and only
// the top document gets the function: frames never reach the native side.
const char kBridgePageScript[] = R"js((() => {
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const channel = window.chrome.webview;
  const post = channel.postMessage.bind(channel);
  const pending = new Map();
  let next = 0;
  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.data); } catch (error) { return; }
    if (!reply || reply.murra !== 1) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const value = reply.value === undefined ? null : JSON.parse(reply.value);
    reply.ok ? call.resolve(value) : call.reject(value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let text;
    try {
      text = bytes ? null : JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      reject(String(error));
      return;
    }
    pending.set(id, { resolve, reject });
    post(JSON.stringify({ murra: 1, id, command: String(command), args: text, bytes }));
  });
  Object.defineProperty(window, 'murra', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false });
})();)js";

std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so ends as no call.
  auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return std::nullopt;
  auto marker = call.find("murra");
  auto id = call.find("id");
  auto command = call.find("command");
  if (marker == call.end() || *marker != 1 || id == call.end() || !id->is_number() ||
      command == call.end() || !command->is_string()) {
    return std::nullopt;
  }
  BridgeCall out;
  // Kept as a double like the page's own numbers. Id 5 goes back as 5.0, which the page parses to
  // 5 and finds in its map.
  out.id = id->get<double>();
  out.invoke.command = command->get<std::string>();
  // The label and the address come from the caller, not from the message, so a page cannot name
  // another window or address for itself.
  out.invoke.window_label = std::move(window_label);
  out.invoke.page_url = std::move(page_url);
  auto bytes = call.find("bytes");
  out.invoke.bytes_payload = bytes != call.end() && bytes->is_boolean() && bytes->get<bool>();
  auto args = call.find("args");
  // For a byte payload the page sends null here, so the arguments become an empty object and only
  // the flag tells that bytes were meant.
  out.invoke.args_json = args != call.end() && args->is_string() ? args->get<std::string>() : "{}";
  return out;
}

std::string bridge_reply(double id, const InvokeResult& result) {
  nlohmann::ordered_json reply;
  reply["murra"] = 1;
  reply["id"] = id;
  reply["ok"] = result.has_value();
  // The value is JSON text placed inside a JSON string, so it is quoted a second time and the page
  // parses it separately. Text that is not UTF-8 makes dump() throw.
  reply["value"] = result ? *result : result.error();
  return reply.dump();
}

}  // namespace murra::shell::win32
