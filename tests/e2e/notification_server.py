"""Stand-in desktop notification servers on the session's bus: python3-dbusmock's template,
which records each Notify call and can click a notification the way a desktop would, and one that
holds each Notify unanswered until the test lets it go."""

import json
import subprocess
import time

import dbus

CAPABILITIES = "body actions persistence"


class NotificationServer:
    def __init__(self, env, log_path, capabilities=CAPABILITIES):
        self._log = open(log_path, "ab")
        parameters = json.dumps({"capabilities": capabilities})
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
             parameters], env=env, stdout=self._log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, start_new_session=True)
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        deadline = time.monotonic() + 30
        while not self.bus.name_has_owner("org.freedesktop.Notifications"):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the notification server did not start")
            time.sleep(0.05)
        self.mock = dbus.Interface(self.bus.get_object("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications"),
                                   "org.freedesktop.DBus.Mock")

    def notifications(self):
        """Each Notify call as a dict; ids count from 1 in the order the server answered."""
        shown = []
        for _, method, args in self.mock.GetCalls():
            if method != "Notify":
                continue
            app_name, _, app_icon, summary, body, actions, hints, expire = args
            shown.append({"id": len(shown) + 1, "app_name": str(app_name),
                          "app_icon": str(app_icon), "title": str(summary),
                          "body": str(body), "actions": [str(a) for a in actions],
                          "hints": {str(k): v for k, v in hints.items()},
                          "expire": int(expire)})
        return shown

    def closed(self):
        """The ids that the program asked to close, in order."""
        return [int(args[0]) for _, method, args in self.mock.GetCalls()
                if method == "CloseNotification"]

    def click(self, notification_id, activation_token=None, action="default"):
        """A click on a notification, or on one of its buttons; a server on Wayland hands over
        the click's token first."""
        if activation_token is not None:
            self.mock.EmitSignal("org.freedesktop.Notifications", "ActivationToken", "us",
                                 [dbus.UInt32(notification_id), activation_token])
        self.mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us",
                             [dbus.UInt32(notification_id), action])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


HELD_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


class HeldNotificationServer:
    """A notification server that takes each Notify and answers it only when the test says so,
    the way a server that hangs looks to its clients. Its GLib loop runs on a thread of its own."""

    def __init__(self, bus_address):
        import threading

        from bus_service import BusService
        from gi.repository import GLib
        self._GLib = GLib
        self.calls = []  # (method, arguments) in the order they came
        self._held = []  # Notify invocations not yet answered
        self._next_id = 1
        self._changed = threading.Condition()
        self._service = BusService(bus_address, "org.freedesktop.Notifications",
                                   "/org/freedesktop/Notifications", HELD_XML, self._on_call)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        GLib = self._GLib
        with self._changed:
            self.calls.append((method, params.unpack()))
            if method == "Notify":
                self._held.append(invocation)
            self._changed.notify_all()
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions", "persistence"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("held", "test", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)

    def wait_calls(self, method, count=1, timeout=45.0):
        """The arguments of the first `count` calls of `method`, once that many came."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [args for name, args in self.calls if name == method]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {count} {method} calls; calls: {self.calls}")
                self._changed.wait(left)

    def answer_held(self):
        """Answers every held Notify with a new id; gives the ids in order."""
        ids = []

        def answer():
            with self._changed:
                held, self._held = self._held, []
            for invocation in held:
                ids.append(self._next_id)
                invocation.return_value(self._GLib.Variant("(u)", (self._next_id,)))
                self._next_id += 1
        self._service.on_loop(answer)
        return ids

    def refuse_held(self, text):
        """Answers every held Notify with an error."""
        def refuse():
            with self._changed:
                held, self._held = self._held, []
            for invocation in held:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", text)
        self._service.on_loop(refuse)

    def stop(self):
        self._service.stop()
