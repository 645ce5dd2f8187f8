#include "shell/gtk/notifier_dbus.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/gtk/glib_util.hpp"
#include "shell/report.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// A server that does not tell its capabilities in this time is taken to have no buttons.
constexpr gint kCapabilitiesTimeoutMs = 5000;
// The urgency hint's "critical".
constexpr guchar kCriticalUrgency = 2;
// Servers that never close what was clicked would otherwise make the table grow for ever.
constexpr std::size_t kKeptShown = 256;
// Shows that wait for a connection; past this many, further ones fail at once.
constexpr std::size_t kWaitingShows = 64;

// A GLib callback's hold on state that may be gone when the callback runs.
template <class T>
struct Weak {
  std::weak_ptr<T> target;
  std::shared_ptr<T> lock() const { return target.lock(); }
};

// Runs `work` on the default main context: at once when this thread owns it, else soon after.
void on_main_context(std::function<void()> work) {
  // The function goes on the heap because it may run after this frame has returned; GLib calls the
  // second lambda to delete it when the source is done.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// D-Bus strings must be UTF-8 without NUL bytes. Given a length, g_utf8_validate rejects an
// embedded NUL too, and a bad byte then becomes U+FFFD: the bytes 'a', 0xFF, 'b' come out as 'a',
// U+FFFD, 'b'.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = made;
  g_free(made);
  return out;
}

// Everything lives on the default main context, except the click handler, which any thread may
// set.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::string identifier, std::string app_name)
      : identifier_(std::move(identifier)), app_name_(std::move(app_name)) {}

  ~Core() { drop_connection(); }

  void set_handler(std::function<void(Activation)> handler) {
    std::lock_guard guard(handler_lock_);
    handler_ = std::move(handler);
  }

  // Closes what the server shows of the group; a show it has not answered yet is closed as soon
  // as its id comes, and one still waiting for the bus is never sent.
  void withdraw(const std::string& group) {
    std::erase_if(waiting_, [&](const Waiting& item) { return item.notification.group == group; });
    auto [from, to] = unanswered_.equal_range(group);
    for (auto at = from; at != to; ++at) {
      // Pending owns the flag, so a failed lock means the answer has already been handled. A set
      // flag makes on_notified close the id instead of keeping it.
      if (auto flag = at->second.lock()) *flag = true;
    }
    unanswered_.erase(from, to);
    for (auto at = shown_.begin(); at != shown_.end();) {
      if (at->second.notification.group != group) {
        ++at;
        continue;
      }
      // A filled shown_ implies a live connection, since drop_connection empties it, so close has
      // a bus to call.
      close(at->first);
      std::erase(order_, at->first);
      at = shown_.erase(at);
    }
  }

  // A show waits for the connection and for the server's capabilities, which tell whether the
  // notification's own buttons can go with it.
  void show(Notification notification, Notifier::Failed failed) {
    if (connection_ != nullptr && capabilities_known_) {
      notify(std::move(notification), std::move(failed));
      return;
    }
    if (waiting_.size() == kWaitingShows) {
      failed(Error{"too many notifications wait for the session bus"});
      return;
    }
    waiting_.push_back({std::move(notification), std::move(failed)});
    if (connection_ == nullptr) connect();
  }

 private:
  struct Waiting {
    Notification notification;
    Notifier::Failed failed;
  };
  void close(guint32 id) {
    g_dbus_connection_call(connection_, kName, kPath, kName, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_close_answered, nullptr);
  }

  static void on_close_answered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A notification that the user or the server closed first is gone all the same.
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
  }

  struct Shown {
    Notification notification;
    std::optional<std::string> token;
  };

  // A bus that went away may be back: each need after a loss tries afresh.
  void connect() {
    // One attempt serves the whole queue; a second would bring a connection that overwrites the
    // first in adopt.
    if (connecting_) return;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      fail_waiting(take_error(error));
      return;
    }
    connecting_ = true;
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_connected, new Weak<Core>{weak_from_this()});
    g_free(address);
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak<Core>> weak(static_cast<Weak<Core>*>(data));
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    auto self = weak->lock();
    if (!self) {
      if (connection != nullptr) g_object_unref(connection);
      if (error != nullptr) g_error_free(error);
      return;
    }
    self->connecting_ = false;
    if (connection == nullptr) {
      self->fail_waiting(take_error(error));
      return;
    }
    self->adopt(connection);
  }

  // Each owner of the name is a server of its own: what it can show, and the ids it gave.
  void ask_server() {
    capabilities_known_ = false;
    actions_ = false;
    ++asked_;
    g_dbus_connection_call(connection_, kBus, kBusPath, kBus, "GetNameOwner",
                           g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_owner_answered,
                           new Asked{weak_from_this(), connection_, asked_});
    g_dbus_connection_call(connection_, kName, kPath, kName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs,
                           nullptr, on_capabilities,
                           new Asked{weak_from_this(), connection_, asked_});
  }

  struct Asked {
    std::weak_ptr<Core> core;
    GDBusConnection* connection;
    unsigned round;
    // The core, when the answer is to its current question on its current connection.
    std::shared_ptr<Core> current() const {
      auto self = core.lock();
      if (!self || self->connection_ != connection || self->asked_ != round) return nullptr;
      return self;
    }
  };

  static void on_owner_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto self = asked->current();
    // No owner yet: the bus may start one for the first Notify, which the owner change tells.
    if (reply == nullptr) {
      g_error_free(error);
      return;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    if (self) self->owner_ = owner;
    g_variant_unref(reply);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    bool actions = false;
    if (reply != nullptr) {
      GVariantIter* iter = nullptr;
      const gchar* capability = nullptr;
      g_variant_get(reply, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &capability)) {
        if (std::string_view(capability) == "actions") actions = true;
      }
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    } else {
      // No server, or one that does not answer: the shows go ahead and fail or show plainly.
      g_error_free(error);
    }
    auto self = asked->current();
    if (!self) return;
    self->actions_ = actions;
    self->capabilities_known_ = true;
    auto waiting = std::exchange(self->waiting_, {});
    for (auto& item : waiting) self->notify(std::move(item.notification), std::move(item.failed));
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    auto* self = static_cast<Core*>(data);
    const gchar* name = nullptr;
    const gchar* owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
    if (std::string_view(name) != kName || self->owner_ == owner) return;
    self->owner_ = owner;
    // The ids were the old server's: the new one counts afresh.
    self->shown_.clear();
    self->order_.clear();
    self->ask_server();
  }

  void fail_waiting(const std::string& why) {
    // The queue is emptied before the callbacks run, so one that shows another notification adds
    // to a fresh queue and not to the vector being walked.
    auto waiting = std::exchange(waiting_, {});
    for (auto& item : waiting) item.failed(Error{why});
  }

  void adopt(GDBusConnection* connection) {
    connection_ = connection;
    closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed), this);
    // Any sender: on_signal itself keeps to the name's current owner.
    subscription_ =
        g_dbus_connection_signal_subscribe(connection_, nullptr, kName, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    owner_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, kBus, kBus, "NameOwnerChanged", kBusPath, kName, G_DBUS_SIGNAL_FLAGS_NONE,
        on_owner_changed, this, nullptr);
    ask_server();
  }

  void drop_connection() {
    if (connection_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_signal_unsubscribe(connection_, owner_subscription_);
    g_signal_handler_disconnect(connection_, closed_handler_);
    g_object_unref(std::exchange(connection_, nullptr));
    // Ids belong to the server of that bus.
    shown_.clear();
    order_.clear();
    unanswered_.clear();
    owner_.clear();
    capabilities_known_ = false;
  }

  static void on_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    auto* self = static_cast<Core*>(data);
    report("Lost the session bus for notifications: ",
           error != nullptr ? error->message : "the connection closed");
    self->drop_connection();
  }

  void notify(Notification notification, Notifier::Failed failed) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", std::string(kClickAction).c_str());
    g_variant_builder_add(&actions, "s", "Open");
    if (actions_) {
      for (const auto& action : notification.actions) {
        g_variant_builder_add(&actions, "s", valid_utf8(action.key).c_str());
        g_variant_builder_add(&actions, "s", valid_utf8(action.label).c_str());
      }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identifier_.c_str()));
    // A ringing call must not be held back by the desktop's do-not-disturb.
    if (notification.urgent) {
      g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCriticalUrgency));
    }
    std::string title = valid_utf8(notification.title);
    std::string body = valid_utf8(notification.body);
    gint32 expire = notification.persistent ? 0 : -1;  // 0: until closed; -1: the server's own
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, identifier_.c_str(),
                                   title.c_str(), body.c_str(), &actions, &hints, expire);
    auto withdrawn = std::make_shared<bool>(false);
    if (!notification.group.empty()) {
      prune_unanswered(notification.group);
      unanswered_.emplace(notification.group, withdrawn);
    }
    auto* pending = new Pending{weak_from_this(), std::move(notification), std::move(failed),
                                std::move(withdrawn)};
    g_dbus_connection_call(connection_, kName, kPath, kName, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, pending);
  }

  struct Pending {
    std::weak_ptr<Core> core;
    Notification notification;
    Notifier::Failed failed;
    std::shared_ptr<bool> withdrawn;
  };

  void prune_unanswered(const std::string& group) {
    auto [from, to] = unanswered_.equal_range(group);
    for (auto at = from; at != to;) at = at->second.expired() ? unanswered_.erase(at) : ++at;
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      pending->failed(Error{take_error(error)});
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    auto self = pending->core.lock();
    // An answer from a connection that has since closed names nothing on the current server.
    if (!self || self->connection_ != G_DBUS_CONNECTION(source)) return;
    // Copied now, because keep takes the notification and pending is freed before the pruning.
    std::string group = pending->notification.group;
    if (*pending->withdrawn) {
      self->close(id);
    } else {
      self->keep(id, std::move(pending->notification));
    }
    // Drops the last owner of the flag; otherwise its entry would still count as live and the
    // pruning below would pass over it.
    pending.reset();
    if (!group.empty()) self->prune_unanswered(group);
  }

  void keep(guint32 id, Notification notification) {
    // An id that comes again keeps its old place, so order_ and shown_ hold the same ids, once
    // each.
    if (!shown_.contains(id)) order_.push_back(id);
    shown_[id] = Shown{std::move(notification), std::nullopt};
    // With 256 kept, a 257th id pushes out the oldest. That one may still be on screen, but a
    // click on it no longer finds an entry and withdraw no longer reaches it.
    while (order_.size() > kKeptShown) {
      shown_.erase(order_.front());
      order_.pop_front();
    }
  }

  void forget(guint32 id) {
    if (shown_.erase(id) == 0) return;
    std::erase(order_, id);
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Core*>(data);
    // Only the server that gave the ids speaks for them.
    if (sender == nullptr || self->owner_.empty() || self->owner_ != sender) return;
    std::string_view name = signal;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      self->activated(id, action);
    } else if (name == "ActivationToken" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (auto found = self->shown_.find(id); found != self->shown_.end()) {
        found->second.token = token;
      }
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      self->forget(id);
    }
  }

  void activated(guint32 id, const char* action) {
    auto found = shown_.find(id);
    // Another program's notification on the same server.
    if (found == shown_.end()) return;
    // The entry stays after a click, so a second action on the same id is reported too, until the
    // notification is closed, withdrawn or pushed out.
    Activation activation{action, std::nullopt, found->second.notification, found->second.token};
    std::function<void(Activation)> handler;
    {
      // The handler is copied out so that the lock is free during the call; a handler that sets a
      // new one would otherwise lock the same mutex twice.
      std::lock_guard guard(handler_lock_);
      handler = handler_;
    }
    if (handler) handler(std::move(activation));
  }

  std::string identifier_;
  std::string app_name_;
  std::mutex handler_lock_;
  std::function<void(Activation)> handler_;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  guint subscription_ = 0;
  guint owner_subscription_ = 0;
  bool connecting_ = false;
  // The unique name that owns the notification name now; empty while none does.
  std::string owner_;
  bool capabilities_known_ = false;
  bool actions_ = false;  // the server shows buttons
  unsigned asked_ = 0;    // which round of questions to the server is the current one
  std::vector<Waiting> waiting_;
  std::map<guint32, Shown> shown_;
  // Shows of a group that the server has not answered; the flag marks one withdrawn meanwhile.
  std::multimap<std::string, std::weak_ptr<bool>> unanswered_;
  std::deque<guint32> order_;
};

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::string identifier, std::string app_name)
      : core_(std::make_shared<Core>(std::move(identifier), std::move(app_name))) {}

  void show(const Notification& notification, Failed failed) override {
    on_main_context(
        [weak = std::weak_ptr<Core>(core_), notification, failed = std::move(failed)]() mutable {
          if (auto core = weak.lock()) core->show(std::move(notification), std::move(failed));
        });
  }

  void withdraw(const std::string& group) override {
    on_main_context([weak = std::weak_ptr<Core>(core_), group] {
      if (auto core = weak.lock()) core->withdraw(group);
    });
  }

  void on_activated(std::function<void(Activation)> handler) override {
    // Runs on the calling thread, without the trip through the main context, because handler_lock_
    // covers it.
    core_->set_handler(std::move(handler));
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier(const std::string& identifier,
                                             const std::string& app_name) {
  return std::make_unique<DbusNotifier>(identifier, app_name);
}

}  // namespace murra::shell::gtk
