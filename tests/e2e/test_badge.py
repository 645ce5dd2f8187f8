"""The page's unread badge: the Badging API in the top document, the launcher entry's `Update`
signal on the session bus, and the tray icon's image and tooltip as a stand-in panel sees them."""

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

from bus_service import Gio, GLib
from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer

APP_URI = "application://com.murraworks.desktop.desktop"
EM_DASH = "\u2014"
SESSION_BUS_CONF = Path(__file__).with_name("session-bus.conf")


class LauncherListener:
    """Hears every com.canonical.Unity.LauncherEntry `Update` on the bus, as a dock does."""

    def __init__(self, bus_address):
        self.updates = []  # (app URI, properties)
        self._changed = threading.Condition()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        ready = threading.Event()

        def run():
            self._context.push_thread_default()
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.connection = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None,
                                                                      None)
            self.connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update",
                                             None, None, Gio.DBusSignalFlags.NONE, self._on_update)
            # A call that comes back after the match rule is in place.
            self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetId", None, None,
                                      Gio.DBusCallFlags.NONE, -1, None)
            ready.set()
            self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        assert ready.wait(30), "the launcher listener did not connect"

    def _on_update(self, connection, sender, path, interface, name, params):
        uri, properties = params.unpack()
        with self._changed:
            self.updates.append((uri, properties))
            self._changed.notify_all()

    def wait(self, count, timeout=45.0):
        """The first `count` updates, once that many came."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self.updates) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(self.updates)} updates, not {count}: "
                                         f"{self.updates}")
                self._changed.wait(left)
            return list(self.updates[:count])

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(10)
        if not self.connection.is_closed():
            self.connection.close_sync(None)


def counted(n):
    return (APP_URI, {"count": n, "count-visible": True})


UNCOUNTED = (APP_URI, {"count": 0, "count-visible": False})


@pytest.fixture(params=["extension", "script message"])
def desktop(request):
    with WebServer() as web, WebServer(port=5174) as other, Session(tray=True) as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        session.other = other
        # A folder without the web process extension: page calls take the script message handler.
        session.bridge_env = ({} if request.param == "extension"
                              else {"MURRA_TEST_PAGE_EXTENSION_DIR": str(session.root)})
        session.launcher = LauncherListener(session.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            yield session
        finally:
            session.launcher.stop()


def start(session):
    program = session.start("--hidden", env=session.bridge_env)
    session.web.wait_for("/report/loaded")
    return program


def badge(session, call, web=None, host="localhost"):
    """Runs a Badging API call in the page: what its promise resolved with, or the error's
    kind."""
    return (web or session.web).evaluate(
        f"{call}.then((value) => ({{ resolved: value === undefined ? 'undefined' : value }}),"
        " (error) => ({ rejected: error instanceof TypeError ? 'TypeError' : String(error) }))",
        host=host)


def look(session):
    props = session.tray.properties()
    [(width, height, data)] = props["IconPixmap"]
    return props["ToolTip"][2], (width, height, bytes(data)), props["Title"]


def test_the_count_the_flag_and_the_clear_reach_the_launcher_and_the_tray(desktop):
    program = start(desktop)
    desktop.tray.wait_item()
    item = list(desktop.tray.items)
    plain_tooltip, plain_icon, title = look(desktop)
    assert (plain_tooltip, title) == ("Murra", "Murra")

    assert badge(desktop, "navigator.setAppBadge(3)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(1) == [counted(3)]
    desktop.tray.wait_signals("NewIcon", 1)
    desktop.tray.wait_signals("NewToolTip", 1)
    tooltip, icon, title = look(desktop)
    assert (tooltip, title) == (f"Murra {EM_DASH} 3 unread", "Murra")
    assert icon[:2] == plain_icon[:2] and icon != plain_icon
    # The badge is drawn in the top right corner; the bottom left stays as it was.
    width = icon[0]
    assert icon[2][-width * 4 * 8:] == plain_icon[2][-width * 4 * 8:]
    at = (width // 4 * width + width - 2) * 4
    a, r, g, b = icon[2][at:at + 4]
    assert a == 0xff and r > 0xc0 and g < 0x60 and b < 0x60

    # No argument: the flag, which the launcher entry shows as no count and the tray as a dot.
    assert badge(desktop, "navigator.setAppBadge()") == {"resolved": "undefined"}
    assert desktop.launcher.wait(2)[1] == UNCOUNTED
    desktop.tray.wait_signals("NewToolTip", 2)
    tooltip, dot, _ = look(desktop)
    assert tooltip == f"Murra {EM_DASH} unread"
    assert dot not in (icon, plain_icon)

    assert badge(desktop, "navigator.clearAppBadge()") == {"resolved": "undefined"}
    assert desktop.launcher.wait(3)[2] == UNCOUNTED
    desktop.tray.wait_signals("NewToolTip", 3)
    assert look(desktop) == (plain_tooltip, plain_icon, "Murra")
    # The item was never registered again, only told that its look changed.
    assert desktop.tray.items == item and desktop.tray.registrations == 1
    assert program.alive()


def test_the_badging_api_converts_as_webidl_does_and_rejects_with_a_type_error(desktop):
    start(desktop)
    assert desktop.web.evaluate(
        "[typeof navigator.setAppBadge, typeof navigator.clearAppBadge,"
        " navigator.setAppBadge.length, Object.keys(Navigator.prototype).includes('setAppBadge')]"
    ) == ["function", "function", 0, True]
    # A fraction is cut off.
    assert badge(desktop, "navigator.setAppBadge(3.7)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(1) == [counted(3)]
    refused = desktop.web.evaluate("""(async () => {
      const out = [];
      for (const value of [NaN, Infinity, -Infinity, -1, -1.5, 2 ** 53, 1e300, 'x', {}]) {
        try { await navigator.setAppBadge(value); out.push('resolved'); }
        catch (error) { out.push(error instanceof TypeError ? 'TypeError' : String(error)); }
      }
      try { await navigator.setAppBadge(1n); out.push('resolved'); }
      catch (error) { out.push(error instanceof TypeError ? 'TypeError' : String(error)); }
      return out;
    })()""")
    assert refused == ["TypeError"] * 10
    # Nothing of those went out: the next update is the next valid value, the largest there is.
    assert badge(desktop, "navigator.setAppBadge(2 ** 53 - 1)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(2)[1] == counted(2 ** 53 - 1)
    # What cuts to 0, and null, clear; a string of digits is a number.
    assert badge(desktop, "navigator.setAppBadge(-0.5)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(3)[2] == UNCOUNTED
    assert badge(desktop, "navigator.setAppBadge('7')") == {"resolved": "undefined"}
    assert desktop.launcher.wait(4)[3] == counted(7)
    assert badge(desktop, "navigator.setAppBadge(null)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(5)[4] == UNCOUNTED
    # A loop of calls ends on its last value; the same value again sends nothing.
    assert desktop.web.evaluate("""Promise.all(Array.from({ length: 50 },
      (_, i) => navigator.setAppBadge(i + 1))).then(() => 'done')""") == "done"
    wait_until(lambda: desktop.launcher.updates[-1] == counted(50), what="the loop's last value")
    values = [props["count"] for _, props in desktop.launcher.updates[5:]]
    assert values == sorted(values) and values[-1] == 50
    assert badge(desktop, "navigator.setAppBadge(50)") == {"resolved": "undefined"}
    assert badge(desktop, "navigator.setAppBadge(1)") == {"resolved": "undefined"}
    wait_until(lambda: desktop.launcher.updates[-1] == counted(1), what="the next change")
    assert [u for u in desktop.launcher.updates if u == counted(50)] == [counted(50)]


FRAME_PAGE = """<!doctype html><html><body><script>
const own = navigator.setAppBadge;
fetch('http://localhost:5173/report/{name}?data=' + encodeURIComponent(JSON.stringify({
  type: typeof own,
  native: typeof own === 'function' && /\\[native code\\]/.test(Function.prototype.toString.call(own)),
})));
</script></body></html>"""


def test_frames_and_other_origins_get_no_badging_api_from_us(desktop):
    desktop.web.page("/same-origin-frame", FRAME_PAGE.replace("{name}", "same"))
    desktop.other.page("/frame", FRAME_PAGE.replace("{name}", "cross"))
    start(desktop)
    desktop.web.evaluate("""for (const src of ['/same-origin-frame', 'http://127.0.0.1:5174/frame']) {
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.appendChild(frame);
    }""")
    for name in ("same", "cross"):
        desktop.web.wait_for("/report/" + name)
        seen = json.loads(desktop.web.reports(name)[0]["data"][0])
        # The engine's own, where it has one, is no call of ours.
        assert seen["type"] == "undefined" or seen["native"], (name, seen)
    # The top document's is ours.
    assert desktop.web.evaluate(
        "/\\[native code\\]/.test(Function.prototype.toString.call(navigator.setAppBadge))"
    ) is False
    # A top document on another origin has window.murra, whose calls are refused, but no
    # Badging API of ours; and its set_badge goes nowhere.
    desktop.other.page("/", DRIVER_PAGE)
    desktop.web.navigate("http://127.0.0.1:5174/")
    desktop.other.wait_for("/report/loaded")
    seen = desktop.other.evaluate(
        "[typeof window.murra, typeof navigator.setAppBadge, typeof navigator.clearAppBadge,"
        " typeof navigator.setAppBadge === 'function'"
        " && /\\[native code\\]/.test(Function.prototype.toString.call(navigator.setAppBadge))]",
        host="127.0.0.1")
    assert seen[0] == "object"
    assert seen[1:3] in (["undefined", "undefined"], ["function", "function"]), seen
    assert seen[1] == "undefined" or seen[3], seen
    assert desktop.other.evaluate(
        "window.murra.invoke('set_badge', { count: 4 }).then(() => 'resolved', String)",
        host="127.0.0.1") == "Command set_badge not allowed by ACL"
    assert desktop.launcher.updates == []


def test_a_new_session_bus_hears_the_badge_again(desktop):
    program = start(desktop)
    assert badge(desktop, "navigator.setAppBadge(5)") == {"resolved": "undefined"}
    assert desktop.launcher.wait(1) == [counted(5)]
    desktop.launcher.stop()
    desktop.stop_bus()
    wait_until(lambda: "Lost the session bus for the tray icon: " in program.stderr(),
               what="the program's word on the lost bus")
    # The new bus listens elsewhere first, so that the dock is there before the program can
    # reach it; its socket is then put where the old one was.
    socket = desktop.root / "bus"
    staged = desktop.root / "bus-staged"
    read_fd, write_fd = os.pipe()
    desktop._spawn(["dbus-daemon", f"--config-file={SESSION_BUS_CONF}", "--nofork", "--nopidfile",
                    f"--address=unix:path={staged}", f"--print-address={write_fd}"],
                   pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    desktop._read_line(read_fd, "the new bus's address")
    desktop.launcher = LauncherListener(f"unix:path={staged}")
    os.rename(staged, socket)
    assert desktop.launcher.wait(1) == [counted(5)]
    assert "The session bus is back: " in program.stderr()
    assert program.alive()
