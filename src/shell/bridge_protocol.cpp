#include "shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

namespace murra::shell {
namespace {

// The part of the page's script that every transport shares. `window.murra` is fixed and
// frozen; each call waits for the answer with its id.
constexpr std::string_view kPageScriptStart = "(() => {\n";
constexpr std::string_view kPageScriptEnd = R"js(
  const pending = new Map();
  let next = 0;
  listen((text) => {
    let reply;
    try { reply = JSON.parse(text); } catch (error) { return; }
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
    send(JSON.stringify({ murra: 1, id, command: String(command), args: text, bytes }));
  });
  Object.defineProperty(window, 'murra', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false });
})();)js";

constexpr const char* kInternalFailure = "the command failed inside Murra";

}  // namespace

std::string bridge_page_script(std::string_view transport) {
  std::string script(kPageScriptStart);
  script.append(transport).append(kPageScriptEnd);
  return script;
}

std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url) {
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
  out.id = id->get<double>();
  out.invoke.command = command->get<std::string>();
  out.invoke.window_label = std::move(window_label);
  out.invoke.page_url = std::move(page_url);
  auto bytes = call.find("bytes");
  out.invoke.bytes_payload = bytes != call.end() && bytes->is_boolean() && bytes->get<bool>();
  auto args = call.find("args");
  out.invoke.args_json = args != call.end() && args->is_string() ? args->get<std::string>() : "{}";
  return out;
}

std::string bridge_reply(double id, const InvokeResult& result) {
  nlohmann::ordered_json reply;
  reply["murra"] = 1;
  reply["id"] = id;
  reply["ok"] = result.has_value();
  reply["value"] = result ? *result : result.error();
  // Text that is not UTF-8 is carried with U+FFFD rather than refused.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> answer_bridge_message(std::string_view message,
                                                 std::string window_label, std::string page_url,
                                                 const InvokeSink& sink) {
  auto call = read_bridge_call(message, std::move(window_label), std::move(page_url));
  if (!call) return std::nullopt;
  InvokeResult result;
  try {
    result = sink(std::move(call->invoke));
  } catch (...) {
    result = std::unexpected(nlohmann::json(kInternalFailure).dump());
  }
  return bridge_reply(call->id, result);
}

}  // namespace murra::shell
