"""The release path end to end on Linux: 0.1.7 and 0.1.8 are released as test builds by
scripts/release, 0.1.8's folder is served over HTTPS on loopback, and the 0.1.7 AppImage started
from a user's folder finds 0.1.8, verifies it and on the page's restart is replaced by it, and the
new version shows its window. A tampered folder is refused and the 0.1.7 file stays as it was.
The .deb, unpacked into a scratch root, starts in the headless session."""

import base64
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from session import BUILD_DIR, Session, wait_until  # noqa: E402
from webserver import DRIVER_PAGE, WebServer  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
KEYS = BUILD_DIR / "test-keys"
APPIMAGE = "linux/Murra-{}-x86_64.AppImage"


def cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def release(version, out):
    settings = [f"-D{name}={cache_value(name)}" for name in
                ("MURRA_UPDATE_HOST", "MURRA_UPDATE_PUBKEY", "MURRA_TEST_CA_FILE")]
    result = subprocess.run(
        [str(SOURCE / "scripts/release"), version, "--key", str(KEYS / "minisign.key"),
         "--out", str(out), "--build-dir", str(BUILD_DIR / "release-test"),
         "-DMURRA_DEV=ON", "-DMURRA_TEST_BUILD=ON", *settings], capture_output=True, text=True,
        timeout=1500)
    assert result.returncode == 0, result.stderr[-3000:]
    return out


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    folder = tmp_path_factory.mktemp("releases")
    return release("0.1.7", folder / "0.1.7"), release("0.1.8", folder / "0.1.8")


class Host(WebServer):
    """The update host: a static server of a release folder."""

    def __init__(self, folder):
        super().__init__(8443, tls=(KEYS / "server.pem", KEYS / "server.key"))
        for path in folder.rglob("*"):
            if path.is_file():
                kind = "application/json" if path.suffix == ".json" else "application/octet-stream"
                self.routes["/" + path.relative_to(folder).as_posix()] = (200, kind,
                                                                          path.read_bytes())


def thread_names(pid):
    return {task.joinpath("comm").read_text().strip()
            for task in Path(f"/proc/{pid}/task").iterdir()}


def start(session, releases):
    apps = session.root / "apps"
    apps.mkdir()
    appimage = apps / "Murra.AppImage"
    shutil.copy(releases[0] / APPIMAGE.format("0.1.7"), appimage)
    # The test build's schedule: the first check after 1 s, then every 2 s.
    program = session.start("--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,2"},
                            executable=appimage)
    return program, appimage


def test_the_installed_appimage_updates_itself_to_the_next_release(releases):
    old, new = releases
    with Host(new) as host, WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start(session, releases)
        web.wait_for("/report/loaded")
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", timeout=120,
                   interval=0.5, what="0.1.8 to be held")
        assert host.count("/" + APPIMAGE.format("0.1.8")) == 1
        restart = web.send("update_restart")
        assert program.wait(60) == 0
        assert web.answer(restart) in (None, (True, None))
        assert appimage.read_bytes() == (new / APPIMAGE.format("0.1.8")).read_bytes()

        web.wait_for("/report/loaded", 2, timeout=60)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        windows = session.x("xdotool", "search", "--onlyvisible", "--name", "^Murra$").split()
        assert len(windows) == 1
        pid = int(session.x("xdotool", "getwindowpid", windows[0]))
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        assert f"APPIMAGE={appimage}".encode() in environ
        version = subprocess.run([os.path.realpath(f"/proc/{pid}/exe"), "--version"],
                                 capture_output=True, text=True, timeout=30).stdout
        assert version == "Murra 0.1.8\n"
        wait_until(lambda: {"murra-ringer", "murra-updates"} <= thread_names(pid), timeout=30,
                   interval=0.2, what="the new version's ringer and update loop")
        os.kill(pid, 15)


def other_signature(package, version, folder):
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "o.pub"), "-s",
                    str(folder / "o.key")], check=True, capture_output=True)
    comment = f"timestamp:1\tfile:{package.name}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(folder / "o.key"), "-m", str(package),
                    "-x", str(folder / "o.sig"), "-t", comment], check=True, capture_output=True)
    return base64.b64encode((folder / "o.sig").read_bytes()).decode()


def signed_for(package, version, folder):
    comment = f"timestamp:1\tfile:{package.name}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(KEYS / "minisign.key"), "-m", str(package),
                    "-x", str(folder / "v.sig"), "-t", comment], check=True, capture_output=True)
    return base64.b64encode((folder / "v.sig").read_bytes()).decode()


@pytest.mark.parametrize("tamper", ["one byte changed", "another key", "signed for 0.1.9"])
def test_a_tampered_release_is_refused_and_the_appimage_is_left_as_it_was(releases, tmp_path,
                                                                        tamper):
    old, new = releases
    folder = tmp_path / "dir"
    shutil.copytree(new, folder)
    package = folder / APPIMAGE.format("0.1.8")
    document = json.loads((folder / "update/linux.json").read_text())
    if tamper == "one byte changed":
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 1
        package.write_bytes(data)
    else:
        signature = (other_signature(package, "0.1.8", tmp_path) if tamper == "another key"
                     else signed_for(package, "0.1.9", tmp_path))
        for entry in document["platforms"].values():
            entry["signature"] = signature
        (folder / "update/linux.json").write_text(json.dumps(document))
    with Host(folder) as host, WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start(session, releases)
        before = appimage.read_bytes()
        web.wait_for("/report/loaded")
        path = "/" + APPIMAGE.format("0.1.8")
        host.wait_for(path, timeout=120)
        # A check after the download means the download's verdict is in.
        host.wait_for("/update/linux.json", host.count("/update/linux.json") + 1, timeout=60)
        assert web.invoke("update_status")[1]["ready"] is None
        assert appimage.read_bytes() == before
        program.stop()


def test_the_deb_installed_in_a_scratch_root_starts_without_an_update_loop(releases, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(releases[1] / "linux/murra_0.1.8_amd64.deb"),
                    str(root)], check=True)
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program = session.start(executable=root / "usr/bin/murra")
        web.wait_for("/report/loaded")
        assert web.reports("loaded")[0]["visibility"] == ["visible"]
        assert web.invoke("update_status")[1]["current"] == "0.1.8"
        # The system's package manager updates it. The answer above came from the main loop, so
        # setup, which starts the ringer and any update loop, is over.
        names = thread_names(program.pid)
        assert "murra-ringer" in names and "murra-updates" not in names, names
        program.stop()
