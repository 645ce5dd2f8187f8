"""A stand-in of the desktop portal's screen cast on the session's bus, answering as a user who
picks the whole screen in the portal's dialog: each request is answered with its Response signal a
moment after the call, as the portal does once the user has chosen, and the PipeWire remote is one
end of a socket pair that nothing serves.

The web view listens for a request's answer only once its call has returned, and nothing on the
bus tells when: an answer that comes before is lost. So the answer comes a second after the call,
and again every few seconds until the client's next call shows that it was heard."""

import os
import socket
import threading

from bus_service import BusService, Gio, GLib

NAME, PATH = "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"
XML = """<node><interface name="org.freedesktop.portal.ScreenCast">
  <method name="CreateSession">
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectSources">
    <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="Start">
    <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="OpenPipeWireRemote">
    <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="h" direction="out"/></method>
  <property name="AvailableSourceTypes" type="u" access="read"/>
  <property name="AvailableCursorModes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
</interface></node>"""
PROPERTIES = {"AvailableSourceTypes": 7, "AvailableCursorModes": 7, "version": 5}
MONITOR = 1
ANSWER_AFTER_MS = 1000
ANSWER_AGAIN_MS = 5000


class ScreenCastPortal:
    def __init__(self, bus_address):
        self.calls = []  # method names in the order they came
        self._sockets = []
        self._lock = threading.Lock()
        self._unheard = set()  # requests whose answer the client has not acted on yet
        self._service = BusService(bus_address, NAME, PATH, XML, self._on_call, self._on_get)

    def _on_get(self, connection, sender, path, interface, name):
        return GLib.Variant("u", PROPERTIES[name])

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        with self._lock:
            self.calls.append(method)
            # Each call of the exchange follows the answer to the one before.
            self._unheard = {r for r in self._unheard if r[0] != sender}
        if method == "OpenPipeWireRemote":
            ours, theirs = socket.socketpair()
            self._sockets += [ours, theirs]
            invocation.return_value_with_unix_fd_list(
                GLib.Variant("(h)", (0,)), Gio.UnixFDList.new_from_array([os.dup(theirs.fileno())]))
            return
        client = sender[1:].replace(".", "_")
        options = args[-1]
        request = f"{PATH}/request/{client}/{options['handle_token']}"
        invocation.return_value(GLib.Variant("(o)", (request,)))
        results = {}
        if method == "CreateSession":
            session = f"{PATH}/session/{client}/{options['session_handle_token']}"
            results = {"session_handle": GLib.Variant("s", session)}
        elif method == "Start":
            stream = {"source_type": GLib.Variant("u", MONITOR),
                      "size": GLib.Variant("(ii)", (1280, 800))}
            results = {"streams": GLib.Variant("a(ua{sv})", [(42, stream)])}

        key = (sender, request)
        with self._lock:
            self._unheard.add(key)

        def respond(*_):
            with self._lock:
                if key not in self._unheard:
                    return False
            connection.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                                   GLib.Variant("(ua{sv})", (0, results)))
            # Until the client's next call (OpenPipeWireRemote after Start's) says it was heard.
            again = GLib.timeout_source_new(ANSWER_AGAIN_MS)
            again.set_callback(respond)
            again.attach(GLib.MainContext.get_thread_default())
            return False
        first = GLib.timeout_source_new(ANSWER_AFTER_MS)
        first.set_callback(respond)
        first.attach(GLib.MainContext.get_thread_default())

    def called(self, method):
        with self._lock:
            return method in self.calls

    def stop(self):
        self._service.stop()
        for end in self._sockets:
            end.close()
