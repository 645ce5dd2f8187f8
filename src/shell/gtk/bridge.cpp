#include "shell/gtk/bridge.hpp"

#include <jsc/jsc.h>

#include "shell/bridge_protocol.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kWorld = "murra";

// The page's world reaches the native side only through DOM events whose detail is the call's
// or the answer's JSON text: only text crosses between script worlds.
constexpr const char* kPageTransport = R"js(
  const send = (text) => document.dispatchEvent(new CustomEvent('murra-bridge-call', { detail: text }));
  const listen = (receive) =>
    document.addEventListener('murra-bridge-reply', (event) => receive(event.detail));
)js";

// The isolated world: the only place that sees the native handler. A call that the handler
// cannot take is refused here, with the id the page waits on.
constexpr const char* kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.murra;
  const answer = (detail) =>
    document.dispatchEvent(new CustomEvent('murra-bridge-reply', { detail }));
  document.addEventListener('murra-bridge-call', async (event) => {
    try {
      const reply = await handler.postMessage(event.detail);
      if (reply) answer(reply);
    } catch (error) {
      // The id is read only now: a call that went through needs none of it here.
      let id;
      try { id = JSON.parse(event.detail).id; } catch (ignored) {}
      answer(JSON.stringify({ murra: 1, id, ok: false, value: JSON.stringify(String(error)) }));
    }
  });
})();)js";

struct Bridge {
  WebKitWebView* view;
  std::string label;
  InvokeSink sink;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  const char* uri = webkit_web_view_get_uri(bridge->view);
  auto answer =
      answer_bridge_message(text ? text : "", bridge->label, uri ? uri : "", bridge->sink);
  g_free(text);
  // An empty text tells the relay that the message was no call.
  JSCValue* value =
      jsc_value_new_string(jsc_value_get_context(message), answer ? answer->c_str() : "");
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
  add_script(content, bridge_page_script(kPageTransport).c_str(), nullptr);
}

}  // namespace murra::shell::gtk
