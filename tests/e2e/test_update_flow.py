"""The whole update: the first check a minute after start holds a signed package from a local
HTTPS feed, the page sees it and asks for the restart, and the restart installs it and shows the
new start's window although it was started hidden. Linux installs update themselves as an
AppImage, so the program runs from a copy named by APPIMAGE inside APPDIR, or from a real
AppImage of the test build where the runtime's mount matters."""

import base64
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from session import BUILD_DIR, PROGRAM, Session, wait_until
from webserver import DRIVER_PAGE, WebServer

KEYS = BUILD_DIR / "test-keys"
MAKE_APPIMAGE = Path(__file__).resolve().parents[2] / "packaging" / "linux" / "make-appimage"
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


@pytest.fixture(scope="module")
def real_appimage(tmp_path_factory):
    """The test build as a real AppImage: the runtime mounts it and removes the mount once the
    program in it has ended."""
    out = tmp_path_factory.mktemp("appimage")
    made = subprocess.run([str(MAKE_APPIMAGE), str(BUILD_DIR), "0.1.7", str(out)], check=True,
                          capture_output=True, text=True)
    return Path(made.stdout.strip())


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


def parent(pid):
    return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])


def executable(pid):
    """The file a process runs, or why that cannot be read."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError as error:
        return str(error)


def test_a_failed_installation_starts_the_appimage_file_again(feed, real_appimage):
    # Signed, but not a program: the check at download passes, the installation refuses it.
    feed.publish("0.1.8", contents=b"PK\3\4 not an AppImage")
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        appimage = session.root / "apps" / "Murra.AppImage"
        appimage.parent.mkdir()
        shutil.copy(real_appimage, appimage)
        program = session.start("--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,3600"},
                                executable=appimage)
        web.wait_for("/report/loaded")
        before = appimage.read_bytes()
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", interval=0.5,
                   what="the update to be held")
        restart = web.send("update_restart")
        # The AppImage's runtime ends with the program, and its mount goes with it.
        assert program.wait(60) == 0
        assert web.answer(restart) in (None, (True, None))
        assert "Couldn't install the update: invalid updater binary format" in program.stderr()
        assert appimage.read_bytes() == before
        web.wait_for("/report/loaded", 2)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        # Both starts found the page extension in their image (the new one writes here too).
        assert "extension is missing" not in program.stderr()

        # The new start is the AppImage file, run by a runtime of its own, with the same
        # arguments; it took itself for an AppImage again and so checks for updates.
        windows = session.x("xdotool", "search", "--onlyvisible", "--name", "^Murra$").split()
        assert len(windows) == 1
        pid = int(session.x("xdotool", "getwindowpid", windows[0]))
        try:
            runtime = parent(pid)
            assert executable(runtime) == str(appimage), (
                f"the new start runs {executable(pid)}, started by {executable(runtime)}")
            with open(f"/proc/{runtime}/cmdline", "rb") as f:
                assert f.read().split(b"\0")[1:-1] == [b"--hidden"]
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                assert f.read().split(b"\0")[1:-1] == [b"--hidden"]
            wait_until(lambda: "murra-updates" in {
                task.joinpath("comm").read_text().strip()
                for task in Path(f"/proc/{pid}/task").iterdir()},
                what="the new start's update loop")
        finally:
            os.kill(pid, 15)


def test_an_appimage_whose_folder_takes_no_file_is_offered_no_update(feed):
    package_path = feed.publish("0.1.8")
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        apps = session.root / "apps"
        apps.mkdir()
        appimage = apps / "Murra.AppImage"
        shutil.copy(PROGRAM, appimage)
        # Root writes wherever permissions say no: the folder is bound read-only instead, in this
        # test's own mount namespace.
        subprocess.run(["mount", "--bind", str(apps), str(apps)], check=True)
        program = None
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", str(apps)], check=True)
            program = session.start("--hidden", env={
                "APPIMAGE": str(appimage), "APPDIR": str(apps),
                "MURRA_TEST_UPDATE_SECONDS": "1,1"}, executable=appimage)
            web.wait_for("/report/loaded")
            off = ("Updates are off for this AppImage: Couldn't create a file beside "
                   f"{appimage}: Read-only file system\n")
            wait_until(lambda: off in program.stderr() or feed.count("/update/linux.json"),
                       what="updates to be turned off or the feed to be asked")
            assert program.stderr().count("Updates are off") == 1, program.stderr()
            assert web.invoke("update_status")[1]["ready"] is None
            assert feed.count("/update/linux.json") == 0 and feed.count(package_path) == 0
        finally:
            # The program runs from the folder: it ends before the folder can be unbound.
            if program:
                program.stop()
            subprocess.run(["umount", str(apps)], check=True)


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
