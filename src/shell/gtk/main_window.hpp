/*
 * Declares the Window implementation that pairs a GTK widget with a WebKitGTK view. Objects come
 * out of create as shared pointers, since the constructor is private, and create also takes the
 * callbacks for window events and invocations. GTK and WebKit signals enter through static
 * functions, because a C callback has no object of its own; the trailing pointer argument is there
 * to carry it.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/crash_reloads.hpp"
#include "shell/gtk/bridge.hpp"

namespace murra::shell::gtk {

// A GTK window holding the web view. Main thread only.
class GtkWebWindow final : public Window {
 public:
  using EventSink = std::function<void(GtkWebWindow&, WindowEvent&)>;

  // The page starts loading at once, whether the window is shown or not.
  static Result<std::shared_ptr<GtkWebWindow>> create(const WindowDefinition& definition,
                                                      const std::string& identifier,
                                                      EventSink on_event, InvokeSink on_invoke);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> restore() override;
  Result<void> show() override;
  Result<void> focus(std::optional<std::string> activation_token) override;
  Result<void> hide() override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<void> request_user_attention() override;
  Result<void> set_theme(Theme theme) override;
  Result<void> evaluate_script(std::string script) override;

  bool alive() const { return window_ != nullptr; }
  void destroy();
  // Lends the pointer without adding a reference; a caller that keeps it beyond the window must
  // hold its own.
  WebKitWebView* web_view() const { return view_; }

 private:
  GtkWebWindow() = default;
  Result<void> gone() const;
  // For delete-event, TRUE stops GTK's default handling, which destroys the window, and FALSE lets
  // it go ahead.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  // As a GLib timer callback, its return value decides whether the timer stays; once it is
  // removed, the id in retry_source_ no longer names it.
  static gboolean on_retry(gpointer self);
  void schedule_retry();
  void cancel_retry();
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventSink on_event_;
  std::function<bool(const std::string&)> grants_media_;
  CrashReloads crash_reloads_;
  // Zero stands for no timer, as GLib never hands out 0 as a source id.
  guint retry_source_ = 0;  // the timer that reloads a page left stopped
};

}  // namespace murra::shell::gtk
