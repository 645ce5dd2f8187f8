#include "shell/gtk/bridge.hpp"

#include <jsc/jsc.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "build_config.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/page/page_messages.hpp"
#include "shell/json.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kWorld = "murra";
constexpr const char* kExtensionFile = "libmurra-page.so";
using page::kAnswerMessage;
using page::kCallMessage;

// The extension hands the page script its two ends: `post(text)` sends a call, and
// `attach(receive, refuse)` takes the answers and the calls that the window could not take, each
// with the call's text.
constexpr const char* kExtensionTransport = R"js(
  const send = post;
  const listen = (receive) => attach(receive, (call, error) => {
    let id;
    try { id = JSON.parse(call).id; } catch (ignored) {}
    receive(JSON.stringify({ murra: 1, id, ok: false, value: JSON.stringify(String(error)) }));
  });
)js";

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

// Through the script message handler, a page's text arrives as JSC writes it in JSON: a string
// literal. JSC's own UTF-8 of a string
// ends at a lone surrogate (which a page's own JSON.stringify can leave raw) and a C string at a
// NUL, and a call cut short gets no answer; the literal escapes both, and the JSON reader takes
// a lone surrogate for U+FFFD, as TextEncoder does.
std::string page_text(const char* literal) {
  auto tree = parse_json(literal != nullptr ? literal : "");
  return tree && tree->root().is_string() ? tree->root().string() : std::string();
}

std::optional<std::string> answer_for(Bridge& bridge, std::string_view text) {
  const char* uri = webkit_web_view_get_uri(bridge.view);
  return answer_bridge_message(text, bridge.label, uri ? uri : "", bridge.sink);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  // The call's UTF-8 as the page script wrote it, read where it lies.
  GVariant* call = webkit_user_message_get_parameters(message);
  std::string_view text;
  if (call != nullptr && g_variant_is_of_type(call, G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(call, &size, 1);
    if (bytes != nullptr) text = std::string_view(static_cast<const char*>(bytes), size);
  }
  auto answer = answer_for(*static_cast<Bridge*>(data), text);
  // An empty text tells the extension that the message was no call. A message carries UTF-8
  // only; the answer is written so, and any other byte would end the reply here.
  gchar* valid = g_utf8_make_valid(answer ? answer->c_str() : "", -1);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kAnswerMessage, g_variant_new_take_string(valid)));
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  gchar* literal = jsc_value_is_string(message) ? jsc_value_to_json(message, 0) : nullptr;
  auto answer = answer_for(*static_cast<Bridge*>(data), page_text(literal));
  g_free(literal);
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

std::optional<std::string> page_extension_folder() {
  std::error_code error;
  // Test builds can be pointed elsewhere, to run the page calls the other way.
  const char* test_folder =
      build::kTestBuild ? std::getenv("MURRA_TEST_PAGE_EXTENSION_DIR") : nullptr;
  if (test_folder != nullptr) {
    if (std::filesystem::exists(std::filesystem::path(test_folder) / kExtensionFile, error)) {
      return test_folder;
    }
    return std::nullopt;
  }
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // Beside the program in its build folder; under the prefix's lib/murra once installed.
  const auto here = program.parent_path();
  for (const auto& folder :
       {here / "web-extension", here.parent_path() / "lib/murra/web-extension"}) {
    if (std::filesystem::exists(folder / kExtensionFile, error)) return folder.string();
  }
  return std::nullopt;
}

void use_page_extension(WebKitWebContext* context, const std::string& folder,
                        const PageApiScope& scope) {
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  const std::string script =
      "((post, attach) => {\n" + bridge_page_script(kExtensionTransport, scope) + "\n})";
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(script.c_str()));
}

void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, std::string label,
                    InvokeSink sink, bool by_extension, const PageApiScope& scope) {
  auto* bridge = new Bridge{view, std::move(label), std::move(sink)};
  auto free_bridge = [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); };
  if (by_extension) {
    g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message), bridge,
                          free_bridge, GConnectFlags{});
    return;
  }
  g_signal_connect_data(content, "script-message-with-reply-received::murra",
                        G_CALLBACK(on_message), bridge, free_bridge, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "murra", kWorld);
  add_script(content, kRelayScript, kWorld);
  add_script(content, bridge_page_script(kPageTransport, scope).c_str(), nullptr);
}

}  // namespace murra::shell::gtk
