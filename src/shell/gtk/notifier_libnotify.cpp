/*
 * Shows desktop notifications through libnotify and passes the user's action on to one handler.
 * Each show gives its libnotify object a copy of the notification and a pointer to the notifier,
 * from which on_action builds the activation. notify_init and notify_uninit act on the whole
 * process and frame the notifier's life.
 */
#include "shell/gtk/notifier_libnotify.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

#include "shell/gtk/glib_util.hpp"

namespace murra::shell::gtk {
namespace {

class LibnotifyNotifier;

// What a shown notification keeps until the user acts on it or it closes.
struct Shown {
  LibnotifyNotifier* owner;
  Notification notification;
};

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string identifier) : identifier_(std::move(identifier)) {
    notify_init(identifier_.c_str());
  }
  ~LibnotifyNotifier() override { notify_uninit(); }

  Result<void> show(const Notification& notification) override {
    NotifyNotification* shown =
        notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
    notify_notification_set_app_name(shown, identifier_.c_str());
    notify_notification_set_hint(shown, "desktop-entry", g_variant_new_string(identifier_.c_str()));
    auto* kept = new Shown{this, notification};
    // From here the libnotify object owns kept and deletes it through the last argument. The
    // action must be added before the show, because it is sent along with it.
    notify_notification_add_action(shown, "default", "Open", on_action, kept,
                                   [](gpointer data) { delete static_cast<Shown*>(data); });
    // The notification object must live until its action or its close arrives.
    g_signal_connect(shown, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(shown, &error)) {
      // Nothing was shown, so no close will come to drop this reference; dropping it here also
      // frees kept.
      g_object_unref(shown);
      return fail(take_error(error));
    }
    return {};
  }

  void on_activated(std::function<void(Activation)> handler) override {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }

 private:
  static void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* kept = static_cast<Shown*>(data);
    std::function<void(Activation)> handler;
    {
      std::lock_guard guard(kept->owner->lock_);
      // Copied out so that a handler may call on_activated without locking the same mutex again.
      handler = kept->owner->handler_;
    }
    if (handler) handler(Activation{action ? action : "", std::nullopt, kept->notification});
  }

  static void on_closed(NotifyNotification* shown, gpointer) { g_object_unref(shown); }

  std::string identifier_;
  std::mutex lock_;
  std::function<void(Activation)> handler_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& identifier) {
  return std::make_unique<LibnotifyNotifier>(identifier);
}

}  // namespace murra::shell::gtk
