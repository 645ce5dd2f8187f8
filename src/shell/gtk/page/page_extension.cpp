// Loaded by the web view into its web process: gives the top document of each page
// `window.murra`, whose calls go to the window as user messages and whose answers come back the
// same way. The page script itself comes from the program, in the extension's start data; this
// file only carries text between it and the program, without reading it.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "shell/gtk/page/page_messages.hpp"

namespace {

using murra::shell::gtk::page::kCallMessage;

std::string& page_script() {
  static std::string script;
  return script;
}

// One per page. Each new document of the top frame gets a new generation: an answer to a call of
// a document that is gone is dropped rather than handed to its successor.
struct PageBridge {
  JSCValue* receive = nullptr;
  JSCValue* refuse = nullptr;
  unsigned generation = 0;

  void drop() {
    if (receive != nullptr) g_object_unref(receive);
    if (refuse != nullptr) g_object_unref(refuse);
    receive = refuse = nullptr;
  }
  ~PageBridge() { drop(); }
};

using Shared = std::shared_ptr<PageBridge>;

struct Call {
  Shared bridge;
  unsigned generation;
  GBytes* text;  // the call's own bytes, kept for a refusal
  ~Call() { g_bytes_unref(text); }
};

void deliver(JSCValue* function, const char* first, const char* second) {
  JSCValue* result = second == nullptr
                         ? jsc_value_function_call(function, G_TYPE_STRING, first, G_TYPE_NONE)
                         : jsc_value_function_call(function, G_TYPE_STRING, first, G_TYPE_STRING,
                                                   second, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  PageBridge& bridge = *call->bridge;
  if (call->generation == bridge.generation && bridge.receive != nullptr) {
    GVariant* text = answer != nullptr ? webkit_user_message_get_parameters(answer) : nullptr;
    if (text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
      // An empty answer: the message was no call, so there is nobody to answer.
      const char* reply = g_variant_get_string(text, nullptr);
      if (reply[0] != '\0') deliver(bridge.receive, reply, nullptr);
    } else {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(call->text, &size));
      const std::string text = bytes != nullptr ? std::string(bytes, size) : std::string();
      deliver(bridge.refuse, text.c_str(),
              error != nullptr ? error->message : "the window gave no answer");
    }
  }
  if (error != nullptr) g_error_free(error);
  if (answer != nullptr) g_object_unref(answer);
}

struct Hooks {
  WebKitWebPage* page;
  Shared bridge;
  // Calls still on their way are answered to nobody once the page is gone.
  ~Hooks() {
    ++bridge->generation;
    bridge->drop();
  }
};

// A call's text is the page script's, written by the engine's own JSON.stringify, which escapes
// every lone surrogate and NUL: the engine's UTF-8 of it is the whole text, and it goes as those
// bytes, neither copied nor checked again here.
void post(JSCValue* text, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  GBytes* bytes = jsc_value_is_string(text) ? jsc_value_to_string_as_bytes(text)
                                            : g_bytes_new_static(nullptr, 0);
  WebKitUserMessage* message = webkit_user_message_new(
      kCallMessage, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  webkit_web_page_send_message_to_view(hooks->page, message, nullptr, on_answer,
                                       new Call{hooks->bridge, hooks->bridge->generation, bytes});
}

void attach(JSCValue* receive, JSCValue* refuse, gpointer data) {
  PageBridge& bridge = *static_cast<Hooks*>(data)->bridge;
  bridge.drop();
  bridge.receive = JSC_VALUE(g_object_ref(receive));
  bridge.refuse = JSC_VALUE(g_object_ref(refuse));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  // Only the top document of the page's own world: frames and other worlds get nothing.
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  auto* hooks = static_cast<Hooks*>(g_object_get_data(G_OBJECT(page), "murra-bridge"));
  if (hooks == nullptr || page_script().empty()) return;
  ++hooks->bridge->generation;
  hooks->bridge->drop();
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* setup = jsc_context_evaluate(context, page_script().c_str(), -1);
  JSCValue* post_function = jsc_value_new_function(context, nullptr, G_CALLBACK(post), hooks,
                                                   nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* attach_function =
      jsc_value_new_function(context, nullptr, G_CALLBACK(attach), hooks, nullptr, G_TYPE_NONE, 2,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  if (setup != nullptr && jsc_value_is_function(setup)) {
    JSCValue* done = jsc_value_function_call(setup, JSC_TYPE_VALUE, post_function, JSC_TYPE_VALUE,
                                             attach_function, G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("The page bridge could not start: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (setup != nullptr) g_object_unref(setup);
  g_object_unref(post_function);
  g_object_unref(attach_function);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* hooks = new Hooks{page, std::make_shared<PageBridge>()};
  g_object_set_data_full(G_OBJECT(page), "murra-bridge", hooks,
                         [](gpointer data) { delete static_cast<Hooks*>(data); });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) return;
  page_script() = g_variant_get_string(variant, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
