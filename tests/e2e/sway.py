"""A headless sway for the Wayland tests, with a virtual keyboard as the user's hand.

sway refuses to run as root, so it runs as nobody in a folder of its own; the program under test
(root) connects to its socket. With no input devices no client ever holds an input serial, so
`user_token` maps a small client window, types a key into it with wtype and has that client ask
for an activation token with the key's serial: the token a launcher, a notification server or a
tray host would pass on after the user's click.
"""

import json
import os
import select
import subprocess
import tempfile
import time
from pathlib import Path

from session import BUILD_DIR, stop_process, wait_until

NOBODY = 65534
TOKEN_CLIENT = BUILD_DIR / "drivers" / "activation-token-client"


def views(node):
    """Every window in a `get_tree` node, depth first."""
    found = [node] if node.get("pid") else []
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found += views(child)
    return found


class Sway:
    """`activation` is sway's `focus_on_window_activation`: what it does with an activation it
    accepts. This sway (1.7) treats every token it granted alike, whether the user's input stands
    behind it or not: "focus" shows that the user's token raised a window, and the default,
    "urgent", that a request for attention reached the compositor."""

    def __init__(self, log_path, activation="urgent"):
        self._folder = tempfile.TemporaryDirectory(prefix="murra-sway-")
        root = Path(self._folder.name)
        root.chmod(0o755)
        runtime = root / "run"
        runtime.mkdir(mode=0o700)
        os.chown(runtime, NOBODY, NOBODY)
        config = root / "sway.conf"
        # No bar and no bindings: only the compositor.
        config.write_text(f"xwayland disable\nfocus_on_window_activation {activation}\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root),
               "XDG_RUNTIME_DIR": str(runtime), "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self._clients = []
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sway",
                 "-d", "-c", str(config)], env=env, start_new_session=True,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def sockets():
            names = os.listdir(runtime)
            wayland = [n for n in names if n.startswith("wayland-") and "." not in n]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return (runtime / wayland[0], runtime / ipc[0]) if wayland and ipc else None

        try:
            self.display, self.ipc = wait_until(sockets, what="sway's sockets")
        except BaseException:
            self.stop()
            raise
        # What a client of this compositor needs in its environment.
        self.env = {"WAYLAND_DISPLAY": str(self.display), "SWAYSOCK": str(self.ipc),
                    "GDK_BACKEND": "wayland"}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for client in self._clients:
            if client.stdin and not client.stdin.closed:
                client.stdin.close()
            stop_process(client)
        stop_process(self.process)
        self._folder.cleanup()

    def tree(self):
        out = subprocess.run(["swaymsg", "-s", str(self.ipc), "-t", "get_tree"],
                             capture_output=True, text=True, timeout=20)
        return json.loads(out.stdout) if out.returncode == 0 else {}

    def view(self, app_id):
        """The window with this app id in sway's tree, or None."""
        found = [v for v in views(self.tree()) if v.get("app_id") == app_id]
        return found[0] if found else None

    def wait_view(self, app_id, what, check=lambda view: True):
        return wait_until(lambda: (lambda v: v if v and check(v) else None)(self.view(app_id)),
                          what=what)

    def user_token(self, client_env):
        """An activation token made from a key that the user typed into a window of another
        client, which then holds the keyboard focus."""
        env = {**client_env, **self.env}
        client = subprocess.Popen([str(TOKEN_CLIENT)], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self._clients.append(client)
        lines = Lines(client.stdout)
        assert lines.next("the token client's window") == "mapped"
        # wtype's keyboard lives while it reads its standard input: the key is typed only once
        # the client holds that keyboard, so that the key cannot pass before it.
        typist = subprocess.Popen(["wtype", "-"], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self._clients.append(typist)
        assert lines.next("the keyboard in the token client") == "keyboard"
        typist.stdin.write(b"x")
        typist.stdin.close()
        token = lines.next("the token")
        assert typist.wait(20) == 0
        self.wait_view("activation-token-client", "the token client to have the focus",
                       lambda view: view["focused"])
        return token


class Lines:
    """Lines of a child's output, each awaited up to a deadline."""

    def __init__(self, stream):
        self._fd = stream.fileno()
        self._data = b""

    def next(self, what, timeout=45.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._data:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._fd], [], [], left)[0]:
                raise AssertionError(f"timed out waiting for {what}")
            chunk = os.read(self._fd, 4096)
            if not chunk:
                raise AssertionError(f"no {what}: the client ended")
            self._data += chunk
        line, self._data = self._data.split(b"\n", 1)
        return line.decode().strip()
