"""On Wayland the window's app id is the application identifier, the name that the desktop
entry, the icon and the notifications carry. sway, headless, is the compositor that shows it."""

import json
import os
import subprocess
import tempfile
from pathlib import Path

from session import IDENTIFIER, Session, stop_process, wait_until

NOBODY = 65534  # sway refuses to run as root


def app_ids(node):
    found = [node["app_id"]] if node.get("app_id") else []
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found += app_ids(child)
    return found


def test_the_windows_wayland_app_id_is_the_identifier():
    with Session() as session, tempfile.TemporaryDirectory(prefix="murra-sway-") as folder:
        root = Path(folder)
        root.chmod(0o755)
        runtime = root / "run"
        runtime.mkdir(mode=0o700)
        os.chown(runtime, NOBODY, NOBODY)
        config = root / "sway.conf"
        config.write_text("xwayland disable\n")  # no bar and no bindings: only the compositor
        env = {"PATH": session.env["PATH"], "HOME": str(root), "XDG_RUNTIME_DIR": str(runtime),
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman"}
        with open(session.root / "sway.log", "wb") as log:
            sway = subprocess.Popen(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sway",
                 "-c", str(config)], env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                stdout=log, stderr=log)
        try:
            def sockets():
                names = os.listdir(runtime)
                wayland = [n for n in names if n.startswith("wayland-") and "." not in n]
                ipc = [n for n in names if n.startswith("sway-ipc.")]
                return (runtime / wayland[0], runtime / ipc[0]) if wayland and ipc else None

            display, ipc = wait_until(sockets, what="sway's sockets")
            client = {"WAYLAND_DISPLAY": str(display), "SWAYSOCK": str(ipc),
                      "GDK_BACKEND": "wayland"}
            program = session.start(env=client)

            def tree_app_ids():
                out = subprocess.run(["swaymsg", "-s", str(ipc), "-t", "get_tree"],
                                     capture_output=True, text=True)
                return app_ids(json.loads(out.stdout)) if out.returncode == 0 else []

            assert wait_until(tree_app_ids, what="a window in sway's tree") == [IDENTIFIER], \
                program.stderr()
            assert program.alive()
        finally:
            stop_process(sway)
