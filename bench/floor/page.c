// The extension floor's web process side: `window.murra` whose calls go to the window as user
// messages and whose answers come back the same way, as the program's extension does, with no
// other work: the call's text leaves as JSC writes it in UTF-8, as a byte string.
#include <webkit2/webkit-web-extension.h>

// Keeps the page script received at startup and runs it in each main frame whose window object is
// cleared, handing it two native functions. The script calls attach to leave its receiving
// function in receiver; from then on post sends each call's text to the view, and on_answer passes
// the reply's string to that function. Both statics belong to the whole process, so receiver is
// the function attached last.
static char* page_script;

static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* receive = data;
  WebKitUserMessage* answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  GVariant* text = answer != NULL ? webkit_user_message_get_parameters(answer) : NULL;
  // A failed send leaves no answer, and a reply that isn't a string is ignored; either way the
  // receiver isn't called, but its reference is still dropped below.
  if (text != NULL && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
    JSCValue* done = jsc_value_function_call(receive, G_TYPE_STRING,
                                             g_variant_get_string(text, NULL), G_TYPE_NONE);
    if (done != NULL) g_object_unref(done);
  }
  if (answer != NULL) g_object_unref(answer);
  g_object_unref(receive);
}

static JSCValue* receiver;

static void post(JSCValue* text, gpointer page) {
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  WebKitUserMessage* message = webkit_user_message_new(
      "floor.call", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  g_bytes_unref(bytes);
  // Each message holds its own reference to the receiver, because attach may replace the static
  // one before the answer comes; on_answer releases it.
  webkit_web_page_send_message_to_view(page, message, NULL, on_answer, g_object_ref(receiver));
}

static void attach(JSCValue* receive, gpointer data) {
  (void)data;
  if (receiver != NULL) g_object_unref(receiver);
  receiver = g_object_ref(receive);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                     WebKitFrame* frame, gpointer data) {
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // The script's value is itself a function that takes (post, attach), so evaluating it installs
  // nothing until the call below.
  JSCValue* setup = jsc_context_evaluate(context, page_script, -1);
  JSCValue* post_function = jsc_value_new_function(context, NULL, G_CALLBACK(post), page, NULL,
                                                   G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* attach_function = jsc_value_new_function(context, NULL, G_CALLBACK(attach), NULL, NULL,
                                                     G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* done = jsc_value_function_call(setup, JSC_TYPE_VALUE, post_function, JSC_TYPE_VALUE,
                                           attach_function, G_TYPE_NONE);
  if (done != NULL) g_object_unref(done);
  g_object_unref(setup);
  g_object_unref(post_function);
  g_object_unref(attach_function);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    const GVariant* data) {
  (void)extension;
  // The text is copied because it is needed at every later page load, after this call has
  // returned.
  page_script = g_variant_dup_string((GVariant*)data, NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), NULL);
}
