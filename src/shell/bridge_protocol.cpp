#include "shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

#include "shell/json.hpp"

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

std::optional<double> number_of(JsonValue value) {
  if (const auto* number = value.get_if<double>()) return *number;
  if (const auto* number = value.get_if<std::int64_t>()) return static_cast<double>(*number);
  if (const auto* number = value.get_if<std::uint64_t>()) return static_cast<double>(*number);
  return std::nullopt;
}

}  // namespace

std::string bridge_page_script(std::string_view transport) {
  std::string script(kPageScriptStart);
  script.append(transport).append(kPageScriptEnd);
  return script;
}

std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url) {
  auto tree = parse_json(message);
  if (!tree) return std::nullopt;
  auto call = tree->root();
  // Where a key repeats, the last one counts, as in the page's own JSON.parse.
  auto marker = call.find_last("murra");
  auto id = call.find_last("id");
  auto command = call.find_last("command");
  auto marker_number = marker ? number_of(*marker) : std::nullopt;
  auto id_number = id ? number_of(*id) : std::nullopt;
  if (!marker_number || *marker_number != 1 || !id_number || !command || !command->is_string()) {
    return std::nullopt;
  }
  BridgeCall out;
  out.id = *id_number;
  out.invoke.command = command->string();
  out.invoke.window_label = std::move(window_label);
  out.invoke.page_url = std::move(page_url);
  auto bytes = call.find_last("bytes");
  const bool* flag = bytes ? bytes->get_if<bool>() : nullptr;
  out.invoke.bytes_payload = flag != nullptr && *flag;
  auto args = call.find_last("args");
  out.invoke.args_json = args && args->is_string() ? args->string() : "{}";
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

std::optional<std::string> answer_bridge_message(std::string_view message, std::string window_label,
                                                 std::string page_url, const InvokeSink& sink) {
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
