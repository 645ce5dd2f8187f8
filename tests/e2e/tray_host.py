"""A stand-in tray host: it owns org.kde.StatusNotifierWatcher on the session bus, takes the
items that register (by bus name or by object path), and reads and drives them the way a panel
does: the item's properties, `Activate` for a left click, and the dbusmenu menu through
`GetLayout`, `AboutToShow` and `Event(id, "clicked", ...)`.

Its own GLib main loop runs on a thread; the test thread makes blocking calls of its own.
"""

import threading
import time

from bus_service import BusService, Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class MenuItem:
    def __init__(self, layout):
        self.id, self.props, children = layout
        self.children = [MenuItem(child) for child in children]

    @property
    def label(self):
        return self.props.get("label", "")

    @property
    def kind(self):
        if self.props.get("type") == "separator":
            return "separator"
        if self.props.get("toggle-type") == "checkmark":
            return "check"
        if self.props.get("children-display") == "submenu":
            return "submenu"
        return "plain"

    @property
    def checked(self):
        return self.props.get("toggle-state") == 1

    def summary(self):
        """("Label", kind) for each entry, "-" for a separator, submenus as nested lists."""
        if self.kind == "separator":
            return "-"
        if self.kind == "submenu":
            return (self.label, [child.summary() for child in self.children])
        return (self.label, self.kind)

    def find(self, label):
        for child in self.children:
            if child.label == label:
                return child
            found = child.find(label)
            if found:
                return found
        return None


class TrayHost:
    def __init__(self, bus_address):
        self.items = []  # (bus name, object path), in the order they registered
        self.registrations = 0
        self._changed = threading.Condition()
        self.signals = []  # the items' NewIcon, NewToolTip, ..., in the order they came
        self._service = BusService(bus_address, WATCHER, "/StatusNotifierWatcher", WATCHER_XML,
                                   self._on_call, self._on_get)
        # A panel reads an item's image or tooltip again when the item says it changed.
        self._service.on_loop(lambda: self.connection.signal_subscribe(
            None, ITEM_INTERFACE, None, None, None, Gio.DBusSignalFlags.NONE,
            self._on_item_signal))

    @property
    def connection(self):
        return self._service.connection

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service,
                                                                       "/StatusNotifierItem")
            with self._changed:
                self.registrations += 1
                if item not in self.items:
                    self.items.append(item)
                    # An item leaves with its owner, as a panel drops the icon of a program that
                    # ended.
                    Gio.bus_watch_name_on_connection(connection, item[0],
                                                     Gio.BusNameWatcherFlags.NONE, None,
                                                     lambda c, n, item=item: self._vanished(item))
                self._changed.notify_all()
            invocation.return_value(None)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_item_signal(self, connection, sender, path, interface, name, params):
        with self._changed:
            self.signals.append(name)
            self._changed.notify_all()

    def wait_signals(self, name, count, timeout=45.0):
        """Waits until the items have sent `name` `count` times in all."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while self.signals.count(name) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{name} came {self.signals.count(name)} times, "
                                         f"not {count}")
                self._changed.wait(left)

    def _vanished(self, item):
        with self._changed:
            if item in self.items:
                self.items.remove(item)
            self._changed.notify_all()
        if self.connection.is_closed():
            return  # the bus went away with the item
        self.connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                                    "StatusNotifierItemUnregistered",
                                    GLib.Variant("(s)", (item[0] + item[1],)))

    def _on_get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [n + p for n, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def stop(self):
        self._service.stop()

    # What a panel does with the item: the latest one whose program still runs.
    def wait_item(self, timeout=45.0):
        deadline = time.monotonic() + timeout
        with self._changed:
            while not self.items:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no tray item registered")
                self._changed.wait(left)
            return self.items[-1]

    def wait_gone(self, timeout=45.0):
        deadline = time.monotonic() + timeout
        with self._changed:
            while self.items:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the tray item stayed")
                self._changed.wait(left)

    def _call(self, name, path, interface, method, args=None, signature=None, timeout=20.0):
        reply = self.connection.call_sync(name, path, interface, method, args,
                                          GLib.VariantType(signature) if signature else None,
                                          Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return reply.unpack() if reply is not None else None

    def properties(self):
        name, path = self.wait_item()
        return self._call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")[0]

    def activate(self, x=10, y=10, activation_token=None):
        """A left click; a host on Wayland hands over the click's token first."""
        name, path = self.wait_item()
        if activation_token is not None:
            self._call(name, path, ITEM_INTERFACE, "ProvideXdgActivationToken",
                       GLib.Variant("(s)", (activation_token,)))
        self._call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def _menu(self):
        name, _ = self.wait_item()
        return name, self.properties()["Menu"]

    def menu(self):
        """The whole menu as a tree of MenuItem, after the panel's AboutToShow."""
        name, path = self._menu()
        self._call(name, path, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        return self.layout()

    def layout(self):
        """The whole menu as it is, without announcing an opening."""
        name, path = self._menu()
        _, layout = self._call(name, path, MENU_INTERFACE, "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return MenuItem(layout)

    def click(self, label):
        """Picks the entry with this label, as a user's click in the shown menu."""
        item = self.menu().find(label)
        if item is None:
            raise AssertionError(f"no menu entry {label!r}")
        name, path = self._menu()
        self._call(name, path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item.id, "clicked", GLib.Variant("i", 0),
                                           int(time.time()) & 0xffffffff)))
        return item
