#include "shell/gtk/main_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/wayland_activation.hpp"
#include "shell/permissions.hpp"
#include "shell/report.hpp"
#include "shell/spelling.hpp"
#include "shell/url.hpp"

namespace murra::embedded {
// An array declared without its length has no sizeof here, so each image comes with its size as a
// second symbol.
extern const unsigned char icon_32[];
extern const unsigned long icon_32_size;
extern const unsigned char icon_128[];
extern const unsigned long icon_128_size;
extern const unsigned char icon_256[];
extern const unsigned long icon_256_size;
}  // namespace murra::embedded

namespace murra::shell::gtk {
namespace {

// Returns a reference that the caller must release, or null when the data cannot be decoded; the
// reason for a failure is not kept.
GdkPixbuf* pixbuf_from_png(const unsigned char* data, unsigned long size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, data, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out, so without this reference the image would go with
    // the loader below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// An image that fails to decode is left out and the others are still used.
void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  const std::pair<const unsigned char*, unsigned long> images[] = {
      {embedded::icon_32, embedded::icon_32_size},
      {embedded::icon_128, embedded::icon_128_size},
      {embedded::icon_256, embedded::icon_256_size},
  };
  for (auto [data, size] : images) {
    if (GdkPixbuf* pixbuf = pixbuf_from_png(data, size)) icons = g_list_append(icons, pixbuf);
  }
  // GTK takes its own references to the icons, so the list and the references made here are
  // released right after.
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// A window manager reads the icons as it maps a window, and the largest ones alone are a quarter
// of a megabyte: they go on just after the first map, not before it.
gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_map), nullptr);
  set_window_icons(GTK_WINDOW(window));
  return FALSE;
}

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// GTK parses its theme when it makes the default settings, and again each time the dark
// preference is set. Settings made here start with the preference as their default, so the theme
// is parsed once, in the variant the window wants.
GtkSettings* settings_preferring(bool dark) {
  // Referencing the class installs its properties without making a settings object, so the default
  // can be changed before the first object reads it.
  auto* type_class = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS));
  GParamSpec* spec = g_object_class_find_property(type_class, kPreferDark);
  GtkSettings* settings = nullptr;
  if (spec != nullptr && G_IS_PARAM_SPEC_BOOLEAN(spec)) {
    auto* preference = G_PARAM_SPEC_BOOLEAN(spec);
    // The changed default counts only while the settings object is being made. If one exists
    // already, the call below just returns it, and apply_theme has to set the property itself.
    const gboolean saved = preference->default_value;
    preference->default_value = dark;
    settings = gtk_settings_get_default();
    // Resetting the preference (the system theme) still finds GTK's own default.
    preference->default_value = saved;
  } else {
    settings = gtk_settings_get_default();
  }
  g_type_class_unref(type_class);
  return settings;
}

// The settings object is shared by the whole process, so this changes every GTK window in it and
// not just one. A theme that is neither system nor dark is applied as light.
void apply_theme(Theme theme) {
  if (theme == Theme::system) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      gtk_settings_reset_property(settings, kPreferDark);
    }
    return;
  }
  const gboolean dark = theme == Theme::dark;
  GtkSettings* settings = settings_preferring(dark);
  if (settings == nullptr) return;
  // Starts as the opposite of what is wanted, so that a read that fills in nothing leads to a set
  // and is not mistaken for a match. Going from dark to light, the read gives TRUE against a
  // wanted FALSE and the property is set; asking for light again reads FALSE and skips it.
  gboolean current = !dark;
  g_object_get(settings, kPreferDark, &current, nullptr);
  // Setting it, even to the value it holds, would parse the theme again.
  if (current != dark) g_object_set(settings, kPreferDark, dark, nullptr);
}

void open_in_browser(const char* uri) {
  if (uri == nullptr) return;
  const auto address = browser_address(uri);
  if (!address) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
    report("Couldn't open the link in the browser: ", take_error(error));
  }
}

// Finds the feature by comparing identifiers over the full list. An identifier that the installed
// WebKit does not know matches nothing and leaves the settings as they were.
void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

WebKitWebContext* make_context(const std::string& identifier) {
  auto data_home = user_dir("XDG_DATA_HOME", ".local/share");
  auto cache_home = user_dir("XDG_CACHE_HOME", ".cache");
  // With no home folder at all the page's storage lasts only as long as the process.
  if (!data_home || !cache_home) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
  }
  auto data = *data_home / identifier / "webview";
  auto cache = *cache_home / identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Cookies would otherwise live only as long as the process.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), (data / "cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  return context;
}

// Text fields are checked in the languages of the user's locale.
void start_spell_checking(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  auto languages = spell_checking_languages(names);
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
  }
}

// A language's dictionary takes tens of milliseconds and some megabytes to load, which a start
// need not wait for and a page that is only looked at never needs: it is loaded when the first
// key is typed in the window, before the page sees that key.
gboolean on_first_key(GtkWidget* window, GdkEventKey*, gpointer context) {
  start_spell_checking(WEBKIT_WEB_CONTEXT(context));
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_key), context);
  return FALSE;
}

// Ctrl+W asks to close the window like its close button, so it goes to the tray.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  // The mask drops Caps Lock and Num Lock, so the shortcut works while they are on. Shift stays
  // in, so Ctrl+Shift+W does not compare equal to Control alone and goes on to the page.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_w) {
    // This raises the same delete-event as the close button, so on_delete and its veto apply here
    // too. Returning TRUE then keeps the key from the page.
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(const WindowDefinition& definition,
                                                           const std::string& identifier,
                                                           EventSink on_event,
                                                           InvokeSink on_invoke) {
  std::shared_ptr<GtkWebWindow> self(new GtkWebWindow());
  self->label_ = definition.label;
  self->on_event_ = std::move(on_event);
  self->grants_media_ = definition.grants_media;
  apply_theme(definition.theme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("cannot create the window");
  self->window_ = window;
  g_object_ref_sink(window);
  gtk_window_set_title(GTK_WINDOW(window), definition.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), definition.width, definition.height);
  GdkGeometry hints{};
  hints.min_width = definition.min_width;
  hints.min_height = definition.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, definition.developer_tools);
  if (!definition.background_throttling) {
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
    disable_feature(settings, "HiddenPageDOMTimerThrottlingAutoIncreases");
    disable_feature(settings, "HiddenPageCSSAnimationSuspension");
  }
  WebKitWebContext* context = make_context(identifier);
  // The extension carries page calls at less cost than the script message handler.
  const auto extension = page_extension_folder();
  if (extension) {
    use_page_extension(context, *extension, definition.page_api);
  } else {
    report("The page bridge's web process extension is missing: page calls take the slower way",
           "");
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "user-content-manager", content, nullptr));
  install_bridge(view, content, definition.label, std::move(on_invoke), extension.has_value(),
                 definition.page_api);
  g_object_unref(settings);
  g_object_unref(context);
  g_object_unref(content);
  self->view_ = view;
  GdkRGBA background{definition.background.red / 255.0, definition.background.green / 255.0,
                     definition.background.blue / 255.0, definition.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto* raw = self.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect_data(
      window, "key-press-event", G_CALLBACK(on_first_key),
      g_object_ref(webkit_web_view_get_context(view)),
      [](gpointer context, GClosure*) { g_object_unref(context); }, GConnectFlags{});
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), raw);

  webkit_web_view_load_uri(view, definition.url.c_str());
  if (definition.visible) gtk_widget_show(window);
  return self;
}

GtkWebWindow::~GtkWebWindow() {
  destroy();
}

// May be called more than once: after the first time window_ is null and only the timer is looked
// at.
void GtkWebWindow::destroy() {
  cancel_retry();
  if (window_ == nullptr) return;
  // gtk_widget_destroy runs on_destroy before it returns, and that clears window_. The copy is
  // what remains to release the reference taken in create.
  GtkWidget* window = window_;
  gtk_widget_destroy(window);
  g_object_unref(window);
}

Result<void> GtkWebWindow::gone() const {
  return fail("the window is gone");
}

Result<void> GtkWebWindow::restore() {
  if (!alive()) return gone();
  // This undoes minimising only; bringing back a hidden window is left to show() and focus().
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebWindow::show() {
  if (!alive()) return gone();
  // A page that stopped for good comes back when the user asks for the window.
  if (crash_reloads_.stopped()) {
    // The pending retry goes first, since the reload below takes its place and the timer would
    // otherwise still fire.
    cancel_retry();
    crash_reloads_.revived();
    report("The page is reloaded as the window is brought forward", "");
    webkit_web_view_reload(view_);
  }
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkWebWindow::focus(std::optional<std::string> activation_token) {
  if (!alive()) return gone();
  // A fresh server time lets the window manager treat this as the user's own request, so that
  // a second start or a notification click can bring the window to the front.
  guint32 time = GDK_CURRENT_TIME;
  // There is no surface until the window is realized, and the server time exists only on X11. In
  // both other cases GDK_CURRENT_TIME is passed on.
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  // On Wayland GTK's own request carries no input serial and is refused; only the token of the
  // user's action, handed on by whoever saw it, raises a window that is already mapped.
  if (activation_token && !activation_token->empty()) {
    (void)wayland_activate(window_, *activation_token);
  }
  return {};
}

Result<void> GtkWebWindow::hide() {
  if (!alive()) return gone();
  gtk_widget_hide(window_);
  return {};
}

Result<bool> GtkWebWindow::is_visible() const {
  if (!alive()) return std::unexpected(Error{"the window is gone"});
  // This is GTK's own shown flag, so a window that is minimised or covered by others still counts
  // as visible.
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> GtkWebWindow::is_focused() const {
  if (!alive()) return std::unexpected(Error{"the window is gone"});
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
}

Result<void> GtkWebWindow::request_user_attention() {
  if (!alive()) return gone();
  // An active window is skipped because the user is already there, and because the hint is cleared
  // by on_focus_in, which would not run until focus had left and come back.
  if (!gtk_window_is_active(GTK_WINDOW(window_))) {
    // GTK's urgency hint does nothing on Wayland, where an activation stands in for it.
    if (!wayland_request_attention(window_)) gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
  }
  return {};
}

Result<void> GtkWebWindow::set_theme(Theme theme) {
  if (!alive()) return gone();
  apply_theme(theme);
  return {};
}

// Success means that the script was handed to WebKit, not that it ran: no callback is given, so
// its result and its errors reach no one. The length is passed in bytes and the text is not
// measured by its terminator.
Result<void> GtkWebWindow::evaluate_script(std::string script) {
  if (!alive() || view_ == nullptr) return gone();
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// The sink answers through veto_close in the event it is given. TRUE keeps the window, FALSE lets
// GTK destroy it, and with no sink the event's initial value decides.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (self->on_event_) self->on_event_(*self, event);
  return event.veto_close;
}

// Runs whether destroy() or GTK ended the window. The timer must go as well, as it would otherwise
// fire for a page that no longer exists.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->cancel_retry();
  self->window_ = nullptr;
  self->view_ = nullptr;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  // FALSE lets GTK's own focus handling go on after this.
  return FALSE;
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "the web process ran out of memory"
                        : "the web process was ended";
  // The budget is asked before each reload, so a page that crashes as soon as it loads cannot keep
  // the program reloading without end. The steady clock keeps changes of the system time out of
  // the count.
  if (!self->crash_reloads_.take(std::chrono::steady_clock::now())) {
    report("The page stopped and was not reloaded again: ", why);
    self->schedule_retry();
    return;
  }
  report("The page stopped and is reloaded: ", why);
  webkit_web_view_reload(view);
}

// A page left stopped is not left for good: once its budget allows, it is tried again.
void GtkWebWindow::schedule_retry() {
  // Dropping any earlier timer first keeps at most one pending, the one whose id is in
  // retry_source_.
  cancel_retry();
  auto at = crash_reloads_.retry_at();
  // Without a time to wait for no timer is set, and a stopped page then waits for show().
  if (!at) return;
  // Rounded up so that the timer does not fire before the budget has room: 1500.2 ms becomes 1501,
  // while 1500 would wake early and could be refused once more.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
  // A moment already past gives a negative wait, which becomes 0 and fires at the next turn of the
  // main loop. The upper bound keeps the cast to guint from wrapping.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, G_MAXUINT);
  retry_source_ = g_timeout_add(static_cast<guint>(ms), on_retry, this);
}

void GtkWebWindow::cancel_retry() {
  // Zero stands for no timer; GLib complains when asked to remove a source that is not there.
  if (retry_source_ != 0) g_source_remove(retry_source_);
  retry_source_ = 0;
}

gboolean GtkWebWindow::on_retry(gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. Otherwise
  // cancel_retry, reached through schedule_retry below, would remove the source that is running
  // now.
  self->retry_source_ = 0;
  if (!self->view_ || !self->crash_reloads_.stopped()) return G_SOURCE_REMOVE;
  if (self->crash_reloads_.take(std::chrono::steady_clock::now())) {
    report("The page left stopped is reloaded: its budget of reloads has room again", "");
    webkit_web_view_reload(self->view_);
  } else {
    // A new timer is made because the wait has to be worked out afresh; repeating this one would
    // reuse the old interval.
    self->schedule_retry();
  }
  return G_SOURCE_REMOVE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED) {
    WindowEvent loaded{WindowEvent::Kind::page_loaded};
    if (self->on_event_) self->on_event_(*self, loaded);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->cancel_retry();
  self->crash_reloads_.revived();
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Null tells WebKit that no new view was made, so the page gets no second window inside the
  // program.
  return nullptr;
}

gboolean GtkWebWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                             gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page = uri ? uri : "";
  const auto granted = [&](PermissionKind kind) {
    return permission_granted(kind, page, self->grants_media_);
  };
  bool allowed = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    // A capture of the screen is a user-media request too: it is told apart first.
    if (webkit_user_media_permission_is_for_display_device(media)) {
      allowed = granted(PermissionKind::screen);
    } else {
      allowed = (audio || video) && (!audio || granted(PermissionKind::microphone)) &&
                (!video || granted(PermissionKind::camera));
    }
  } else {
    allowed = granted(PermissionKind::other);
  }
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves every other decision, such as navigation within the view, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Ignoring the decision stops WebKit from going on to the create signal, where on_create would
  // open the same address a second time.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace murra::shell::gtk
