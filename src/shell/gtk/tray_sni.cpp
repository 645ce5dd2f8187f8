// The tray on Linux: a StatusNotifierItem over GDBus, whose menu is a libdbusmenu-glib server.
// The host shows that menu on the right button; `Activate` is the left click.

#include "shell/gtk/tray_sni.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "shell/app.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/report.hpp"

namespace murra::shell::gtk {
namespace {

// Turns a list of menu entries into a dbusmenu tree and a tray definition into a D-Bus item that
// points to that tree by object path. The menu is built first and then shared with the tray, which
// plugs its callbacks into it, so picks and openings travel from the host through the menu's
// signals to the definition's handlers. Menu and tray hold separate bus watches and export
// themselves again when a new bus comes. The tray registers with the watcher once the watcher is
// present and the name request has been answered. PNG decoding supplies the RGBA pixels that the
// icon property later reorders.
constexpr const char* kIdKey = "murra-id";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";

// The returned pointer is borrowed from the data stored on the item, so it lasts no longer than
// the item does. An item without an id gives "", so callers need no null check.
const char* entry_id(DbusmenuMenuitem* item) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  return id ? id : "";
}

bool is_check(DbusmenuMenuitem* item) {
  const char* toggle = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE);
  return toggle != nullptr && std::string_view(toggle) == DBUSMENU_MENUITEM_TOGGLE_CHECK;
}

// Anything but the checked state counts as unchecked, including a state that is neither on nor
// off.
bool checked(DbusmenuMenuitem* item) {
  return dbusmenu_menuitem_property_get_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE) ==
         DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED;
}

void set_checked_mark(DbusmenuMenuitem* item, bool on) {
  dbusmenu_menuitem_property_set_int(
      item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// A snapshot of borrowed pointers in menu order. It takes no references, so a caller that deletes
// a child must not go on using that child from the vector.
std::vector<DbusmenuMenuitem*> children_of(DbusmenuMenuitem* item) {
  std::vector<DbusmenuMenuitem*> out;
  for (GList* at = dbusmenu_menuitem_get_children(item); at != nullptr; at = at->next) {
    out.push_back(DBUSMENU_MENUITEM(at->data));
  }
  return out;
}

// The reverse of make_item: the kind is not stored but worked out from the properties that
// make_item sets. The separator type is tested first, then the toggle type, then the child
// display; an item with none of them keeps the entry's default kind. Submenus recurse, so the
// result is a full copy that stays valid when the menu changes.
MenuEntry to_entry(DbusmenuMenuitem* item) {
  MenuEntry entry;
  entry.id = entry_id(item);
  const char* type = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE);
  const char* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
  entry.label = label ? label : "";
  entry.enabled = dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED);
  if (type != nullptr && std::string_view(type) == DBUSMENU_CLIENT_TYPES_SEPARATOR) {
    entry.kind = MenuEntry::Kind::separator;
  } else if (is_check(item)) {
    entry.kind = MenuEntry::Kind::check;
    entry.checked = checked(item);
  } else if (dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY)) {
    entry.kind = MenuEntry::Kind::submenu;
    for (auto* child : children_of(item)) entry.children.push_back(to_entry(child));
  }
  return entry;
}

// Depth first: a child is compared before its own children, and a whole branch is searched before
// the next sibling. The parent itself is not compared. Null means that the id is nowhere below it.
DbusmenuMenuitem* find(DbusmenuMenuitem* parent, std::string_view id) {
  for (auto* child : children_of(parent)) {
    if (entry_id(child) == id) return child;
    if (auto* found = find(child, id)) return found;
  }
  return nullptr;
}

// Gathers the ids of an entry and its descendants for the duplicate check in insert. Empty ids are
// left out because separators may go without one, and several of them must be able to share a
// menu.
void collect_ids(const MenuEntry& entry, std::vector<std::string>& ids) {
  if (!entry.id.empty()) ids.push_back(entry.id);
  for (const auto& child : entry.children) collect_ids(child, ids);
}

// The dbusmenu tree under root_ is the one store of the menu's content; items() and the check
// methods read it back instead of keeping a second list. The tree lives on while no server exports
// it, so losing the bus costs no entries or check marks.
class DbusTrayMenu final : public TrayMenu {
 public:
  // Takes over the caller's reference to root, which the destructor gives back. The watch's
  // callbacks only follow changes of the bus; the first export is left to make_dbus_tray_menu,
  // once the entries are in.
  DbusTrayMenu(std::string path, DbusmenuMenuitem* root)
      : path_(std::move(path)),
        root_(root),
        bus_watch_({[this](const char*) { unserve(); },
                    [this](GDBusConnection*) {
                      if (!serve())
                        report("Couldn't export the tray menu: ", "on the new session bus");
                    }}) {}
  ~DbusTrayMenu() override {
    unserve();
    g_object_unref(root_);
  }

  bool has_bus() const { return bus_watch_.connection() != nullptr; }

  // The dbusmenu library exports on GLib's shared connection, which it finds by itself: a new
  // bus needs a new server.
  bool serve() {
    // Any earlier server must already have been let go of with unserve(), because this overwrites
    // the pointer without releasing it. The lost callback does that before a new bus is announced.
    server_ = dbusmenu_server_new(path_.c_str());
    if (server_ != nullptr) dbusmenu_server_set_root(server_, root_);
    return server_ != nullptr;
  }
  void unserve() {
    // The exchange clears the member along with the reference, so a second call, such as the
    // destructor's after a lost bus, does nothing.
    if (server_ != nullptr) g_object_unref(std::exchange(server_, nullptr));
  }

  Result<std::vector<MenuEntry>> items() const override {
    std::vector<MenuEntry> out;
    for (auto* child : children_of(root_)) out.push_back(to_entry(child));
    return out;
  }

  // Checks the whole entry before touching the menu, so a refused entry leaves it as it was. A
  // position equal to the number of top-level items appends: with three items, 3 is accepted and 4
  // fails.
  Result<void> insert(std::size_t position, MenuEntry entry) override {
    if (position > children_of(root_).size()) {
      return fail("position " + std::to_string(position) + " lies past the menu's end");
    }
    std::vector<std::string> ids;
    collect_ids(entry, ids);
    std::set<std::string> seen;
    for (const auto& id : ids) {
      // Ids are unique across the whole tree, submenus included, because find() and the pick
      // handler know an item by its id alone. The set catches a repeat inside the new entry,
      // find() one against the existing menu. A new submenu "view" holding "zoom" is refused if
      // "zoom" already exists anywhere.
      if (!seen.insert(id).second || find(root_, id) != nullptr) {
        return fail("the menu already has an item \"" + id + "\"");
      }
    }
    auto item = make_item(entry);
    if (!item) return std::unexpected(item.error());
    dbusmenu_menuitem_child_add_position(root_, *item, static_cast<guint>(position));
    // The tree holds its own reference by now, so the one from make_item is given back.
    g_object_unref(*item);
    return {};
  }

  // Looks at top-level items only, unlike find(): an id inside a submenu ends in the error. The
  // loop returns right after the deletion, since the child pointer may be dead by then.
  Result<void> remove(std::string_view id) override {
    for (auto* child : children_of(root_)) {
      if (entry_id(child) == id) {
        dbusmenu_menuitem_child_delete(root_, child);
        return {};
      }
    }
    return fail("the menu has no item \"" + std::string(id) + "\"");
  }

  Result<bool> is_checked(std::string_view id) const override {
    auto* item = find(root_, id);
    if (item == nullptr) return fail("the menu has no item \"" + std::string(id) + "\"");
    if (!is_check(item)) return fail(std::string("\"").append(id).append("\" is no check item"));
    return checked(item);
  }

  Result<void> set_checked(std::string_view id, bool on) override {
    // Searches submenus too, so a nested check item can be set by id. Setting the mark here does
    // not run the pick handler, which is called only from on_activated.
    auto* item = find(root_, id);
    if (item == nullptr) return fail("the menu has no item \"" + std::string(id) + "\"");
    if (!is_check(item)) return fail(std::string("\"").append(id).append("\" is no check item"));
    if (checked(item) != on) set_checked_mark(item, on);
    return {};
  }

  const std::string& path() const { return path_; }
  void on_pick(std::function<void(std::string_view)> handler) { handler_ = std::move(handler); }
  // Hosts announce an opening with AboutToShow on the root, or with its "opened" event.
  void on_opening(std::function<void()> handler) { opening_ = std::move(handler); }
  // Both signals lead to the same handler. A host that sends both for one opening makes it run
  // twice, so the handler must bear being repeated.
  void watch_opening() {
    g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_about_to_show),
                     this);
    g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_event), this);
  }

  // A new item with its children; the caller owns the returned reference.
  Result<DbusmenuMenuitem*> make_item(const MenuEntry& entry) {
    // A pick is reported by id alone, so an item without one could not be told apart. Separators
    // cannot be picked and are exempt.
    if (entry.kind != MenuEntry::Kind::separator && entry.id.empty()) {
      return fail("the item \"" + entry.label + "\" has no id");
    }
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (item == nullptr) return fail("Couldn't make the menu item \"" + entry.id + "\"");
    // The item owns a copy of the id and frees it with itself, so the entry may go away after this
    // call.
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
    if (entry.kind == MenuEntry::Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      return item;
    }
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    if (entry.kind == MenuEntry::Kind::check) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      set_checked_mark(item, entry.checked);
    }
    if (entry.kind == MenuEntry::Kind::submenu) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      for (const auto& child_entry : entry.children) {
        auto child = make_item(child_entry);
        if (!child) {
          // Dropping the half-built parent also drops the children already appended to it, so a
          // bad entry deep in a submenu leaves nothing behind. The inner error is passed up
          // unchanged.
          g_object_unref(item);
          return child;
        }
        dbusmenu_menuitem_child_append(item, *child);
        g_object_unref(*child);
      }
    } else {
      // Submenus get no activation handler, and separators have returned earlier, so only plain
      // and check items report picks. The raw pointer to this menu means that the items must not
      // be activated after it is destroyed.
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                       this);
    }
    return item;
  }

 private:
  static void on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<DbusTrayMenu*>(data);
    // The protocol leaves the check mark to us; the handler reads the new one.
    if (is_check(item)) set_checked_mark(item, !checked(item));
    // The handler gets a view of this local copy rather than of the string stored on the item.
    std::string id = entry_id(item);
    if (self->handler_) self->handler_(id);
  }

  static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
    auto* self = static_cast<DbusTrayMenu*>(data);
    if (self->opening_) self->opening_();
    return FALSE;
  }

  static gboolean on_event(DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer data) {
    auto* self = static_cast<DbusTrayMenu*>(data);
    if (name != nullptr && std::string_view(name) == DBUSMENU_MENUITEM_EVENT_OPENED &&
        self->opening_) {
      self->opening_();
    }
    return FALSE;
  }

  std::string path_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_;
  // Declared after server_ and root_, which its callbacks use, so that both are initialised before
  // the watch exists.
  SessionBusWatch bus_watch_;
  std::function<void(std::string_view)> handler_;
  std::function<void()> opening_;
};

// GDBus checks incoming calls against this description. The property types must match what
// on_get_property returns, and a method added here also needs a branch in on_method, or it is
// answered and then ignored.
constexpr const char* kItemXml = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
</node>)xml";

// Parsed once, on first use, and kept for the life of the process. The interface takes its own
// reference because releasing the node would otherwise free it too.
GDBusInterfaceInfo* item_interface() {
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    GDBusInterfaceInfo* found = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return found;
  }();
  return info;
}

// Guards pixmaps() and the hosts against a buffer that does not fit its stated size. A 22 by 22
// image needs exactly 22 * 22 * 4 = 1936 bytes; one byte more or less fails. The signs are tested
// first, so a negative size is never converted to an unsigned one.
bool has_pixels(const TrayImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// ARGB32 in network byte order, one pixmap of the image's size.
GVariant* pixmaps(const TrayImage& image) {
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t at = 0; at + 3 < image.rgba.size(); at += 4) {
    // Alpha moves from last to first and the colours shift up by one: the RGBA bytes 10 20 30 255
    // become 255 10 20 30. Writing single bytes gives network order whatever the machine's own
    // byte order.
    argb[at] = image.rgba[at + 3];
    argb[at + 1] = image.rgba[at];
    argb[at + 2] = image.rgba[at + 1];
    argb[at + 3] = image.rgba[at + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// Keeps the tray's look in definition_ and answers hosts from it on request, so the look outlasts
// a bus. What belongs to one connection is set in attach() and cleared in detach().
class Sni final : public SniTray {
 public:
  Sni(App& app, TrayIconDefinition definition, std::shared_ptr<DbusTrayMenu> menu)
      : app_(app),
        definition_(std::move(definition)),
        title_(definition_.tooltip),
        menu_(std::move(menu)) {
    // The menu is shared and may outlive this object, so the destructor takes these callbacks,
    // which capture this, out again.
    menu_->on_pick([this](std::string_view id) {
      if (definition_.on_menu) definition_.on_menu(app_, id);
    });
    menu_->on_opening([this] {
      if (definition_.on_menu_opening) definition_.on_menu_opening(app_);
    });
  }

  ~Sni() override {
    menu_->on_pick({});
    menu_->on_opening({});
    // The watch goes before detach(), so that no lost or back callback can reach an object that is
    // being taken apart.
    bus_watch_.reset();
    detach();
  }

  const std::string& id() const override { return definition_.id; }

  // An image that fails the check leaves the old look in place. Otherwise the new look is stored
  // before the signals go out, so it stays even when sending one fails. The title does not follow
  // the tooltip.
  Result<void> set_look(std::string tooltip, TrayImage image) override {
    if (!has_pixels(image)) return fail("the tray image has no pixels");
    definition_.tooltip = std::move(tooltip);
    definition_.image = std::move(image);
    // Hosts read the properties again when told; without a bus the next host reads them anew.
    if (connection_ == nullptr || object_ == 0) return {};
    for (const char* signal : {"NewIcon", "NewToolTip"}) {
      GError* error = nullptr;
      if (!g_dbus_connection_emit_signal(connection_, nullptr, kItemPath,
                                         "org.kde.StatusNotifierItem", signal, nullptr, &error)) {
        return fail(take_error(error));
      }
    }
    return {};
  }

  Result<void> start() {
    // A bus that goes away takes the icon with it, and the program carries on without; a new bus
    // at the same address brings it back.
    bus_watch_ = std::make_unique<SessionBusWatch>(SessionBusWatch::Handlers{
        [this](const char* why) {
          report("Lost the session bus for the tray icon: ", why);
          detach();
        },
        [this](GDBusConnection* bus) {
          if (auto attached = attach(bus); !attached) {
            report("Couldn't show the tray icon on the new session bus: ", attached.error());
            detach();
          }
        }});
    GDBusConnection* bus = bus_watch_->connection();
    // No session bus means no tray host can ever see the item, like a desktop without one.
    if (bus == nullptr) return {};
    return attach(bus);
  }

 private:
  // Registers the object before asking for the name and watching for the watcher, so that a host
  // that learns of the item finds it there. A failed export leaves connection_ set: the caller
  // must detach, which the back callback does itself and the destructor does after a failed
  // start().
  Result<void> attach(GDBusConnection* bus) {
    connection_ = G_DBUS_CONNECTION(g_object_ref(bus));
    GError* error = nullptr;
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(connection_, kItemPath, item_interface(), &vtable,
                                                this, nullptr, &error);
    if (object_ == 0) return fail("Couldn't export the tray icon: " + take_error(error));
    // The process id makes the name differ between running processes: process 4242 asks for
    // "org.kde.StatusNotifierItem-4242-1".
    name_ = printf_string("org.kde.StatusNotifierItem-%d-1", static_cast<int>(::getpid()));
    owner_ = g_bus_own_name_on_connection(connection_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_name_acquired, on_name_lost, this, nullptr);
    watch_ =
        g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  // Lets go of everything that holds the connection.
  void detach() {
    // Ids are zeroed as they are used, so calling this twice, or after an attach() that stopped
    // halfway, is harmless. The connection goes last because the steps before it still need it.
    if (watch_ != 0) g_bus_unwatch_name(std::exchange(watch_, 0));
    if (owner_ != 0) g_bus_unown_name(std::exchange(owner_, 0));
    if (connection_ != nullptr && object_ != 0) {
      g_dbus_connection_unregister_object(connection_, object_);
    }
    object_ = 0;
    if (connection_ != nullptr) g_object_unref(std::exchange(connection_, nullptr));
    // The next connection starts from nothing: without this reset, a watcher on the new bus could
    // be given a name that has not been granted there yet.
    name_state_ = NameState::pending;
    watcher_present_ = false;
  }

  // The watcher learns of us by our well-known name, or by our object path when the name could
  // not be had (it then takes the sender's unique name).
  void register_with_watcher() {
    // The name and the watcher are reported in either order, so each callback tries and the later
    // one gets through. If the watcher appears while the name is pending, nothing is sent; the
    // answer about the name then triggers the call. A watcher that restarts is registered with
    // again when it reappears.
    if (connection_ == nullptr || !watcher_present_ || name_state_ == NameState::pending) return;
    const char* service = name_state_ == NameState::owned ? name_.c_str() : kItemPath;
    g_dbus_connection_call(connection_, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A watcher that refuses leaves the item unseen, as a desktop without a tray host would.
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Sni*>(data);
    self->name_state_ = NameState::owned;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Sni*>(data);
    bool was_pending = self->name_state_ == NameState::pending;
    self->name_state_ = NameState::path_only;
    // When the first request fails, this is the moment to register by path. If a name once owned
    // is lost later, only the state changes, and the path is used when a watcher next appears.
    if (was_pending) self->register_with_watcher();
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Sni*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Sni*>(data)->watcher_present_ = false;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Sni*>(data);
    std::string_view name = method;
    // Hosts hand over the token of the user's click just before the click itself.
    if (name == "ProvideXdgActivationToken") {
      const gchar* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      // The "&s" format borrows the text from the call's parameters, so it is copied before the
      // call is answered.
      self->activation_token_ = std::string(token);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // Answered before the handler runs, so the host does not wait for whatever a click sets off.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    TrayEvent event{TrayEvent::Kind::click, TrayEvent::Button::none, TrayEvent::ButtonState::up};
    // A token is good for the one click it came with.
    event.activation_token = std::exchange(self->activation_token_, std::nullopt);
    if (name == "Activate") {
      event.button = TrayEvent::Button::left;
    } else if (name == "SecondaryActivate") {
      event.button = TrayEvent::Button::middle;
    } else if (name == "ContextMenu") {
      event.button = TrayEvent::Button::right;
    } else {
      return;  // scrolling is no event of ours
    }
    if (self->definition_.on_click) self->definition_.on_click(self->app_, event);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<Sni*>(data);
    std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->definition_.id.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Built from the current image at each read, so the signals in set_look are enough to make
    // hosts fetch the new one. IconName stays empty, which leaves the pixmap as the icon's source.
    if (name == "IconPixmap") return pixmaps(self->definition_.image);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
      // The four parts are icon name, icon pixmaps, title and description; the tooltip text goes
      // in as the title and the rest stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->definition_.tooltip.c_str(),
                           "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->definition_.menu_on_left_click);
    // Must be the path the menu is served under; hosts use it to find the menu on the same
    // connection.
    if (name == "Menu") return g_variant_new_object_path(self->menu_->path().c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // The bus has not answered yet, has granted the name, or has refused or withdrawn it. Pending
  // holds registration back; the other two decide what the watcher is told.
  enum class NameState { pending, owned, path_only };

  // Held by reference and passed to the handlers, so the app must outlive the tray.
  App& app_;
  TrayIconDefinition definition_;
  std::string title_;  // stays as it was made; the tooltip carries the badge
  std::shared_ptr<DbusTrayMenu> menu_;
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  std::unique_ptr<SessionBusWatch> bus_watch_;
  std::string name_;
  NameState name_state_ = NameState::pending;
  bool watcher_present_ = false;
  std::optional<std::string> activation_token_;  // the host's, for the next click
};

}  // namespace

Result<std::shared_ptr<TrayMenu>> make_dbus_tray_menu(std::vector<MenuEntry> entries) {
  static int menus = 0;
  // Each menu needs a path of its own on the shared connection: the first gets "/MenuBar", the
  // second "/MenuBar1", the third "/MenuBar2". A number is used up even if filling or exporting
  // the menu then fails.
  std::string path = "/MenuBar" + (menus == 0 ? std::string() : std::to_string(menus));
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  if (root == nullptr) return fail("Couldn't make the menu");
  ++menus;
  auto menu = std::make_shared<DbusTrayMenu>(path, root);
  menu->watch_opening();
  for (std::size_t at = 0; at < entries.size(); ++at) {
    // The index equals the number of items added so far, so each insert appends. On an error the
    // shared pointer frees the partly filled menu.
    if (auto added = menu->insert(at, std::move(entries[at])); !added) {
      return std::unexpected(added.error());
    }
  }
  // Only the finished menu goes on the bus; without a session bus the menu lives in memory only,
  // as no tray host could show it.
  if (menu->has_bus() && !menu->serve()) return fail("Couldn't export the menu");
  return std::shared_ptr<TrayMenu>(std::move(menu));
}

Result<TrayImage> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return fail("no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    // A loader has to be closed before its last reference goes, also when writing failed. The
    // error already in hand is the one reported, so this call's own result is ignored.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(take_error(error));
  }
  // Borrowed from the loader, which is therefore released only after the pixels have been copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return fail("the PNG holds no image");
  }
  // Makes a new pixbuf with four channels whether or not the PNG had alpha, so the copy below can
  // count on 4 bytes a pixel. FALSE means that no colour is turned transparent.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  TrayImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    // Rows start a stride apart, which may be more than the pixels fill. Only width * 4 bytes are
    // taken from each, so the result has no gaps, as has_pixels() demands: a 16 by 16 image gives
    // 16 rows of 64 bytes, 1024 in all.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

Result<std::unique_ptr<SniTray>> make_sni_tray(App& app, TrayIconDefinition definition) {
  // The tray needs the menu's object path and callbacks, which only this class has. A missing menu
  // gives null here as well and ends in the same error.
  auto menu = std::dynamic_pointer_cast<DbusTrayMenu>(definition.menu);
  if (!menu) return fail("the tray's menu was not made by this shell");
  if (!has_pixels(definition.image)) return fail("the tray image has no pixels");
  auto tray = std::make_unique<Sni>(app, std::move(definition), std::move(menu));
  // If the start fails, destroying the tray undoes the partial attach and unhooks the menu. Having
  // no bus is not a failure: the tray is returned and appears once a bus does.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<SniTray>(std::move(tray));
}

}  // namespace murra::shell::gtk
