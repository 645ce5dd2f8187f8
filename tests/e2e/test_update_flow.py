"""The whole update: the first check a minute after start holds a signed package from a local
HTTPS feed, the page sees it and asks for the restart, and the restart installs it and shows the
new start's window although it was started hidden. Linux installs update themselves as an
AppImage, so the program runs from a copy named by APPIMAGE inside APPDIR."""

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


class Feed(WebServer):
    """The update host: a release document and its signed packages."""

    def __init__(self, folder):
        super().__init__(8443, tls=(KEYS / "server.pem", KEYS / "server.key"))
        self.folder = folder

    def publish(self, version, contents=None):
        # By default the new version is the same program with a few more bytes, so that the
        # swap can be seen.
        package = self.folder / f"Murra-{version}.AppImage"
        package.write_bytes(contents if contents is not None
                            else PROGRAM.read_bytes() + f"\0version {version}\0".encode())
        path = f"/packages/{package.name}"
        document = {
            "version": "v" + version, "notes": "Better ringing",
            "pub_date": "2026-12-21T00:00:00Z",
            "platforms": {"linux-x86_64-appimage": {
                "url": "https://localhost:8443" + path, "signature": signed(package, version)}}}
        self.routes[path] = (200, "application/octet-stream", package.read_bytes())
        self.routes["/update/linux.json"] = (200, "application/json", json.dumps(document))
        self.package = package
        return path


@pytest.fixture
def feed(tmp_path):
    if not (KEYS / "minisign.key").exists():
        pytest.skip("the test build was configured without test keys")
    with Feed(tmp_path) as server:
        yield server


def start_appimage(session, *args, env=None):
    """The program as an AppImage: a copy of it, named by APPIMAGE, that runs from inside the
    folder named by APPDIR as from an AppImage's mount."""
    apps = session.root / "apps"
    apps.mkdir(exist_ok=True)
    appimage = apps / "Murra.AppImage"
    shutil.copy(PROGRAM, appimage)
    program = session.start(*args, env={"APPIMAGE": str(appimage), "APPDIR": str(apps),
                                        **(env or {})}, executable=appimage)
    return program, appimage


def the_new_start(session, appimage):
    """The one shown window after a restart, and its process's arguments; ends that process."""
    windows = session.x("xdotool", "search", "--onlyvisible", "--name", "^Murra$").split()
    assert len(windows) == 1
    pid = int(session.x("xdotool", "getwindowpid", windows[0]))
    try:
        assert os.path.realpath(f"/proc/{pid}/exe") == str(appimage)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[1:-1]
    finally:
        os.kill(pid, 15)


def test_a_held_update_is_installed_by_the_pages_restart(feed):
    package_path = feed.publish("0.1.8")
    with WebServer() as web, Session(audio=True) as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start_appimage(session, "--hidden")
        web.wait_for("/report/loaded")
        assert web.invoke("update_status")[1]["ready"] is None
        # The first check comes a minute after start.
        feed.wait_for("/update/linux.json", timeout=120)
        feed.wait_for(package_path, timeout=60)
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", timeout=60,
                   interval=0.5, what="the update to be held")

        assert web.invoke("incoming_call", {"call": CALL}) == (True, None)
        assert web.invoke("update_restart") == (False, "ringing")
        assert web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        # The program may end before the page can report the answer.
        restart = web.send("update_restart")
        assert program.wait(60) == 0
        assert web.answer(restart) in (None, (True, None))
        assert appimage.read_bytes() == feed.package.read_bytes()

        # The new start was given the same arguments, found the marker and showed itself.
        web.wait_for("/report/loaded", 2, timeout=60)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        marker = session.app_data / "show-after-update"
        wait_until(lambda: not marker.exists(), what="the marker to be used up")
        assert the_new_start(session, appimage) == [b"--hidden"]


def test_only_a_newer_release_is_downloaded_again(feed):
    first = feed.publish("0.1.8")
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        # The test build's schedule: the first check after 1 s, then every 2 s.
        start_appimage(session, "--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,2"})
        web.wait_for("/report/loaded")
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", interval=0.5,
                   what="0.1.8 to be held")
        asked = feed.count("/update/linux.json")
        feed.wait_for("/update/linux.json", asked + 2)  # the same release, twice more
        assert feed.count(first) == 1
        second = feed.publish("0.1.9")
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.9", interval=0.5,
                   what="0.1.9 to replace it")
        assert feed.count(second) == 1 and feed.count(first) == 1


def test_a_failed_installation_starts_the_same_version_again(feed):
    # Signed, but not a program: the check at download passes, the installation refuses it.
    feed.publish("0.1.8", contents=b"PK\3\4 not an AppImage")
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start_appimage(session, "--hidden",
                                           env={"MURRA_TEST_UPDATE_SECONDS": "1,3600"})
        web.wait_for("/report/loaded")
        before = appimage.read_bytes()
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", interval=0.5,
                   what="the update to be held")
        restart = web.send("update_restart")
        assert program.wait(60) == 0
        assert web.answer(restart) in (None, (True, None))
        assert "Couldn't install the update: invalid updater binary format" in program.stderr()
        assert appimage.read_bytes() == before
        web.wait_for("/report/loaded", 2)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        assert the_new_start(session, appimage) == [b"--hidden"]


def test_the_tray_offers_the_restart_once_and_quit_installs_without_a_new_start(feed):
    feed.publish("0.1.8")
    with WebServer() as web, Session(tray=True) as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start_appimage(session, "--hidden",
                                           env={"MURRA_TEST_UPDATE_SECONDS": "1,2"})
        web.wait_for("/report/loaded")

        def top_labels():
            return [item.label or "-" for item in session.tray.menu().children]

        wait_until(lambda: "Restart to update" in top_labels(), what="the restart item")
        feed.publish("0.1.9")
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.9", interval=0.5,
                   what="the second update")
        labels = top_labels()
        assert labels[:4] == ["Open Murra", "Open at login", "Restart to update", "-"]
        assert labels.count("Restart to update") == 1

        session.tray.click("Quit Murra")
        assert program.wait(60) == 0
        assert appimage.read_bytes() == feed.package.read_bytes()
        session.tray.wait_gone()
        time.sleep(2.0)  # a new start would register its item and load the page by now
        assert session.tray.items == []
        assert web.count("/report/loaded") == 1
