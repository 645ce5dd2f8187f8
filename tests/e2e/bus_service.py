"""One object of a stand-in D-Bus service, served from a GLib main loop on a thread of its own, so
that the test thread can make blocking calls while the service answers."""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


class BusService:
    """Owns `name` on the bus at `bus_address` and serves `path` with the first interface of
    `xml`; `on_call` and `on_get` are Gio's method-call and get-property handlers, called on the
    service's thread. It is ready when the constructor returns."""

    def __init__(self, bus_address, name, path, xml, on_call, on_get=None):
        self.name = name
        self.connection = None
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._ready = threading.Event()
        self._failure = None
        self._thread = threading.Thread(target=self._run,
                                        args=(bus_address, path, xml, on_call, on_get),
                                        daemon=True)
        self._thread.start()
        if not self._ready.wait(30) or self._failure:
            raise AssertionError(f"the stand-in for {name} did not start: {self._failure}")

    def _run(self, address, path, xml, on_call, on_get):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
            self.connection.register_object(path, info, on_call, on_get, None)
            Gio.bus_own_name_on_connection(self.connection, self.name,
                                           Gio.BusNameOwnerFlags.NONE,
                                           lambda *a: self._ready.set(), self._on_lost)
        except Exception as error:  # reported to the starting thread
            self._failure = error
            self._ready.set()
            return
        self._loop.run()
        self._context.pop_thread_default()

    def _on_lost(self, *args):
        self._failure = f"the name {self.name} was not ours"
        self._ready.set()

    def on_loop(self, work, timeout=10.0):
        """Runs `work` on the service's thread and waits until it has run."""
        finished = threading.Event()

        def run():
            work()
            finished.set()
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, run)
        finished.wait(timeout)

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(10)
        # A service whose bus went away has nothing left to close.
        if self.connection is not None and not self.connection.is_closed():
            self.connection.close_sync(None)
