// The floor that the program is measured against: a bare web view window that loads a URL and
// answers each page message at once. Its bridge has the isolation that the program's has: a
// handler in an isolated world, relayed from the page's world by DOM events of JSON text, which is
// also the program's own way when its web process extension is missing. A close hides the window,
// as the program's close to the tray does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kRelay[] =
    "(() => { const handler = window.webkit.messageHandlers.floor;"
    "document.addEventListener('floor-call', async (event) => {"
    "  const reply = await handler.postMessage(event.detail);"
    "  document.dispatchEvent(new CustomEvent('floor-reply', { detail: reply })); }); })();";

static const char kPage[] =
    "(() => { const pending = new Map(); let next = 0;"
    "document.addEventListener('floor-reply', (event) => {"
    "  const reply = JSON.parse(event.detail); const call = pending.get(reply.id);"
    "  if (call) { pending.delete(reply.id); call(null); } });"
    "const invoke = (command, args) => new Promise((resolve) => {"
    "  const id = ++next; pending.set(id, resolve);"
    "  document.dispatchEvent(new CustomEvent('floor-call', { detail: JSON.stringify("
    "    { id, command: String(command), args: JSON.stringify(args === undefined ? {} : args) })"
    "  })); });"
    "Object.defineProperty(window, 'murra', { value: Object.freeze({ invoke }) }); })();";

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

static void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               NULL, NULL)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", "floor");
  add_script(content, kRelay, "floor");
  add_script(content, kPage, NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
