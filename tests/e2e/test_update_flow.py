"""The whole update: the first check a minute after start holds a signed package from a local
HTTPS feed, the page sees it and asks for the restart, and the restart installs it and shows the
new start's window although it was started hidden. Linux installs update themselves as an
AppImage, so the program runs from a copy named by APPIMAGE."""

import base64
import json
import os
import shutil
import subprocess
import time

import pytest

from session import BUILD_DIR, PROGRAM, Session, wait_until
from webserver import DRIVER_PAGE, WebServer

KEYS = BUILD_DIR / "test-keys"
CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}


def signed(path, version):
    comment = f"timestamp:1766275200\tfile:{path.name}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(KEYS / "minisign.key"), "-m", str(path),
                    "-x", f"{path}.minisig", "-t", comment], check=True, capture_output=True)
    return base64.b64encode((path.parent / f"{path.name}.minisig").read_bytes()).decode()


@pytest.fixture
def feed(tmp_path):
    if not (KEYS / "minisign.key").exists():
        pytest.skip("the test build was configured without test keys")
    # The new version: the same program with a few more bytes, so that the swap can be seen.
    package = tmp_path / "Murra-0.1.8.AppImage"
    package.write_bytes(PROGRAM.read_bytes() + b"\0version 0.1.8\0")
    document = {
        "version": "v0.1.8", "notes": "Better ringing", "pub_date": "2026-12-21T00:00:00Z",
        "platforms": {"linux-x86_64-appimage": {
            "url": "https://localhost:8443/packages/Murra-0.1.8.AppImage",
            "signature": signed(package, "0.1.8")}}}
    with WebServer(8443, tls=(KEYS / "server.pem", KEYS / "server.key")) as server:
        server.routes["/update/linux.json"] = (200, "application/json", json.dumps(document))
        server.routes["/packages/Murra-0.1.8.AppImage"] = (
            200, "application/octet-stream", package.read_bytes())
        server.package = package
        yield server


def test_a_held_update_is_installed_by_the_pages_restart(feed):
    with WebServer() as web, Session(audio=True) as session:
        web.page("/", DRIVER_PAGE)
        apps = session.root / "apps"
        apps.mkdir()
        appimage = apps / "Murra.AppImage"
        shutil.copy(PROGRAM, appimage)
        env = {"APPIMAGE": str(appimage)}
        program = session.start("--hidden", env=env, executable=appimage)
        web.wait_for("/report/loaded")
        assert web.invoke("update_status")[1]["ready"] is None
        # The first check comes a minute after start.
        feed.wait_for("/update/linux.json", timeout=120)
        feed.wait_for("/packages/Murra-0.1.8.AppImage", timeout=60)
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", timeout=60,
                   interval=0.5, what="the update to be held")

        assert web.invoke("incoming_call", {"call": CALL}) == (True, None)
        assert web.invoke("update_restart") == (False, "ringing")
        assert web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        ok, _ = web.invoke("update_restart")
        assert ok
        assert program.wait(60) == 0
        assert appimage.read_bytes() == feed.package.read_bytes()

        # The new start was given the same arguments, found the marker and showed itself.
        web.wait_for("/report/loaded", 2, timeout=60)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        marker = session.app_data / "show-after-update"
        wait_until(lambda: not marker.exists(), what="the marker to be used up")
        windows = session.x("xdotool", "search", "--onlyvisible", "--name", "^Murra$").split()
        assert len(windows) == 1
        pid = int(session.x("xdotool", "getwindowpid", windows[0]))
        try:
            assert os.path.realpath(f"/proc/{pid}/exe") == str(appimage)
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                assert f.read().split(b"\0")[1:-1] == [b"--hidden"]
        finally:
            os.kill(pid, 15)
