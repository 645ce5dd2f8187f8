#include "shell/gtk/bridge.hpp"

#include <jsc/jsc.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace murra::shell::gtk {
namespace {

constexpr const char* kWorld = "murra";

// The page's world: `window.murra` is fixed and frozen; each call is a DOM event whose detail is
// JSON text (only text crosses between worlds), answered by another event with the same id.
constexpr const char* kPageScript = R"js((() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener('murra-bridge-reply', (event) => {
    const reply = JSON.parse(event.detail);
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const value = reply.value === undefined ? null : JSON.parse(reply.value);
    reply.ok ? call.resolve(value) : call.reject(value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let text;
    try {
      text = bytes ? null : JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      pending.delete(id);
      reject(String(error));
      return;
    }
    document.dispatchEvent(new CustomEvent('murra-bridge-call', {
      detail: JSON.stringify({ id, command: String(command), args: text, bytes }) }));
  });
  Object.defineProperty(window, 'murra', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false });
})();)js";

// The isolated world: the only place that sees the native handler.
constexpr const char* kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.murra;
  document.addEventListener('murra-bridge-call', async (event) => {
    let id;
    try {
      const call = JSON.parse(event.detail);
      id = call.id;
      const answer = await handler.postMessage(event.detail);
      document.dispatchEvent(new CustomEvent('murra-bridge-reply', {
        detail: JSON.stringify({ id, ...JSON.parse(answer) }) }));
    } catch (error) {
      document.dispatchEvent(new CustomEvent('murra-bridge-reply', {
        detail: JSON.stringify({ id, ok: false, value: JSON.stringify(String(error)) }) }));
    }
  });
})();)js";

struct Bridge {
  WebKitWebView* view;
  std::string label;
  InvokeSink sink;
};

std::string answer(bool ok, const std::string& value_json) {
  return nlohmann::json{{"ok", ok}, {"value", value_json}}.dump();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  std::string result;
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto call = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call["command"].is_string()) {
    result = answer(false, nlohmann::json("malformed bridge call").dump());
  } else {
    Invoke invoke;
    invoke.command = call["command"].get<std::string>();
    invoke.window_label = bridge->label;
    const char* uri = webkit_web_view_get_uri(bridge->view);
    invoke.page_url = uri ? uri : "";
    invoke.bytes_payload = call["bytes"].is_boolean() && call["bytes"].get<bool>();
    invoke.args_json = call["args"].is_string() ? call["args"].get<std::string>() : "{}";
    auto outcome = bridge->sink(std::move(invoke));
    result = outcome ? answer(true, *outcome) : answer(false, outcome.error());
  }
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), result.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, std::string label,
                    InvokeSink sink) {
  auto* bridge = new Bridge{view, std::move(label), std::move(sink)};
  g_signal_connect_data(
      content, "script-message-with-reply-received::murra", G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "murra", kWorld);
  add_script(content, kRelayScript, kWorld);
  add_script(content, kPageScript, nullptr);
}

}  // namespace murra::shell::gtk
