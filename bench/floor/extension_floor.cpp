// The extension floor of bench/side_by_side.py: the bare floor window with the program's way of
// carrying page calls (a web process extension and user messages, bench/floor/page.c) and the
// program's reading of a call: its envelope reader and its JSON parse of the argument. It runs
// no command: each call is answered with null once its argument has been read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/bridge_protocol.hpp"
#include "shell/json.hpp"

namespace {

// The envelope is the program's: {"murra":1, "id", "command", "args", "bytes"}, written by the
// page's JSON.stringify, with the argument object as JSON text.
constexpr const char* kPageScript = R"js(((post, attach) => {
  const pending = new Map();
  let next = 0;
  attach((text) => {
    const reply = JSON.parse(text);
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const value = JSON.parse(reply.value);
    reply.ok ? call.resolve(value) : call.reject(value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    post(JSON.stringify({ murra: 1, id, command: String(command),
                          args: JSON.stringify(args === undefined ? {} : args), bytes: false }));
  });
  Object.defineProperty(window, 'murra', { value: Object.freeze({ invoke }) });
}))js";

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "floor.call") != 0) return FALSE;
  GVariant* text = webkit_user_message_get_parameters(message);
  std::string answer;
  gsize size = 0;
  const void* bytes = text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_BYTESTRING)
                          ? g_variant_get_fixed_array(text, &size, 1)
                          : nullptr;
  if (bytes != nullptr) {
    const std::string_view call_text(static_cast<const char*>(bytes), size);
    if (auto call = murra::shell::read_bridge_call(call_text, "", "")) {
      auto args = murra::parse_json(call->invoke.args_json);
      answer = murra::shell::bridge_reply(
          call->id, args ? murra::shell::InvokeResult("null")
                         : murra::shell::InvokeResult(std::unexpect, "\"bad\""));
    }
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new("floor.answer", g_variant_new_string(answer.c_str())));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: %s EXTENSION_FOLDER URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_web_extensions_directory(context, argv[1]);
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(kPageScript));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "extension floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
