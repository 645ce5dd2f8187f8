"""A stand-in desktop notification server on the session's bus (python3-dbusmock's template),
which records each Notify call and can click a notification the way a desktop would."""

import subprocess
import time

import dbus

CAPABILITIES = '{"capabilities": "body actions persistence"}'


class NotificationServer:
    def __init__(self, env, log_path):
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
             CAPABILITIES], env=env, stdout=self._log, stderr=subprocess.STDOUT,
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
            app_name, _, _, summary, body, actions, hints, _ = args
            shown.append({"id": len(shown) + 1, "app_name": str(app_name), "title": str(summary),
                          "body": str(body), "actions": [str(a) for a in actions],
                          "hints": {str(k): v for k, v in hints.items()}})
        return shown

    def click(self, notification_id):
        self.mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us",
                             [dbus.UInt32(notification_id), "default"])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
